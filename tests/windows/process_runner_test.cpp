/*
 * Runs the Windows process runner against a helper program that prints each of its arguments on
 * its own line, and checks command-line quoting, output capture, exit codes, timeouts, start
 * errors and detached starts, plus device facts and known-folder lookups. The helper's path comes
 * from record_args(), and the flags --exit, --bulk, --sleep and --to change what it does.
 * split_command_line parses a built command line back with the system's own rules, so the quoting
 * can be checked without starting any process.
 */
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kestrel/native/device_facts.h"
#include "kestrel/native/windows/known_folders.h"
#include "kestrel/native/windows/wide_text.h"
#include "kestrel/native/windows/windows_process_runner.h"
#include "test_support.h"

namespace kestrel::windows {
namespace {

using testing::eventually;
using testing::program_folder;
using testing::TempFolder;
using namespace std::chrono_literals;

std::string record_args() {
  return testing::record_args_program();
}

// Ends every item with a newline, matching the helper's output; an empty list gives "".
std::string lines(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& i : items) text += i + "\n";
  return text;
}

std::vector<std::string> split_command_line(const std::wstring& line) {
  int count = 0;
  // Splits with the system's own parser and allocates one block, which LocalFree releases after
  // each argument is converted to UTF-8.
  wchar_t** wide = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(to_utf8(wide[i]));
  LocalFree(wide);
  return args;
}

// Arguments whose quoting goes wrong in the usual ways: spaces, quotes, backslashes before a
// quote or at the end, empty ones, text outside ASCII.
const std::vector<std::string> kAwkwardArguments = {
    "plain",
    "",
    "two words",
    "say \"hi\"",
    "C:\\Program Files\\",
    "C:\\dir\\\\",
    "a\\\\\"b",
    "\\\"",
    "\t",
    "/SILENT",
    "日报 助手",
    "--url=https://example.com/?a=1&b=2|x>y",
};

// The program path with spaces and Chinese text, followed by every awkward argument, must come
// back unchanged from the built command line.
TEST(WindowsCommandLine, SplitsBackIntoTheSameArguments) {
  std::vector<std::string> argv = {"C:\\Program Files\\报告\\tool.exe"};
  argv.insert(argv.end(), kAwkwardArguments.begin(), kAwkwardArguments.end());
  EXPECT_EQ(split_command_line(command_line_for(argv)), argv);
}

TEST(WindowsProcessRunner, ChildReceivesEachArgumentAsGiven) {
  auto runner = make_windows_process_runner();
  std::vector<std::string> argv = {record_args()};
  argv.insert(argv.end(), kAwkwardArguments.begin(), kAwkwardArguments.end());
  // Each argument, the empty one included, arrives as given and is printed on its own line.
  const ProcessResult r = runner->run(argv, 30s);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, lines(kAwkwardArguments));
  EXPECT_EQ(r.err, "");
}

TEST(WindowsProcessRunner, ProgramInAFolderWithSpacesAndChineseName) {
  // A copy of the helper inside a folder with spaces and Chinese text in its name; program_exists
  // accepts the file but not the folder.
  TempFolder folder(L"kestrel runner 日报");
  const auto copy = folder.path() / L"记录 args.exe";
  std::filesystem::copy_file(program_folder() / KESTREL_RECORD_ARGS_EXE, copy);
  auto runner = make_windows_process_runner();
  const ProcessResult r = runner->run({to_utf8(copy.wstring()), "x y"}, 30s);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.out, "x y\n");
  EXPECT_TRUE(runner->program_exists(to_utf8(copy.wstring())));
  EXPECT_FALSE(runner->program_exists(to_utf8(folder.path().wstring())));  // a folder
}

TEST(WindowsProcessRunner, ReportsExitCodeAndStandardError) {
  // --exit 7 makes the helper write "failing" to standard error and exit with 7; error stays empty
  // because the start succeeded.
  const ProcessResult r = make_windows_process_runner()->run({record_args(), "--exit", "7"}, 30s);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(r.err, "failing\n");
  EXPECT_TRUE(r.error.empty());
}

TEST(WindowsProcessRunner, OutputsLargerThanThePipeDoNotStall) {
  // A child blocked writing one output while we wait on the other would hang both.
  const size_t size = 1 << 20;
  // One MiB on each stream; both must be read as they arrive, or the child fills one pipe and
  // stops.
  const ProcessResult r =
      make_windows_process_runner()->run({record_args(), "--bulk", std::to_string(size)}, 60s);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out.size(), size);
  EXPECT_EQ(r.err.size(), size);
}

