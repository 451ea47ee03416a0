#include "kestrel/native/windows/win32_registry.h"

#include <windows.h>

#include "kestrel/native/windows/system_error.h"
#include "kestrel/native/windows/wide_text.h"

namespace kestrel {
namespace {

using windows::to_utf8;
using windows::to_wide;

HKEY root_of(RegistryHive hive) {
  return hive == RegistryHive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

[[noreturn]] void fail(LONG code) {
  throw RegistryError(windows::win_error_text(code));
}

class OpenKey {
 public:
  OpenKey(HKEY root, const std::string& path, REGSAM access)
      : status_(RegOpenKeyExW(root, to_wide(path).c_str(), 0, access, &key_)) {}
  ~OpenKey() {
    if (status_ == ERROR_SUCCESS) RegCloseKey(key_);
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  LONG status() const { return status_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
  LONG status_;
};

// Deletes one value; false when the key or the value does not exist.
bool delete_in_view(HKEY root, const std::string& key, const std::string& name, REGSAM view) {
  OpenKey open(root, key, KEY_SET_VALUE | view);
  if (open.status() != ERROR_SUCCESS) fail(open.status());
  const LONG rc = RegDeleteValueW(open.get(), to_wide(name).c_str());
  if (rc == ERROR_FILE_NOT_FOUND) return false;
  if (rc != ERROR_SUCCESS) fail(rc);
  return true;
}

class Win32Registry final : public RegistryApi {
 public:
  std::optional<std::string> read_string(RegistryHive hive, const std::string& key,
                                         const std::string& name) override {
    OpenKey open(root_of(hive), key, KEY_QUERY_VALUE);
    if (open.status() == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (open.status() != ERROR_SUCCESS) fail(open.status());
    const std::wstring wide_name = to_wide(name);
    // The value may grow between asking its size and reading it: ask again then.
    for (int attempt = 0; attempt < 4; ++attempt) {
      DWORD type = 0, size = 0;
      LONG rc = RegQueryValueExW(open.get(), wide_name.c_str(), nullptr, &type, nullptr, &size);
      if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
      if (rc != ERROR_SUCCESS) fail(rc);
      if (type != REG_SZ && type != REG_EXPAND_SZ) fail(ERROR_INVALID_DATATYPE);
      std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
      DWORD got = static_cast<DWORD>(data.size() * sizeof(wchar_t));
      rc = RegQueryValueExW(open.get(), wide_name.c_str(), nullptr, &type,
                            reinterpret_cast<BYTE*>(data.data()), &got);
      if (rc == ERROR_MORE_DATA) continue;
      if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
      if (rc != ERROR_SUCCESS) fail(rc);
      if (type != REG_SZ && type != REG_EXPAND_SZ) fail(ERROR_INVALID_DATATYPE);
      // Stored text need not end in NUL, or may carry several.
      data.resize(got / sizeof(wchar_t));
      while (!data.empty() && data.back() == L'\0') data.pop_back();
      return to_utf8(data);
    }
    fail(ERROR_MORE_DATA);
  }

  void write_string(RegistryHive hive, const std::string& key, const std::string& name,
                    const std::string& data) override {
    OpenKey open(root_of(hive), key, KEY_SET_VALUE);
    if (open.status() != ERROR_SUCCESS) fail(open.status());
    const std::wstring wide = to_wide(data);
    const LONG rc = RegSetValueExW(
        open.get(), to_wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
        static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));  // with its NUL
    if (rc != ERROR_SUCCESS) fail(rc);
  }

  bool delete_value(RegistryHive hive, const std::string& key, const std::string& name) override {
    if (hive == RegistryHive::CurrentUser) {
      return delete_in_view(HKEY_CURRENT_USER, key, name, 0);
    }
    // A 32-bit installer's machine-wide Run entry lands in the 32-bit view of the key
    // (Wow6432Node), a 64-bit one in ours; either would start the program a second time.
    const bool removed = delete_in_view(HKEY_LOCAL_MACHINE, key, name, KEY_WOW64_64KEY);
    bool removed_32 = false;
    try {
      removed_32 = delete_in_view(HKEY_LOCAL_MACHINE, key, name, KEY_WOW64_32KEY);
    } catch (const RegistryError&) {
      // Our own view answered; the other one is only a second look.
    }
    return removed || removed_32;
  }
};

class Win32RegistryReader final : public WindowsRegistryReader {
 public:
  std::optional<std::uint32_t> read_current_user_dword(const std::string& key,
                                                       const std::string& value) override {
    DWORD data = 0, size = sizeof data;
    const LONG rc = RegGetValueW(HKEY_CURRENT_USER, to_wide(key).c_str(), to_wide(value).c_str(),
                                 RRF_RT_REG_DWORD, nullptr, &data, &size);
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return std::nullopt;
    if (rc != ERROR_SUCCESS) fail(rc);
    return data;
  }
};

}  // namespace

std::unique_ptr<RegistryApi> make_win32_registry() {
  return std::make_unique<Win32Registry>();
}

std::unique_ptr<WindowsRegistryReader> make_win32_registry_reader() {
  return std::make_unique<Win32RegistryReader>();
}

}  // namespace kestrel
