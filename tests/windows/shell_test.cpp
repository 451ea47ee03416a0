// The application shell (single-instance mutex, finding the window, DPI awareness) and the
// registry against Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include "kestrel/native/windows/wide_text.h"
#include "kestrel/native/windows/win32_registry.h"
#include "kestrel/native/windows/win32_shell_api.h"
#include "kestrel/native/windows/windows_process_runner.h"
#include "test_support.h"

namespace kestrel::windows {
namespace {

using testing::ColourWindow;
using testing::pump_messages;
using testing::record_args_program;
using testing::TempFolder;
using namespace std::chrono_literals;

// Held as a 32-bit number so it can be compared with what create_mutex returns, and printed in
// decimal to match the helper's GetLastError output.
constexpr std::uint32_t kAlreadyExists = ERROR_ALREADY_EXISTS;
// The per-user Run key, and with HKEY_LOCAL_MACHINE the machine-wide one. Values written under it
// carry a run-unique name, and TearDown removes the per-user copy.
const std::string kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Process id plus milliseconds since boot, e.g. "4120-183002", so repeated or parallel runs never
// share a mutex name, scratch key or value name.
std::string unique_suffix() {
  return std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
}

// What another process gets when it creates the mutex.
std::string mutex_answer_elsewhere(const std::string& name) {
  // The helper calls CreateMutexW and prints GetLastError: "0\n" when it made the mutex, the
  // already-exists code when someone else holds it. The run is bounded at 30 seconds.
  const ProcessResult r =
      make_windows_process_runner()->run({record_args_program(), "--mutex", name}, 30s);
  EXPECT_TRUE(r.started) << r.error;
  return r.out;
}

TEST(Win32ShellApi, SecondClaimOfTheMutexFindsItTaken) {
  const std::string name = "Global\\KestrelTest_SingleInstance_" + unique_suffix();
  // This probe comes before this process claims anything, so it shows the name starts out free.
  EXPECT_EQ(mutex_answer_elsewhere(name), "0\n");  // gone again with that process
  auto shell = make_win32_shell_api();
  // Zero means this call created the mutex rather than opening one that already existed.
  EXPECT_EQ(shell->create_mutex(name), 0u);
  EXPECT_EQ(mutex_answer_elsewhere(name), std::to_string(kAlreadyExists) + "\n");
  shell.reset();  // the claim outlives the object
  EXPECT_EQ(mutex_answer_elsewhere(name), std::to_string(kAlreadyExists) + "\n");
}

TEST(Win32ShellApi, FindsAndRestoresTheWindowByItsTitle) {
  // The mixed ASCII and Chinese title checks that find_window converts UTF-8 to UTF-16 faithfully.
  // Pumping first lets the creation messages be handled before the search.
  ColourWindow window(50, 50, 60, 40, RGB(1, 2, 3), RGB(1, 2, 3), L"NorvaneAI日报助手 测试窗口");
  pump_messages(100ms);
  auto shell = make_win32_shell_api();
  const auto found = shell->find_window("NorvaneAI日报助手 测试窗口");
  ASSERT_TRUE(found.has_value());
  // find_window answers the HWND as an integer, so equality with the cast handle proves it found
  // this very window.
  EXPECT_EQ(*found, reinterpret_cast<std::uintptr_t>(window.handle()));
  EXPECT_FALSE(shell->find_window("NorvaneAI日报助手 无此窗口").has_value());

  // The SW_ constants pass through unchanged; pumping after each step lets the state change land
  // before IsIconic is asked.
  shell->show_window(*found, SW_MINIMIZE);
  pump_messages(100ms);
  EXPECT_TRUE(IsIconic(window.handle()));
  shell->show_window(*found, SW_RESTORE);
  shell->set_foreground_window(*found);
  pump_messages(100ms);
  EXPECT_FALSE(IsIconic(window.handle()));
  EXPECT_TRUE(IsWindowVisible(window.handle()));
}

TEST(Win32ShellApi, DpiAwarenessFallsBackInOrder) {
  auto shell = make_win32_shell_api();
  // The order the program takes at start: per-monitor v2, then shcore's per-monitor,
  // then the old system-wide call. Wine has all three functions but refuses v2.
  constexpr std::intptr_t kPerMonitorAwareV2 = -4;
  // has_value only shows the function was found. A false inside means the system refused the
  // level, which sends the code on to the next call.
  const auto v2 = shell->set_process_dpi_awareness_context(kPerMonitorAwareV2);
  ASSERT_TRUE(v2.has_value());
  if (!*v2) {
    // 2 is the per-monitor level passed to shcore's call.
    const auto per_monitor = shell->set_process_dpi_awareness(2);
    ASSERT_TRUE(per_monitor.has_value());
    if (!*per_monitor) {
      EXPECT_EQ(shell->set_process_dpi_aware(), std::optional<bool>(true));
    }
  }
  // Whichever of the three calls took effect, the process must now report itself DPI aware.
  EXPECT_TRUE(IsProcessDPIAware());
  // Once set, awareness cannot be changed again: the calls answer false, not nullopt.
  EXPECT_EQ(shell->set_process_dpi_awareness(2), std::optional<bool>(false));
  EXPECT_EQ(shell->get_system_metrics(SM_CXSCREEN), GetSystemMetrics(SM_CXSCREEN));
}

// A key of its own under HKEY_CURRENT_USER, removed at the end.
class RegistryTest : public ::testing::Test {
 protected:
  // Return codes are ignored, so clean-up works whether or not the test got as far as creating the
  // key or the value.
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, to_wide(scratch_).c_str());
    RegDeleteKeyValueW(HKEY_CURRENT_USER, to_wide(kRunKey).c_str(), to_wide(value_name_).c_str());
  }
  const std::string scratch_ = "Software\\KestrelTest-" + unique_suffix();
  const std::string value_name_ = "NorvaneAI日报助手-test-" + unique_suffix();
};

