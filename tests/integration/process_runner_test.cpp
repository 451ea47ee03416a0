#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kestrel/native/process_runner.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;

TEST(PosixProcessRunner, CollectsOutputsAndExitStatus) {
  auto runner = make_posix_process_runner();
  struct Case {
    std::vector<std::string> argv;
    int exit_code;
    std::string out, err;
  } cases[] = {
      {{"sh", "-c", "printf out; printf err >&2; exit 3"}, 3, "out", "err"},
      // Arguments reach the program verbatim: quotes, blanks and separators stay text.
      {{"printf", "%s|%s", "a b;c'd", "$(id) `x`"}, 0, "a b;c'd|$(id) `x`", ""},
      // Standard input is empty, so a reader ends at once.
      {{"cat"}, 0, "", ""},
      {{"sh", "-c", "kill -TERM $$"}, -15, "", ""},
  };
  for (const auto& c : cases) {
    ProcessResult r = runner->run(c.argv, 10s);
    EXPECT_TRUE(r.started) << c.argv[0];
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.argv.back();
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.error, "");
  }
}

TEST(PosixProcessRunner, StartedProgramsGetTheOverriddenEnvironment) {
  ::setenv("KESTREL_TEST_DROPPED", "ours", 1);
  ::setenv("KESTREL_TEST_KEPT", "kept", 1);
  int asked = 0;
  auto runner = make_posix_process_runner([&asked] {
    ++asked;
    return EnvironmentOverrides{{"KESTREL_TEST_DROPPED", std::nullopt},
                                {"KESTREL_TEST_REPLACED", "theirs"}};
  });
  ProcessResult r =
      runner->run({"sh", "-c",
                   "printf '%s|%s|%s' \"${KESTREL_TEST_DROPPED-unset}\" \"$KESTREL_TEST_KEPT\" "
                   "\"$KESTREL_TEST_REPLACED\""},
                  10s);
  EXPECT_EQ(r.out, "unset|kept|theirs") << r.err;
  // A detached program too; it renames its file into place once written.
  test::TempDir dir;
  const std::string marker = (dir / "env").string();
  std::string error;
  ASSERT_TRUE(runner->spawn_detached({"sh", "-c",
                                      "printf %s \"${KESTREL_TEST_DROPPED-unset}\" > '" + marker +
                                          ".tmp' && mv '" + marker + ".tmp' '" + marker + "'"},
                                     &error))
      << error;
  ASSERT_TRUE(test::wait_for_condition([&] { return std::filesystem::exists(marker); }));
  std::ifstream in(marker);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "unset");
  EXPECT_EQ(asked, 2);
  ::unsetenv("KESTREL_TEST_DROPPED");
  ::unsetenv("KESTREL_TEST_KEPT");
}

TEST(PosixProcessRunner, LargeOutputOnBothStreamsDoesNotDeadlock) {
  auto runner = make_posix_process_runner();
  ProcessResult r =
      runner->run({"sh", "-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2"}, 10s);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.size(), 300000u);
  EXPECT_EQ(r.err.size(), 200000u);
}

TEST(PosixProcessRunner, MissingProgramIsReportedNotThrown) {
  auto runner = make_posix_process_runner();
  ProcessResult r = runner->run({"kestrel-no-such-program"}, 5s);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.error.rfind("FileNotFoundError: ", 0), 0u) << r.error;
  EXPECT_NE(r.error.find("kestrel-no-such-program"), std::string::npos);
  EXPECT_FALSE(runner->run({}, 5s).started);
}

TEST(PosixProcessRunner, TimeOutKillsTheChild) {
  auto runner = make_posix_process_runner();
  // The second case closes its outputs first, so the end of output is no sign of its end.
  for (std::string script : {"sleep 30", "exec >&- 2>&-; sleep 30"}) {
    auto start = std::chrono::steady_clock::now();
    ProcessResult r = runner->run({"sh", "-c", script}, 1s);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timed_out) << script;
    EXPECT_EQ(r.exit_code, -9);
    EXPECT_NE(r.error.find("timed out after 1 seconds"), std::string::npos) << r.error;
    EXPECT_LT(took, 10s);
  }
}

TEST(PosixProcessRunner, DetachedChildRunsOnItsOwn) {
  auto runner = make_posix_process_runner();
  test::TempDir dir;
  auto marker = dir / "marker";
  std::string error;
  ASSERT_TRUE(
      runner->spawn_detached({"sh", "-c", "echo $$ > \"$1\"", "sh", marker.string()}, &error))
      << error;
  for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(std::filesystem::exists(marker));

  EXPECT_FALSE(runner->spawn_detached({"kestrel-no-such-program"}, &error));
  EXPECT_EQ(error.rfind("FileNotFoundError: ", 0), 0u) << error;
}

}  // namespace
}  // namespace kestrel
