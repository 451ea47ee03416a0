// The browser-hosted window over real HTTP on loopback: who may call the bridge, what a
// call answers, which files are served, and how the window opens and reaches its page.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

#include "kestrel/native/browser/bridge_server.h"
#include "kestrel/native/browser/browser_webview.h"
#include "kestrel/native/linux/xdg_browser_opener.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;

void write_file(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

const std::string kSecret(64, 'a');

struct Served {
  test::TempDir dir;
  std::atomic<int> dispatched{0};
  ScriptBridge bridge{[this](const std::string& method, const Json& args) -> Json {
    ++dispatched;
    if (method == "login") throw std::runtime_error("手机号格式不正确");
    return Json{{"method", method}, {"args", args}};
  }};
  std::unique_ptr<BridgeServer> server;

  explicit Served(std::chrono::milliseconds event_wait = 5s) {
    write_file(dir / "dist/index.html", "<html><head><title>t</title></head><body></body></html>");
    write_file(dir / "dist/assets/app.js", "console.log(1)");
    write_file(dir / "dist/assets/app.css", "body{}");
    write_file(dir / "dist/assets/logo.svg", "<svg/>");
    write_file(dir / "secret.txt", "outside the web root");
    bridge.expose("get_bootstrap");
    bridge.expose("login");
    BridgeServerOptions options;
    options.web_root = dir / "dist";
    options.secret = kSecret;
    options.event_wait = event_wait;
    server = std::make_unique<BridgeServer>(options, bridge);
    server->start();
  }

  std::string self() const { return "127.0.0.1:" + std::to_string(server->port()); }
  std::string origin() const { return "http://" + self(); }

  httplib::Result post(const std::string& path, const std::string& body,
                       httplib::Headers headers) const {
    httplib::Client client("127.0.0.1", server->port());
    client.set_read_timeout(10, 0);
    return client.Post(path.c_str(), headers, body, "application/json");
  }
  httplib::Result call(const Json& message, const std::string& secret = kSecret) const {
    return post("/bridge/call", message.dump(),
                {{"Origin", origin()}, {kBridgeSecretHeader, secret}});
  }
  httplib::Result get(const std::string& path, httplib::Headers headers = {}) const {
    httplib::Client client("127.0.0.1", server->port());
    return client.Get(path.c_str(), headers);
  }
};

TEST(BrowserBridgeServer, RefusesCallsWithoutTheSecretOrFromAnotherSite) {
  Served s;
  const std::string port = std::to_string(s.server->port());
  const std::string other_port = std::to_string(s.server->port() == 1 ? 2 : s.server->port() - 1);
  struct Case {
    const char* what;
    httplib::Headers headers;
  };
  const Json message{{"method", "get_bootstrap"}, {"args", Json::array()}};
  const std::vector<Case> cases = {
      {"no secret", {{"Origin", s.origin()}}},
      {"wrong secret", {{"Origin", s.origin()}, {kBridgeSecretHeader, std::string(64, 'b')}}},
      {"a prefix of the secret",
       {{"Origin", s.origin()}, {kBridgeSecretHeader, kSecret.substr(0, 63)}}},
      {"the secret and more", {{"Origin", s.origin()}, {kBridgeSecretHeader, kSecret + "a"}}},
      {"no origin", {{kBridgeSecretHeader, kSecret}}},
      {"another site", {{"Origin", "http://evil.example"}, {kBridgeSecretHeader, kSecret}}},
      {"another port",
       {{"Origin", "http://127.0.0.1:" + other_port}, {kBridgeSecretHeader, kSecret}}},
      {"https origin", {{"Origin", "https://127.0.0.1:" + port}, {kBridgeSecretHeader, kSecret}}},
      // DNS rebinding: a foreign name that resolves to 127.0.0.1 keeps its own Host.
      {"rebound name",
       {{"Host", "evil.example:" + port},
        {"Origin", "http://evil.example:" + port},
        {kBridgeSecretHeader, kSecret}}},
      {"rebound name, own origin",
       {{"Host", "evil.example:" + port}, {"Origin", s.origin()}, {kBridgeSecretHeader, kSecret}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto res = s.post("/bridge/call", message.dump(), c.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    EXPECT_EQ(res->body.find("get_bootstrap"), std::string::npos);
  }
  // Event requests and the leaving note are guarded the same way.
  auto events = s.post("/bridge/events", "{}", {{"Origin", s.origin()}});
  ASSERT_TRUE(events);
  EXPECT_EQ(events->status, 403);
  auto leave = s.post("/bridge/leave", "wrong", {{"Origin", s.origin()}});
  ASSERT_TRUE(leave);
  EXPECT_EQ(leave->status, 403);
  // Pages are not served to a rebound name either.
  auto page = s.get("/", {{"Host", "evil.example:" + port}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 403);
  EXPECT_EQ(s.dispatched.load(), 0);
}

TEST(BrowserBridgeServer, CallsReachTheDispatcherAndTheirAnswerReturns) {
  Served s;
  auto ok = s.call(Json{{"method", "get_bootstrap"}, {"args", Json::array({2, "x"})}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(parse_json(ok->body).value_or(Json()),
            (Json{{"ok", true},
                  {"value", {{"method", "get_bootstrap"}, {"args", Json::array({2, "x"})}}}}));

  // localhost names this server too.
  const std::string localhost = "localhost:" + std::to_string(s.server->port());
  auto by_name = s.post(
      "/bridge/call", R"({"method":"get_bootstrap"})",
      {{"Host", localhost}, {"Origin", "http://" + localhost}, {kBridgeSecretHeader, kSecret}});
  ASSERT_TRUE(by_name);
  EXPECT_EQ(by_name->status, 200);

  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  const std::vector<Case> failures = {
      {R"({"method":"login","args":[{"phone":"1"}]})", 200, "手机号格式不正确"},
      {R"({"method":"delete_everything"})", 200, "未知方法：delete_everything"},
      {R"({"method":"get_bootstrap","args":{"a":1}})", 200, "无效的调用：参数必须是列表"},
      {R"({"method":)", 400, "无效的调用：不是 JSON"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.body);
    auto res =
        s.post("/bridge/call", f.body, {{"Origin", s.origin()}, {kBridgeSecretHeader, kSecret}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, f.status);
    EXPECT_EQ(parse_json(res->body).value_or(Json()), (Json{{"ok", false}, {"error", f.error}}));
  }
}

TEST(BrowserBridgeServer, ServesTheWebRootWithItsTypesAndNothingOutsideIt) {
  Served s;
  struct Case {
    std::string path;
    int status;
    std::string type;
  };
  const std::vector<Case> cases = {
      {"/", 200, "text/html; charset=utf-8"},
      {"/index.html?x=1", 200, "text/html; charset=utf-8"},
      {"/assets/app.js", 200, "text/javascript; charset=utf-8"},
      {"/assets/app.css", 200, "text/css; charset=utf-8"},
      {"/assets/logo.svg", 200, "image/svg+xml"},
      {"/assets/missing.js", 404, ""},
      {"/../secret.txt", 404, ""},
      {"/%2e%2e/secret.txt", 404, ""},
      {"/assets/..%2f..%2fsecret.txt", 404, ""},
      {"/assets/%2e%2e/%2e%2e/secret.txt", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto res = s.get(c.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(res->get_header_value("Content-Type"), c.type);
    }
    EXPECT_EQ(res->body.find("outside the web root"), std::string::npos);
  }
  // The index page tells the page script to use the HTTP bridge; other files are as stored.
  auto index = s.get("/");
  EXPECT_NE(index->body.find(R"(<head><meta name="kestrel-transport" content="http" />)"),
            std::string::npos);
  EXPECT_EQ(s.get("/assets/app.js")->body, "console.log(1)");
  EXPECT_EQ(index->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(index->get_header_value("X-Frame-Options"), "DENY");
}

TEST(BrowserBridgeServer, DeliversQueuedScriptsToThePageAndKnowsWhenItIsThere) {
  Served s(300ms);
  const httplib::Headers guarded{{"Origin", s.origin()}, {kBridgeSecretHeader, kSecret}};
  EXPECT_FALSE(s.server->page_present());

  // A script queued before the page asks is handed over at once, in order, once.
  s.server->post_script("window.location.hash = '#/logs'");
  s.server->post_script("document.title = 'x'");
  auto first = s.post("/bridge/events", "{}", guarded);
  ASSERT_TRUE(first);
  EXPECT_EQ(parse_json(first->body).value_or(Json()),
            (Json{{"scripts", {"window.location.hash = '#/logs'", "document.title = 'x'"}}}));
  EXPECT_TRUE(s.server->page_present());

  // A waiting request wakes up for a script queued meanwhile.
  std::thread later([&] {
    std::this_thread::sleep_for(100ms);
    s.server->post_script("window.focus()");
  });
  auto woken = s.post("/bridge/events", "{}", guarded);
  later.join();
  EXPECT_EQ(parse_json(woken->body).value_or(Json()), (Json{{"scripts", {"window.focus()"}}}));

  // Nothing queued: the request ends empty after the wait.
  auto empty = s.post("/bridge/events", "{}", guarded);
  EXPECT_EQ(parse_json(empty->body).value_or(Json()), (Json{{"scripts", Json::array()}}));

  // The page's leaving note (its body is the secret) makes it absent at once.
  auto leave = s.post("/bridge/leave", kSecret, {{"Origin", s.origin()}});
  ASSERT_TRUE(leave);
  EXPECT_EQ(leave->status, 204);
  EXPECT_FALSE(s.server->page_present());
}

TEST(BrowserBridgeServer, KeepsABoundedQueueForAPageThatIsAway) {
  Served s(300ms);
  for (int i = 0; i < 1000; ++i) s.server->post_script("s" + std::to_string(i));
  auto res =
      s.post("/bridge/events", "{}", {{"Origin", s.origin()}, {kBridgeSecretHeader, kSecret}});
  ASSERT_TRUE(res);
  const Json scripts = parse_json(res->body).value_or(Json())["scripts"];
  ASSERT_TRUE(scripts.is_array());
  EXPECT_LE(scripts.size(), 256u);
  EXPECT_EQ(scripts.back(), "s999");  // the newest stay
}

TEST(BrowserBridgeServer, StoppingAnswersAWaitingPage) {
  Served s(30s);
  std::thread page([&] {
    auto res =
        s.post("/bridge/events", "{}", {{"Origin", s.origin()}, {kBridgeSecretHeader, kSecret}});
    // Either the empty answer or a closed connection; never a wait of the full 30 s.
    if (res) {
      EXPECT_EQ(res->status, 200);
    }
  });
  while (!s.server->page_present()) std::this_thread::sleep_for(10ms);
  const auto start = std::chrono::steady_clock::now();
  s.server->stop();
  page.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

struct RecordingOpener : BrowserOpener {
  std::shared_ptr<std::vector<std::string>> opened = std::make_shared<std::vector<std::string>>();
  void open(const std::string& url) override { opened->push_back(url); }
};

TEST(BrowserWebview, OpensItsPageWithTheSecretAndReopensItOnlyWhenGone) {
  test::TempDir dir;
  write_file(dir / "webui/dist/index.html", "<html><head></head></html>");
  auto opener = std::make_unique<RecordingOpener>();
  auto opened = opener->opened;
  BrowserWebviewOptions options;
  options.program_root = dir.path();
  options.save_dir = dir / "Downloads";
  options.reopen_after = 0ms;
  options.server.event_wait = 200ms;
  BrowserWebview webview(options, std::move(opener), make_waiting_main_loop());
  ScriptBridge bridge([](const std::string&, const Json&) { return Json(true); });
  ASSERT_EQ(webview.load_error(), std::nullopt);
  webview.create_window(WindowSetup{"t", "webui/dist/index.html", 800, 600, 0, 0}, bridge);

  ASSERT_EQ(opened->size(), 1u);
  const std::string port = std::to_string(webview.port());
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      opened->at(0), m,
      std::regex("http://127\\.0\\.0\\.1:" + port + "/#kestrel-secret=([0-9a-f]{64})")))
      << opened->at(0);
  const std::string secret = m[1];

  // The page is gone (never came): showing opens it again.
  webview.show();
  EXPECT_EQ(opened->size(), 2u);

  // With the page there, showing asks it to come forward instead of opening another.
  httplib::Client page("127.0.0.1", webview.port());
  const httplib::Headers guarded{{"Origin", "http://127.0.0.1:" + port},
                                 {kBridgeSecretHeader, secret}};
  auto first = page.Post("/bridge/events", guarded, "{}", "application/json");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  webview.show();
  auto focus = page.Post("/bridge/events", guarded, "{}", "application/json");
  ASSERT_TRUE(focus);
  EXPECT_EQ(parse_json(focus->body).value_or(Json()), (Json{{"scripts", {"window.focus()"}}}));
  EXPECT_EQ(opened->size(), 2u);

  // Destroying tells the page to close and ends the loop (also when it comes first); then
  // the server stops, so no call reaches the bridge any more.
  webview.destroy();
  auto last = page.Post("/bridge/events", guarded, "{}", "application/json");
  ASSERT_TRUE(last);
  EXPECT_EQ(parse_json(last->body).value_or(Json()), (Json{{"scripts", {"window.close()"}}}));
  EXPECT_EQ(webview.run(), LoopEnd::WindowDestroyed);
  EXPECT_FALSE(page.Post("/bridge/call", guarded, R"({"method":"x"})", "application/json"));
  EXPECT_THROW(webview.show(), std::runtime_error);
}

TEST(BrowserWebview, AShowWhileTheBrowserStartsOpensNoSecondPage) {
  test::TempDir dir;
  write_file(dir / "webui/dist/index.html", "<html><head></head></html>");
  auto opener = std::make_unique<RecordingOpener>();
  auto opened = opener->opened;
  BrowserWebviewOptions options;
  options.program_root = dir.path();
  BrowserWebview webview(options, std::move(opener), nullptr);
  ScriptBridge bridge([](const std::string&, const Json&) { return Json(true); });
  webview.create_window(WindowSetup{"t", "webui/dist/index.html", 800, 600, 0, 0}, bridge);
  webview.show();
  webview.show();
  EXPECT_EQ(opened->size(), 1u);
  webview.destroy();
  EXPECT_EQ(webview.run(), LoopEnd::WindowDestroyed);
}

TEST(BrowserWebview, RefusesADevelopmentServerAddress) {
  BrowserWebviewOptions options;
  BrowserWebview webview(options, std::make_unique<RecordingOpener>(), nullptr);
  ScriptBridge bridge([](const std::string&, const Json&) { return Json(true); });
  EXPECT_THROW(
      webview.create_window(WindowSetup{"t", "http://127.0.0.1:5173", 800, 600, 0, 0}, bridge),
      std::runtime_error);
}

TEST(BrowserWebview, SavedFilesGetAFreeNameInTheFolder) {
  test::TempDir dir;
  write_file(dir / "日报 2026-12-17.pdf", "old");
  write_file(dir / "日报 2026-12-17 (2).pdf", "old");
  EXPECT_EQ(unused_file_name(dir.path(), "日报 2026-12-17.pdf"), dir / "日报 2026-12-17 (3).pdf");
  EXPECT_EQ(unused_file_name(dir.path(), "周报.pdf"), dir / "周报.pdf");
  // Only the name counts: a suggested path cannot leave the folder.
  EXPECT_EQ(unused_file_name(dir.path(), "../../etc/passwd"), dir / "passwd");
  EXPECT_EQ(unused_file_name(dir.path(), ".."), dir / "download");
}

class ScriptedRunner : public ProcessRunner {
 public:
  ScriptedRunner(std::optional<std::string> default_browser, std::vector<std::string> installed,
                 bool spawn_fails, std::shared_ptr<std::vector<std::string>> spawned)
      : default_browser_(std::move(default_browser)),
        installed_(std::move(installed)),
        spawn_fails_(spawn_fails),
        spawned_(std::move(spawned)) {}
  ProcessResult run(const std::vector<std::string>& argv, std::chrono::seconds) override {
    ProcessResult r;
    if (argv.at(0) != "xdg-settings" || !default_browser_) return r;  // not started
    r.started = true;
    r.exit_code = 0;
    r.out = *default_browser_ + "\n";
    return r;
  }
  bool spawn_detached(const std::vector<std::string>& argv, std::string* error) override {
    *spawned_ = argv;
    if (spawn_fails_) *error = "FileNotFoundError: No such file or directory";
    return !spawn_fails_;
  }
  bool program_exists(const std::string& name) override {
    return std::find(installed_.begin(), installed_.end(), name) != installed_.end();
  }

 private:
  std::optional<std::string> default_browser_;
  std::vector<std::string> installed_;
  bool spawn_fails_;
  std::shared_ptr<std::vector<std::string>> spawned_;
};

TEST(XdgBrowserOpener, UsesAnAppWindowWhereTheDefaultBrowserOffersOne) {
  const std::string url = "http://127.0.0.1:4000/#kestrel-secret=00ff";
  struct Case {
    std::optional<std::string> default_browser;
    std::vector<std::string> installed;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"chromium.desktop", {"chromium"}, {"chromium", "--app=" + url}},
      {"google-chrome.desktop", {"google-chrome-stable"}, {"google-chrome-stable", "--app=" + url}},
      {"firefox-esr.desktop", {"chromium"}, {"xdg-open", url}},
      {"chromium.desktop", {}, {"xdg-open", url}},      // default names a browser not installed
      {std::nullopt, {"chromium"}, {"xdg-open", url}},  // no xdg-settings
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.default_browser.value_or("(none)"));
    auto spawned = std::make_shared<std::vector<std::string>>();
    auto opener = make_xdg_browser_opener(
        std::make_unique<ScriptedRunner>(c.default_browser, c.installed, false, spawned));
    opener->open(url);
    EXPECT_EQ(*spawned, c.expected);
  }
}

TEST(XdgBrowserOpener, AFailedStartThrowsWithoutTheAddress) {
  auto spawned = std::make_shared<std::vector<std::string>>();
  auto opener = make_xdg_browser_opener(
      std::make_unique<ScriptedRunner>(std::nullopt, std::vector<std::string>{}, true, spawned));
  try {
    opener->open("http://127.0.0.1:4000/#kestrel-secret=00ff");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("xdg-open"), std::string::npos);
    EXPECT_EQ(std::string(e.what()).find("00ff"), std::string::npos);
  }
}

}  // namespace
}  // namespace kestrel