// Exports the key to a temporary file with /y, so no overwrite prompt can stall the run. A file
// that is missing or lacks the FF FE mark comes back as raw bytes, possibly empty.
std::string exported(const std::string& key) {
  TempFolder folder(L"kestrel-reg-export");
  const auto file = folder.path() / L"run.reg";
  const ProcessResult r = make_windows_process_runner()->run(
      {"reg", "export", key, to_utf8(file.wstring()), "/y"}, 60s);
  EXPECT_EQ(r.exit_code, 0) << r.error << r.out << r.err;
  std::string bytes;
  if (FILE* f = _wfopen(file.c_str(), L"rb")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    fclose(f);
  }
  // reg.exe writes UTF-16 with a byte order mark.
  if (bytes.size() < 2 || bytes[0] != '\xFF' || bytes[1] != '\xFE') return bytes;
  // Example: a 10-byte file has 2 mark bytes and 8 text bytes, giving 4 wide characters; integer
  // division drops any odd trailing byte.
  std::wstring wide((bytes.size() - 2) / 2, L'\0');
  memcpy(wide.data(), bytes.data() + 2, wide.size() * 2);
  return to_utf8(wide);
}

TEST_F(RegistryTest, RunValueRoundTripsWithChineseText) {
  // Makes sure the Run key exists, since write_string refuses a missing key, as the next test
  // shows. KEY_READ is enough because only the key's existence matters.
  HKEY run = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, to_wide(kRunKey).c_str(), 0, nullptr, 0, KEY_READ,
                            nullptr, &run, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(run);
  auto registry = make_win32_registry();
  const std::string command = "\"C:\\Program Files\\NorvaneAI日报助手\\Kestrel_Assistant.exe\"";
  registry->write_string(RegistryHive::CurrentUser, kRunKey, value_name_, command);
  EXPECT_EQ(registry->read_string(RegistryHive::CurrentUser, kRunKey, value_name_), command);

  // What the system itself stored: a REG_SZ of the UTF-16 text with its terminating NUL.
  wchar_t data[512];
  DWORD type = 0, size = sizeof data;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, to_wide(kRunKey).c_str(), to_wide(value_name_).c_str(),
                         RRF_RT_ANY, &type, data, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(std::wstring(data), to_wide(command));
  // The size counts the NUL: a 3-character command would give (3 + 1) * 2 = 8 bytes.
  EXPECT_EQ(size, (to_wide(command).size() + 1) * sizeof(wchar_t));
  // And as reg.exe shows it to an administrator.
  const std::string text = exported("HKCU\\" + kRunKey);
  // reg export escapes quotes and backslashes, so the command's leading quote appears as \" and
  // each backslash is doubled.
  EXPECT_NE(text.find("\"" + value_name_ + "\"=\"\\\"C:\\\\Program Files\\\\NorvaneAI日报助手\\\\"),
            std::string::npos)
      << text;

  EXPECT_TRUE(registry->delete_value(RegistryHive::CurrentUser, kRunKey, value_name_));
  EXPECT_EQ(registry->read_string(RegistryHive::CurrentUser, kRunKey, value_name_), std::nullopt);
  // The value is gone but the key remains, so the answer is false. A missing key instead throws,
  // as the next test shows.
  EXPECT_FALSE(registry->delete_value(RegistryHive::CurrentUser, kRunKey, value_name_));
}

