// Opening a web address under Wine: Wine hands it to xdg-open, which tests/windows/run.sh
// replaces with a stand-in that writes its arguments to $KESTREL_TEST_OPENED.
#include "kestrel/native/windows/shell_opener.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "test_support.h"

namespace kestrel::windows {
namespace {

using testing::eventually;

TEST(ShellOpener, WebAddressGoesToTheDefaultBrowser) {
  // The stand-in runs on the Unix side with the environment Wine was started with: the
  // record file is named by its Unix path and read here through Wine's drive for the root.
  wchar_t record[1024];
  const DWORD n = GetEnvironmentVariableW(L"KESTREL_TEST_OPENED", record, 1024);
  if (n == 0 || n >= 1024) GTEST_SKIP() << "KESTREL_TEST_OPENED is not set (tests/windows/run.sh)";
  const std::wstring windows_path = L"Z:" + std::wstring(record, n);
  DeleteFileW(windows_path.c_str());

  const std::string url = "https://example.com/下载?a=1&b=two words";
  std::string error;
  ASSERT_TRUE(shell_open(url, &error)) << error;
  auto content = [&] {
    std::ifstream in(std::filesystem::path(windows_path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  EXPECT_TRUE(eventually([&] { return !content().empty(); }, std::chrono::seconds(20)));
  // Wine percent-encodes the space on the way; the address arrives as one argument.
  EXPECT_EQ(content(), "https://example.com/下载?a=1&b=two%20words\n");
  DeleteFileW(windows_path.c_str());
}

TEST(ShellOpener, FailuresAreReported) {
  std::string error;
  EXPECT_FALSE(shell_open("", &error));
  EXPECT_EQ(error, "ValueError: nothing to open");
  EXPECT_FALSE(shell_open("C:\\no\\such\\file-kestrel.txt", &error));
  EXPECT_EQ(error.rfind("OSError: [WinError ", 0), 0u) << error;
}

}  // namespace
}  // namespace kestrel::windows