TEST(WindowsProcessRunner, KillsTheChildAtTheTimeOut) {
  const auto start = std::chrono::steady_clock::now();
  // --sleep with a one-second limit: the result reports a timeout and its error text names the
  // command and the limit in seconds.
  const ProcessResult r = make_windows_process_runner()->run({record_args(), "--sleep"}, 1s);
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timed_out);
  EXPECT_NE(r.error.find("TimeoutExpired: Command '["), std::string::npos) << r.error;
  EXPECT_NE(r.error.find("timed out after 1 seconds"), std::string::npos) << r.error;
  // The child sleeps for a minute; coming back well before shows it was ended.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(WindowsProcessRunner, StartFailuresAreReportedNotThrown) {
  auto runner = make_windows_process_runner();
  struct Case {
    std::vector<std::string> argv;
    std::string error_prefix;
  };
  // Empty argv and an empty program name give ValueError, a NUL byte inside an argument gives
  // ValueError, and a program that cannot be found gives FileNotFoundError. spawn_detached reports
  // the same prefix through its error argument.
  const Case cases[] = {
      {{}, "ValueError: empty command"},
      {{""}, "ValueError: empty command"},
      {{record_args(), std::string("a\0b", 3)}, "ValueError: embedded null character"},
      {{"C:\\no\\such\\program.exe"}, "FileNotFoundError: [WinError "},  // 3 on Windows, 2 on Wine
      {{"kestrel-no-such-program"}, "FileNotFoundError: [WinError 2]"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = runner->run(c.argv, 5s);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.error.rfind(c.error_prefix, 0), 0u) << r.error;
    std::string error;
    EXPECT_FALSE(runner->spawn_detached(c.argv, &error));
    EXPECT_EQ(error.rfind(c.error_prefix, 0), 0u) << error;
  }
  EXPECT_FALSE(runner->program_exists("kestrel-no-such-program"));
  EXPECT_FALSE(runner->program_exists(""));
  // A bare name is found by search, with ".exe" added.
  EXPECT_TRUE(runner->program_exists("cmd"));  // found in the system folder, ".exe" added
}

TEST(WindowsProcessRunner, DetachedInstallerStartGetsSilentFlag) {
  TempFolder folder(L"kestrel-detached");
  const auto record = folder.path() / L"args.txt";
  // With --to the helper writes the arguments after the file name into that file; the start is
  // detached, so the file is polled until it holds "/SILENT".
  std::string error;
  ASSERT_TRUE(make_windows_process_runner()->spawn_detached(
      {record_args(), "--to", to_utf8(record.wstring()), "/SILENT"}, &error))
      << error;
  auto content = [&] {
    std::ifstream in(record, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  EXPECT_TRUE(eventually([&] { return content() == "/SILENT\n"; })) << content();
}

TEST(WindowsDeviceFacts, HostNameMatchesTheSystemAndAddressIsUsable) {
  const DeviceFacts facts = system_device_facts();
  const auto host = facts.host_name();
  ASSERT_TRUE(host.has_value());
  wchar_t name[256];
  DWORD size = 256;
  // The DNS host name from the system; after the call size holds the character count without the
  // terminator.
  ASSERT_TRUE(GetComputerNameExW(ComputerNameDnsHostname, name, &size));
  EXPECT_EQ(*host, to_utf8(std::wstring(name, size)));
  // Wine reports the host's adapters; when one is chosen it is a single 48-bit interface
  // address, never a group address.
  if (const auto node = facts.hardware_address()) {
    EXPECT_NE(*node, 0u);
    // The value fits in 48 bits, and bit 40, the group bit of the first octet, is clear.
    EXPECT_EQ(*node >> 48, 0u);
    EXPECT_EQ((*node >> 40) & 1, 0u);
  }
}

TEST(WindowsKnownFolders, RoamingAppDataIsAnExistingFolder) {
  const auto folder = roaming_app_data();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
  // The folder's last component is Roaming.
  EXPECT_EQ(folder.filename(), L"Roaming");
}

TEST(WindowsKnownFolders, ProfileHoldsTheRoamingFolderAndTheExecutableIsThisProgram) {
  const auto profile = user_profile();
  ASSERT_FALSE(profile.empty());
  // The roaming folder sits at AppData\Roaming under the user profile.
  EXPECT_EQ(roaming_app_data(), profile / "AppData" / "Roaming");
  // The packaged program finds its resources beside this file.
  const auto exe = this_executable();
  // this_executable gives the absolute path of the running test binary, and that file exists.
  EXPECT_TRUE(exe.is_absolute()) << exe;
  EXPECT_EQ(exe.filename(), L"windows_layer_tests.exe");
  EXPECT_TRUE(std::filesystem::is_regular_file(exe)) << exe;
}

}  // namespace
}  // namespace kestrel::windows
