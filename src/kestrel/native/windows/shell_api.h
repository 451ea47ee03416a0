#pragma once
// The few user32/kernel32/shcore calls of the application shell on Windows, as our own
// interface: the single-instance guard, DPI awareness and the primary screen size.
// Window handles are opaque numbers; text is UTF-8 (the Windows layer converts).
#include <cstdint>
#include <optional>
#include <string>

namespace kestrel {

class WindowsShellApi {
 public:
  virtual ~WindowsShellApi() = default;

  // CreateMutexW(no security attributes, initially owned, name); answers GetLastError()
  // read right after the call. The handle stays open for the life of the process.
  virtual std::uint32_t create_mutex(const std::string& name) = 0;
  // FindWindowW(no class name, title); nullopt when there is no such window.
  virtual std::optional<std::uintptr_t> find_window(const std::string& title) = 0;
  virtual void show_window(std::uintptr_t window, int command) = 0;
  virtual void set_foreground_window(std::uintptr_t window) = 0;

  // DPI awareness. Each answers nullopt when the function cannot be called (missing in
  // this Windows version), otherwise whether the call reported success.
  virtual std::optional<bool> set_process_dpi_awareness_context(std::intptr_t context) = 0;
  virtual std::optional<bool> set_process_dpi_awareness(int awareness) = 0;  // shcore
  virtual std::optional<bool> set_process_dpi_aware() = 0;

  virtual int get_system_metrics(int index) = 0;
};

// Reads a DWORD under HKEY_CURRENT_USER; nullopt when the key or value is missing.
class WindowsRegistryReader {
 public:
  virtual ~WindowsRegistryReader() = default;
  virtual std::optional<std::uint32_t> read_current_user_dword(const std::string& key,
                                                               const std::string& value) = 0;
};

}  // namespace kestrel