TEST_F(RegistryTest, MissingAndWrongEntriesAnswerAsTheInterfaceSays) {
  auto registry = make_win32_registry();
  const std::string missing = scratch_ + "\\missing";
  EXPECT_EQ(registry->read_string(RegistryHive::CurrentUser, missing, "x"), std::nullopt);
  // Writing and deleting need the key to exist; the error carries the system's text.
  try {
    registry->write_string(RegistryHive::CurrentUser, missing, "x", "y");
    ADD_FAILURE() << "wrote into a missing key";
  } catch (const RegistryError& e) {
    // Code 2 is ERROR_FILE_NOT_FOUND, the system's answer for the missing key.
    EXPECT_EQ(std::string(e.what()).rfind("[WinError 2] ", 0), 0u) << e.what();
  }
  EXPECT_THROW(registry->delete_value(RegistryHive::CurrentUser, missing, "x"), RegistryError);

  const DWORD number = 7;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, to_wide(scratch_).c_str(), L"number", REG_DWORD,
                            &number, sizeof number),
            ERROR_SUCCESS);
  // A value of the wrong type throws, while a missing value in an existing key answers nullopt on
  // the next line.
  EXPECT_THROW(registry->read_string(RegistryHive::CurrentUser, scratch_, "number"), RegistryError);
  EXPECT_EQ(registry->read_string(RegistryHive::CurrentUser, scratch_, "absent"), std::nullopt);
  // Text stored without its NUL (other programs do that) reads the same.
  const wchar_t bare[] = {L'a', L'b'};
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, to_wide(scratch_).c_str(), L"bare", REG_SZ, bare,
                            sizeof bare),
            ERROR_SUCCESS);
  EXPECT_EQ(registry->read_string(RegistryHive::CurrentUser, scratch_, "bare"), "ab");
  // An empty value is text, not a missing one.
  registry->write_string(RegistryHive::CurrentUser, scratch_, "empty", "");
  EXPECT_EQ(registry->read_string(RegistryHive::CurrentUser, scratch_, "empty"), "");
}

TEST_F(RegistryTest, MachineWideCleanUpRemovesTheValueFromBothViews) {
  const std::wstring key = to_wide(kRunKey), name = to_wide(value_name_);
  const wchar_t data[] = L"\"C:\\Program Files (x86)\\app.exe\"";
  // The value is written through both the 64-bit and the 32-bit views, which can map the same path
  // to different keys. A single LocalMachine delete has to clear both.
  for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view,
                              nullptr, &k, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                             sizeof data),
              ERROR_SUCCESS);
    RegCloseKey(k);
  }
  auto registry = make_win32_registry();
  EXPECT_TRUE(registry->delete_value(RegistryHive::LocalMachine, kRunKey, value_name_));
  for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
    // Or-ing the view into the flags picks which view RegGetValueW reads. ERROR_FILE_NOT_FOUND in
    // each loop pass means that view no longer holds the value.
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), RRF_RT_ANY | view,
                           nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
  }
  // Nothing is left in either view, so a repeat delete answers false rather than throwing.
  EXPECT_FALSE(registry->delete_value(RegistryHive::LocalMachine, kRunKey, value_name_));
}

TEST_F(RegistryTest, ReaderReadsDwordsOfTheCurrentUser) {
  auto reader = make_win32_registry_reader();
  const DWORD zero = 0;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, to_wide(scratch_).c_str(), L"SystemUsesLightTheme",
                            REG_DWORD, &zero, sizeof zero),
            ERROR_SUCCESS);
  // A stored zero reads as 0, not nullopt, so a theme flag of 0 is told apart from an absent one.
  EXPECT_EQ(reader->read_current_user_dword(scratch_, "SystemUsesLightTheme"), 0u);
  EXPECT_EQ(reader->read_current_user_dword(scratch_, "absent"), std::nullopt);
  EXPECT_EQ(reader->read_current_user_dword(scratch_ + "\\missing", "x"), std::nullopt);
  // The byte count covers "0" and its NUL; a text value where a DWORD is expected must throw.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, to_wide(scratch_).c_str(), L"text", REG_SZ, L"0",
                            2 * sizeof(wchar_t)),
            ERROR_SUCCESS);
  EXPECT_THROW(reader->read_current_user_dword(scratch_, "text"), RegistryError);
}

}  // namespace
}  // namespace kestrel::windows
