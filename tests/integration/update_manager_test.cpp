/*
 * Drives UpdateManager against a local loopback HTTP server, with a RecordingRunner standing in
 * for real process launches. Each test builds a manager over the temp directory, starts a download
 * from an update-info Json, then waits for the background transfer with wait_for_download or polls
 * progress_snapshot while it runs. It then checks the progress Json, the installer file under
 * updates/, and what verify_and_install asked the runner to spawn. The runner's fields are shared
 * with the manager's threads, so the tests read and reset them under its mutex.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "kestrel/updater/update_manager.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {
namespace fs = std::filesystem;
using test::Reply;

// Fake ProcessRunner: run returns an empty result, spawn_detached records argv and fails when
// fail_with is set, and program_exists answers from installed.
class RecordingRunner final : public ProcessRunner {
 public:
  ProcessResult run(const std::vector<std::string>&, std::chrono::seconds) override { return {}; }
  bool spawn_detached(const std::vector<std::string>& argv, std::string* error) override {
    std::lock_guard lock(mu);
    // argv is recorded even when the launch is made to fail.
    spawned.push_back(argv);
    if (!fail_with.empty()) {
      *error = fail_with;
      return false;
    }
    return true;
  }
  bool program_exists(const std::string& name) override { return installed.count(name) > 0; }
  std::mutex mu;
  std::vector<std::vector<std::string>> spawned;
  std::string fail_with;
  std::set<std::string> installed;
};

// A body whose bytes differ from chunk to chunk, so a mixed-up order would show.
std::string payload(size_t n) {
  std::string s(n, '\0');
  // For example, i = 1 gives 131, i = 2 gives 262 & 0xff = 6, and i = 65536 gives 1, because 65536
  // * 131 is a multiple of 256.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 65536) & 0xff);
  return s;
}

class UpdateManagerTest : public ::testing::Test {
 protected:
  UpdateManagerTest() : http(make_curl_http_client()) {}

  // Defaults to Windows, a 30-second time-out and the temp directory as data dir; tests override
  // these per case.
  std::unique_ptr<UpdateManager> manager(
      Os os = Os::Windows, std::chrono::milliseconds timeout = std::chrono::seconds(30),
      std::optional<fs::path> data_dir = std::nullopt) {
    return std::make_unique<UpdateManager>(*http, runner, data_dir.value_or(tmp.path()), os,
                                           timeout);
  }

  Json info(const std::string& version, const std::string& path = "/installer",
            long long file_size = 0) {
    Json i = {{"version", version}, {"download_url", server.url(path)}, {"update_type", "normal"}};
    // A zero file_size leaves the key out entirely, which the progress cases use for "no announced
    // size".
    if (file_size) i["file_size"] = file_size;
    return i;
  }

  // Real-time wait for a download state (the transfer runs on its own thread).
  template <typename Pred>
  UpdateProgress wait_until(UpdateManager& m, Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    UpdateProgress p = m.progress_snapshot();
    // Polls every 5 ms for up to 20 s. It returns the last snapshot even if pred never held, so
    // the caller's EXPECTs show the state that was reached.
    while (!pred(p) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      p = m.progress_snapshot();
    }
    return p;
  }

  test::TempDir tmp;
  test::LoopbackServer server;
  RecordingRunner runner;
  std::unique_ptr<HttpClient> http;
};

TEST_F(UpdateManagerTest, DownloadsTheInstaller) {
  const std::string body = payload(200000);
  server.on("/installer", Reply::text(body, 200, "application/octet-stream"));
  auto m = manager();
  EXPECT_EQ(m->get_progress(), Json::parse(R"({"downloading": false, "progress": 0,
    "downloaded_bytes": 0, "total_bytes": 0, "downloaded_file": null})"));
  const Json update = info("1.2.2");
  EXPECT_EQ(m->start_download(update), Json::parse(R"({"success": true, "message": "开始下载"})"));
  m->wait_for_download();

  // The installer is saved as updates/vantor-<os>-<version>.exe under the data dir, whatever the
  // URL path is.
  const fs::path file = tmp / "updates" / "vantor-windows-1.2.2.exe";
  const Json p = m->get_progress();
  EXPECT_EQ(p["downloading"], false);
  EXPECT_EQ(p["progress"], 100);
  EXPECT_EQ(p["downloaded_bytes"], 200000);
  EXPECT_EQ(p["total_bytes"], 200000);
  EXPECT_EQ(p["downloaded_file"], file.string());
  EXPECT_EQ(*read_text_file(file), body);
  // get_update_info gives back exactly the Json that started the download.
  EXPECT_EQ(m->get_update_info(), update);
}

TEST_F(UpdateManagerTest, ProgressFollowsTheAnnouncedSize) {
  struct Case {
    std::string name;
    Reply reply;
    long long file_size;
    long long total_while_stalled;
    int progress_while_stalled;
  };
  // The server sends 333 of 1000 bytes and then pauses for 600 ms, so the snapshot taken in the
  // pause holds steady at 333.
  auto stalled = [](bool chunked) {
    Reply r = Reply::text(payload(1000), 200, "application/octet-stream");
    r.stall_after = 333;
    r.stall_for = std::chrono::milliseconds(600);
    r.chunked = chunked;
    return r;
  };
  std::vector<Case> cases = {
      {"content-length", stalled(false), 0, 1000, 33},
      {"no content-length, announced size", stalled(true), 1000, 1000, 33},
      {"no content-length, no size", stalled(true), 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.on("/installer", c.reply);
    auto m = manager();
    m->start_download(info("1.2.2", "/installer", c.file_size));
    UpdateProgress mid =
        wait_until(*m, [](const UpdateProgress& p) { return p.downloaded_bytes >= 333; });
    EXPECT_EQ(mid.downloaded_bytes, 333);
    EXPECT_EQ(mid.total_bytes, c.total_while_stalled);
    EXPECT_EQ(mid.progress, c.progress_while_stalled);
    EXPECT_TRUE(mid.downloading);
    EXPECT_FALSE(mid.downloaded_file);
    m->wait_for_download();
    UpdateProgress end = m->progress_snapshot();
    EXPECT_EQ(end.progress, 100);
    EXPECT_EQ(end.downloaded_bytes, 1000);
    // The total is not filled in afterwards: the no-size case ends with progress 100 but
    // total_bytes 0.
    EXPECT_EQ(end.total_bytes, c.total_while_stalled);
  }
}

// start_download reports success for every case; the failure only shows afterwards, as progress -1
// with no file and no update info.
TEST_F(UpdateManagerTest, FailuresEndAtMinusOne) {
  struct Case {
    std::string name;
    Json info;
    Reply reply;
    long long bytes;
    bool partial_file;  // what was received stays until the next download
  };
  // One byte, then silence: below the one byte per second that counts as alive.
  Reply stall = Reply::text(payload(5000), 200, "application/octet-stream");
  // With the manager's 1-second time-out, this stall ends the download after the single byte.
  stall.stall_after = 1;
  stall.stall_for = std::chrono::seconds(10);
  std::vector<Case> cases = {
      {"404", info("1.2.2"), Reply::text("not here", 404), 0, false},
      {"500", info("1.2.2"), Reply::text("oops", 500), 0, false},
      {"stalled", info("1.2.2"), stall, 1, true},
      {"no version", Json{{"download_url", server.url("/installer")}}, Reply::text("x"), 0, false},
      {"no url", Json{{"version", "1.2.2"}}, Reply::text("x"), 0, false},
      {"version naming a folder", info("../../escape"), Reply::text("x"), 0, false},
      {"unreachable", Json{{"version", "1.2.2"}, {"download_url", "http://127.0.0.1:1/x"}},
       Reply::text("x"), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.on("/installer", c.reply);
    // Each case gets its own data dir, so files left by one case cannot satisfy another.
    const fs::path dir = tmp / "data" / c.name;
    auto m = manager(Os::Windows, std::chrono::seconds(1), dir);
    EXPECT_EQ(m->start_download(c.info)["success"], true);
    m->wait_for_download();
    const Json p = m->get_progress();
    EXPECT_EQ(p["downloading"], false);
    EXPECT_EQ(p["progress"], -1);
    EXPECT_EQ(p["downloaded_file"], nullptr);
    EXPECT_EQ(p["downloaded_bytes"], c.bytes);
    EXPECT_FALSE(m->get_update_info());
    // Only the stalled case leaves a partial installer behind.
    EXPECT_EQ(fs::exists(dir / "updates" / "vantor-windows-1.2.2.exe"), c.partial_file);
    // A version of "../../escape" must not produce a file outside updates/, either in the data dir
    // or in its parent.
    EXPECT_FALSE(fs::exists(dir / "escape.exe"));
    EXPECT_FALSE(fs::exists(dir.parent_path() / "vantor-windows-..exe"));
  }
}

// A second start during a download is refused. A finished download deletes older vantor installers
// in updates/ but leaves other files.
TEST_F(UpdateManagerTest, OneDownloadAtATimeAndOldInstallersGo) {
  Reply slow = Reply::text(payload(1000), 200, "application/octet-stream");
  slow.stall_after = 100;
  slow.stall_for = std::chrono::milliseconds(400);
  server.on("/installer", slow);
  server.on("/new", Reply::text("new installer", 200, "application/octet-stream"));
  fs::create_directories(tmp / "updates");
  write_text_file(tmp / "updates" / "vantor-setup-old.exe", "old");
  write_text_file(tmp / "updates" / "notes.txt", "keep me");

  auto m = manager();
  EXPECT_EQ(m->start_download(info("1.2.2")),
            Json::parse(R"({"success": true, "message": "开始下载"})"));
  // The slow reply is still stalled at this point, so this start lands while the first download
  // runs.
  EXPECT_EQ(m->start_download(info("1.2.3", "/new")),
            Json::parse(R"({"success": false, "message": "正在下载中，请稍候"})"));
  m->wait_for_download();
  EXPECT_TRUE(fs::exists(tmp / "updates" / "vantor-windows-1.2.2.exe"));
  EXPECT_FALSE(fs::exists(tmp / "updates" / "vantor-setup-old.exe"));

  EXPECT_EQ(m->start_download(info("1.2.3", "/new"))["success"], true);
  m->wait_for_download();
  EXPECT_FALSE(fs::exists(tmp / "updates" / "vantor-windows-1.2.2.exe"));
  EXPECT_EQ(*read_text_file(tmp / "updates" / "vantor-windows-1.2.3.exe"), "new installer");
  // notes.txt is kept, since the cleanup only removes installers.
  EXPECT_TRUE(fs::exists(tmp / "updates" / "notes.txt"));
  EXPECT_EQ(m->get_progress()["progress"], 100);
}

// The stall lasts 20 s against a 30 s time-out. Destroying the manager must break off the
// transfer, finishing in under 10 s.
TEST_F(UpdateManagerTest, ClosingStopsAStalledDownload) {
  Reply stall = Reply::text(payload(5000), 200, "application/octet-stream");
  stall.stall_after = 10;
  stall.stall_for = std::chrono::seconds(20);
  server.on("/installer", stall);
  auto m = manager();  // 30 s time-out
  m->start_download(info("1.2.2"));
  wait_until(*m, [](const UpdateProgress& p) { return p.downloaded_bytes >= 10; });
  const auto start = std::chrono::steady_clock::now();
  // Destroys the manager while the transfer is stalled.
  m.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(UpdateManagerTest, VerifiesBeforeStartingTheInstaller) {
  const std::string body = "installer bytes";
  // sha256("installer bytes"), lower-case.
  write_text_file(tmp / "probe", body);
  // The expected digest is computed from a file holding the same bytes the server will send.
  const std::string digest = *sha256_file_hex(tmp / "probe");
  EXPECT_EQ(digest, "e34210a6de4f653edf588301431c3d69a633638cbf587345cc50a7fed9f38f4c");
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  server.on("/installer", Reply::text(body, 200, "application/octet-stream"));

  auto m = manager();
  // Before any download, verification reports that the installer is not downloaded.
  EXPECT_EQ(m->verify_and_install(),
            Json::parse(R"({"success": false, "message": "安装包未下载完成"})"));

  struct Case {
    std::string name;
    Json hash;
    bool ok;
  } cases[] = {{"missing", nullptr, false},
               {"empty", "", false},
               {"upper case", upper, false},
               {"other file", std::string(64, 'a'), false},
               {"matching", digest, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json i = info("1.2.2");
    if (!c.hash.is_null()) i["file_hash"] = c.hash;
    m->start_download(i);
    m->wait_for_download();
    {
      std::lock_guard lock(runner.mu);
      // Cleared before each verification so the checks see only this call's launches.
      runner.spawned.clear();
    }
    const Json r = m->verify_and_install();
    std::lock_guard lock(runner.mu);
    if (c.ok) {
      EXPECT_EQ(r, Json::parse(R"({"success": true, "message": "安装程序已启动，应用即将关闭"})"));
      ASSERT_EQ(runner.spawned.size(), 1u);
      // On Windows the verified installer is launched directly with /SILENT.
      EXPECT_EQ(runner.spawned[0],
                (std::vector<std::string>{(tmp / "updates" / "vantor-windows-1.2.2.exe").string(),
                                          "/SILENT"}));
    } else {
      EXPECT_EQ(r, Json::parse(R"({"success": false, "message": "文件校验失败，请重新下载"})"));
      EXPECT_TRUE(runner.spawned.empty());
    }
  }

  // A launch failure is reported with the runner's own error text after a fixed prefix.
  runner.fail_with = "OSError: [Errno 8] Exec format error";
  EXPECT_EQ(m->verify_and_install()["message"],
            "启动安装程序失败: OSError: [Errno 8] Exec format error");

  // Once the file is gone, verification falls back to the not-downloaded message.
  fs::remove(tmp / "updates" / "vantor-windows-1.2.2.exe");
  EXPECT_EQ(m->verify_and_install()["message"], "安装包未下载完成");
}

// macOS uses open and Other uses xdg-open. Linux uses pkexec apt-get install -y when pkexec
// exists, otherwise xdg-open. The file name takes its extension from the URL, and Other is named
// as linux.
TEST_F(UpdateManagerTest, OtherSystemsHandTheFileToTheOpenerOrThePackageInstaller) {
  server.on("/pkg/Vantor-1.3.0.dmg", Reply::text("dmg", 200, "application/octet-stream"));
  // Both paths serve the same bytes, so one probe hash fits every case.
  server.on("/pkg/kestrel-assistant_1.3.0_amd64.deb",
            Reply::text("dmg", 200, "application/octet-stream"));
  struct Case {
    Os os;
    bool has_pkexec;
    std::string url;
    std::vector<std::string> program;
    std::string name;
  } cases[] = {
      {Os::MacOS, true, "/pkg/Vantor-1.3.0.dmg", {"open"}, "vantor-macos-1.3.0.dmg"},
      {Os::Other, true, "/pkg/Vantor-1.3.0.dmg", {"xdg-open"}, "vantor-linux-1.3.0.dmg"},
      {Os::Linux,
       true,
       "/pkg/kestrel-assistant_1.3.0_amd64.deb",
       {"pkexec", "apt-get", "install", "-y"},
       "vantor-linux-1.3.0.deb"},
      {Os::Linux,
       false,
       "/pkg/kestrel-assistant_1.3.0_amd64.deb",
       {"xdg-open"},
       "vantor-linux-1.3.0.deb"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(runner.mu);
      runner.installed = c.has_pkexec ? std::set<std::string>{"pkexec"} : std::set<std::string>{};
    }
    auto m = manager(c.os);
    Json i = info("1.3.0", c.url);
    write_text_file(tmp / "probe", "dmg");
    i["file_hash"] = *sha256_file_hex(tmp / "probe");
    m->start_download(i);
    m->wait_for_download();
    EXPECT_EQ(m->verify_and_install()["success"], true);
    std::lock_guard lock(runner.mu);
    std::vector<std::string> expected = c.program;
    expected.push_back((tmp / "updates" / c.name).string());
    // The spawned command is the case's program followed by the saved file's full path.
    EXPECT_EQ(runner.spawned.back(), expected);
  }
}

}  // namespace
}  // namespace kestrel
