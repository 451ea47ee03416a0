/*
 * Runs a CloudAPI client against a local loopback HTTP server through a real curl client, checking
 * the request each call sends, how replies become result objects, sign-in state, cookies,
 * device-id recovery and use from many threads. CloudApiTest points every path at a temporary data
 * folder and sets a server that answers {"success": true} to any request. Each test adjusts the
 * fixture's mac, host, user config or server routes, then calls make() to build the client.
 * RecordingHttp sits between the client and curl so tests can read per-request time-outs that the
 * server never sees. Two tables, kCalls and kRules, drive the parameterised suites; the other
 * tests cover time-outs, refused connections, registration, settings recovery and eight threads
 * sharing one client.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kestrel/backend/runtime/cloud_api.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Reply;

// The phone make() writes into the user config when signed in. kCalls repeats the same literal in
// its expected fields, so both must change together.
constexpr const char* kPhone = "13800000000";

// Passes every request on to the real client and keeps a copy, so tests can see what the
// server cannot: each call's time-out.
class RecordingHttp : public HttpClient {
 public:
  // Keeps only a reference, so the wrapped client must outlive this object. The fixture meets that
  // by declaring curl before http; members are built in declaration order and destroyed in
  // reverse.
  explicit RecordingHttp(HttpClient& inner) : inner_(inner) {}
  // The copy is taken under the lock before forwarding, so it exists even if the network call
  // blocks or throws. The lock is released before inner_.send, so concurrent requests from the
  // thread test are not serialised by the recorder.
  HttpResponse send(const HttpRequest& r) override {
    {
      std::lock_guard g(mu_);
      seen_.push_back(r);
    }
    return inner_.send(r);
  }
  // Downloads are forwarded without a copy, so seen() reflects send calls only.
  HttpResponse download(const HttpRequest& r, const DownloadHandlers& h, size_t n) override {
    return inner_.download(r, h, n);
  }
  // Returns a copy made under the lock, so a test can iterate it while other threads keep
  // recording.
  std::vector<HttpRequest> seen() {
    std::lock_guard g(mu_);
    return seen_;
  }
  void clear() {
    std::lock_guard g(mu_);
    seen_.clear();
  }

 private:
  HttpClient& inner_;
  std::mutex mu_;
  std::vector<HttpRequest> seen_;
};

// rfind starting at position 0 can only match at index 0, so this is a prefix test that never
// scans the rest of the text; an empty prefix always matches.
bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

std::string message(const Json& result) {
  return result.value("message", std::string("<none>"));
}

// Shared fixture: a temp directory, the paths inside it, the loopback server, curl wrapped in the
// recorder, device facts, and the client under test.
class CloudApiTest : public ::testing::Test {
 protected:
  // base_dir and data_dir are the same folder, and the log, config and device files all sit under
  // it. removing data_dir therefore removes every file the client keeps.
  CloudApiTest() {
    paths.base_dir = paths.data_dir = tmp / "data";
    paths.log_dir = paths.data_dir / "log";
    paths.config_path = paths.data_dir / "config.json";
    paths.user_config_file = paths.data_dir / "user_config.json";
    paths.device_id_file = paths.data_dir / ".device_id";
    paths.device_seed_file = paths.data_dir / ".device_seed";
    // Default route for any path without its own handler, so calls not otherwise set up get a
    // plain success.
    server.on_any([](const test::RecordedRequest&) { return Reply::json({{"success", true}}); });
  }

  // With signed_in, the user config is written before the client is constructed, because
  // SignInStateComesFromUserConfig shows the client reads sign-in state from that file. With
  // signed_in false the file is left as it is, not removed. Each call replaces the previous client
  // in cloud, so a reference from an earlier make() must not be used afterwards.
  CloudAPI& make(bool signed_in = true, Os os = Os::Other, std::string base = "") {
    if (signed_in) write_text_file(paths.user_config_file, R"({"phone": "13800000000"})");
    // The lambdas capture this and return the fixture's mac and host when called, so a test sets
    // those fields before make().
    DeviceFacts facts{[this] { return mac; }, [this] { return host; }};
    // An empty base means the loopback server under "/api", the prefix every expected path in this
    // file assumes.
    if (base.empty()) base = server.url("/api");
    cloud = std::make_unique<CloudAPI>(http, paths, os, base, facts);
    return *cloud;
  }

  test::TempDir tmp;
  AppPaths paths;
  test::LoopbackServer server;
  // Must stay above http: http holds a reference to *curl, and members are constructed top to
  // bottom.
  std::unique_ptr<HttpClient> curl = make_curl_http_client();
  RecordingHttp http{*curl};
  // Default hardware address and host name; MissingHardwareAddressAndHostName sets both to nullopt
  // to test the fallbacks.
  std::optional<std::uint64_t> mac = 0x001122334455ULL;
  std::optional<std::string> host = "test-host";
  // Declared last, so the client is destroyed before the recorder, curl and the server it talks
  // to.
  std::unique_ptr<CloudAPI> cloud;
};

// ---- what each call sends -----------------------------------------------------------

struct CallCase {
  // Unique case label; it becomes the gtest parameter name, so only letters, digits and
  // underscores are allowed.
  const char* name;
  // Makes exactly one client call. Calls that return something other than Json wrap it, as
  // try_recover_device_id does with its bool.
  std::function<Json(CloudAPI&)> call;
  const char* method;
  const char* path;
  // Fields in order; "$dev" stands for this device's id. GET values are compared as text.
  Json fields;
  // Time-out in seconds that the client must set on the request, checked through RecordingHttp.
  int timeout_sec;
};
// ctest lists each case by its name rather than a byte dump of the struct.
void PrintTo(const CallCase& c, std::ostream* os) {
  *os << c.name;
}

// Builds a fresh record on every call, because save_log writes user_phone and device_id into the
// object it is given.
Json log_record() {
  return Json::parse(R"({"recorded_at": "2026-01-02T10:00:00.000+08:00"})");
}

// One entry per call and argument variant. The variants pin down shaping rules. An empty
// department is left out of the body. A null filter in get_logs is dropped. Numeric limit and page
// travel as text. The caller's filters come first, then user_phone, then device_id unless the
// caller named one. get_user_logs and get_stats skip empty dates. get_timeline keeps its empty
// dates.
const CallCase kCalls[] = {
    {"check_user", [](CloudAPI& c) { return c.check_user("139"); }, "POST", "/user_check.php",
     Json::parse(R"({"phone": "139"})"), 10},
    {"register_user", [](CloudAPI& c) { return c.register_user("139", "张三", "工程师", "研发"); },
     "POST", "/user_register.php",
     Json::parse(R"({"phone": "139", "name": "张三", "position": "工程师", "department": "研发"})"),
     10},
    {"register_user_no_department",
     [](CloudAPI& c) { return c.register_user("139", "张三", "工程师", ""); }, "POST",
     "/user_register.php", Json::parse(R"({"phone": "139", "name": "张三", "position": "工程师"})"),
     10},
    {"check_device", [](CloudAPI& c) { return c.check_device(); }, "POST", "/device_check.php",
     Json::parse(R"({"phone": "13800000000", "device_id": "$dev"})"), 30},
    {"bind_device", [](CloudAPI& c) { return c.bind_device("我的电脑"); }, "POST",
     "/device_bind.php",
     Json::parse(R"({"phone": "13800000000", "device_id": "$dev", "device_name": "我的电脑",
                     "device_type": "Linux", "mac_address": "44:55", "hostname": "test-host"})"),
     10},
    {"save_log",
     [](CloudAPI& c) {
       // save_log takes a non-const reference, so the record needs a named local.
       Json record = log_record();
       return c.save_log(record);
     },
     "POST", "/save_log.php",
     Json::parse(R"({"recorded_at": "2026-01-02T10:00:00.000+08:00", "user_phone": "13800000000",
                     "device_id": "$dev"})"),
     30},
    {"get_logs",
     [](CloudAPI& c) {
       // limit and page are passed as numbers here, while the expected query holds them as "50"
       // and "2".
       return c.get_logs(Json::parse(
           R"({"start_date": "2026-01-01", "end_date": "2026-01-02", "limit": 50, "page": 2})"));
     },
     "GET", "/get_logs.php",
     Json::parse(R"({"start_date": "2026-01-01", "end_date": "2026-01-02", "limit": "50",
                     "page": "2", "user_phone": "13800000000", "device_id": "$dev"})"),
     30},
    {"get_logs_absent_filter",
     [](CloudAPI& c) { return c.get_logs(Json::parse(R"({"start_date": null, "limit": 5})")); },
     "GET", "/get_logs.php",
     Json::parse(R"({"limit": "5", "user_phone": "13800000000", "device_id": "$dev"})"), 30},
    {"get_logs_named_device",
     [](CloudAPI& c) { return c.get_logs(Json::parse(R"({"device_id": "other", "page": 1})")); },
     "GET", "/get_logs.php",
     Json::parse(R"({"device_id": "other", "page": "1", "user_phone": "13800000000"})"), 30},
    {"get_user_logs", [](CloudAPI& c) { return c.get_user_logs("2026-01-01", "2026-01-31"); },
     "GET", "/get_logs.php",
     Json::parse(R"({"user_phone": "13800000000", "limit": "100", "page": "1",
                     "start_date": "2026-01-01", "end_date": "2026-01-31"})"),
     30},
    {"get_user_logs_no_dates", [](CloudAPI& c) { return c.get_user_logs("", "", 20, 3); }, "GET",
     "/get_logs.php", Json::parse(R"({"user_phone": "13800000000", "limit": "20", "page": "3"})"),
     30},
    {"get_stats", [](CloudAPI& c) { return c.get_stats("2026-01-01", "2026-01-02"); }, "GET",
     "/get_stats.php",
     Json::parse(R"({"user_phone": "13800000000", "device_id": "$dev", "start_date": "2026-01-01",
                     "end_date": "2026-01-02"})"),
     30},
    {"get_stats_other_device", [](CloudAPI& c) { return c.get_stats("", "", "dev-2"); }, "GET",
     "/get_stats.php", Json::parse(R"({"user_phone": "13800000000", "device_id": "dev-2"})"), 30},
    {"get_open_api_key", [](CloudAPI& c) { return c.get_open_api_key(false); }, "POST",
     "/open_keys.php",
     Json::parse(R"({"phone": "13800000000", "device_id": "$dev", "action": "get_or_create"})"),
     20},
    {"get_open_api_key_regenerate", [](CloudAPI& c) { return c.get_open_api_key(true); }, "POST",
     "/open_keys.php",
     Json::parse(R"({"phone": "13800000000", "device_id": "$dev", "action": "regenerate"})"), 20},
    {"get_settings", [](CloudAPI& c) { return c.get_settings(); }, "GET",
     "/get_global_settings.php",
     Json::parse(R"({"user_phone": "13800000000", "device_id": "$dev"})"), 30},
    {"try_recover_device_id", [](CloudAPI& c) { return Json(c.try_recover_device_id()); }, "GET",
     "/find_device.php",
     Json::parse(
         R"({"user_phone": "13800000000", "mac_address": "44:55", "hostname": "test-host"})"),
     10},
    {"check_update", [](CloudAPI& c) { return c.check_update("1.2.1"); }, "POST",
     "/check_update.php", Json::parse(R"({"platform": "windows", "current_version": "1.2.1"})"),
     15},
    {"report_device_status",
     [](CloudAPI& c) {
       // The config object is expected back in the body unchanged under local_config.
       return c.report_device_status("1.2.1", Json::parse(R"({"b": 1, "a": 2})"));
     },
     "POST", "/report_device_status.php",
     Json::parse(R"({"phone": "13800000000", "device_id": "$dev", "client_version": "1.2.1",
                     "local_config": {"b": 1, "a": 2}})"),
     15},
    {"save_report",
     [](CloudAPI& c) {
       return c.save_report(
           Json::parse(R"({"report_id": "r1", "title": "日报", "status": "completed"})"));
     },
     "POST", "/save_report.php",
     Json::parse(R"({"user_phone": "13800000000", "report_id": "r1", "title": "日报",
                     "status": "completed"})"),
     30},
    {"get_reports", [](CloudAPI& c) { return c.get_reports(); }, "GET", "/get_reports.php",
     Json::parse(R"({"user_phone": "13800000000", "page": "1", "limit": "50"})"), 30},
    {"get_reports_status", [](CloudAPI& c) { return c.get_reports(2, 10, "completed"); }, "GET",
     "/get_reports.php",
     Json::parse(
         R"({"user_phone": "13800000000", "page": "2", "limit": "10", "status": "completed"})"),
     30},
    {"get_report", [](CloudAPI& c) { return c.get_report("r1"); }, "GET", "/get_report.php",
     Json::parse(R"({"user_phone": "13800000000", "report_id": "r1"})"), 30},
    {"delete_report", [](CloudAPI& c) { return c.delete_report("r1"); }, "POST",
     "/delete_report.php", Json::parse(R"({"user_phone": "13800000000", "report_id": "r1"})"), 30},
    {"save_idle_stats",
     [](CloudAPI& c) {
       // The sessions are expected in the body as a JSON array under sessions_json, not as an
       // encoded string.
       return c.save_idle_stats("2026-01-02", 600, 1,
                                Json::parse(R"([{"start": 1, "end": 601, "duration": 600}])"));
     },
     "POST", "/save_idle_stats.php",
     Json::parse(R"({"user_phone": "13800000000", "device_id": "$dev", "work_date": "2026-01-02",
                     "total_idle_seconds": 600, "idle_session_count": 1,
                     "sessions_json": [{"start": 1, "end": 601, "duration": 600}]})"),
     30},
    {"save_work_summary",
     [](CloudAPI& c) {
       return c.save_work_summary(
           Json::parse(R"({"work_date": "2026-01-02", "summary_text": "s"})"));
     },
     "POST", "/save_work_summary.php",
     Json::parse(R"({"user_phone": "13800000000", "device_id": "$dev", "work_date": "2026-01-02",
                     "summary_text": "s"})"),
     30},
    {"get_work_summary", [](CloudAPI& c) { return c.get_work_summary("2026-01-02"); }, "GET",
     "/get_work_summary.php",
     Json::parse(
         R"({"user_phone": "13800000000", "device_id": "$dev", "work_date": "2026-01-02"})"),
     30},
    {"get_work_summary_no_date", [](CloudAPI& c) { return c.get_work_summary(""); }, "GET",
     "/get_work_summary.php", Json::parse(R"({"user_phone": "13800000000", "device_id": "$dev"})"),
     30},
    {"get_idle_stats", [](CloudAPI& c) { return c.get_idle_stats("2026-01-01", "2026-01-02"); },
     "GET", "/get_idle_stats.php",
     Json::parse(R"({"user_phone": "13800000000", "start_date": "2026-01-01",
                     "end_date": "2026-01-02"})"),
     30},
    {"get_idle_stats_one_device", [](CloudAPI& c) { return c.get_idle_stats("", "", "dev-2"); },
     "GET", "/get_idle_stats.php",
     Json::parse(R"({"user_phone": "13800000000", "device_id": "dev-2"})"), 30},
    {"get_timeline", [](CloudAPI& c) { return c.get_timeline(); }, "GET",
     "/get_employee_timeline.php",
     Json::parse(R"({"user_phone": "13800000000", "start_date": "", "end_date": ""})"), 30},
};

// Joins the fixture with a CallCase parameter for the send checks.
class CloudCalls : public CloudApiTest, public ::testing::WithParamInterface<CallCase> {};

// Checks one call end to end: method, path, body or query, headers and time-out.
TEST_P(CloudCalls, SendsItsFieldsInOrderWithItsTimeout) {
  const CallCase& c = GetParam();
  CloudAPI& api = make();
  Json expected = c.fields;
  // The device id is only known once the client exists, so "$dev" placeholders are replaced after
  // make().
  for (auto& [key, value] : expected.items()) {
    if (value == "$dev") value = api.device_id();
  }
  c.call(api);

  const auto requests = server.requests();
  // Exactly one request must reach the server, ruling out retries or extra calls for these
  // successful replies.
  ASSERT_EQ(requests.size(), 1u);
  const test::RecordedRequest& r = requests[0];
  EXPECT_EQ(r.method, c.method);
  EXPECT_EQ(r.path, std::string("/api") + c.path);
  // A POST must carry the fields as a JSON body with a JSON content type and no query. A GET must
  // carry them as query pairs in order, with an empty body.
  if (std::string(c.method) == "POST") {
    EXPECT_EQ(r.json(), expected);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_TRUE(r.query.empty());
  } else {
    std::vector<std::pair<std::string, std::string>> query;
    for (const auto& [key, value] : expected.items()) {
      // get<std::string> throws on a non-string, so every GET field in kCalls must be written as
      // text even when the client is given a number.
      query.emplace_back(key, value.get<std::string>());
    }
    EXPECT_EQ(r.query, query);
    EXPECT_TRUE(r.body.empty());
  }
  // No call sends an Authorization header; identity travels in the fields alone.
  EXPECT_EQ(r.header("Authorization"), std::nullopt);
  const auto seen = http.seen();
  ASSERT_EQ(seen.size(), 1u);
  // The server cannot see time-outs, so the recorder's copy of the single request is compared with
  // the case's seconds.
  EXPECT_EQ(seen[0].timeout, std::chrono::seconds(c.timeout_sec));
}

// Names each instance after CallCase::name, so names must stay unique within the table.
INSTANTIATE_TEST_SUITE_P(AllCalls, CloudCalls, ::testing::ValuesIn(kCalls),
                         [](const auto& info) { return std::string(info.param.name); });

// Signed out, every call that needs a user must return exactly the "未登录" failure without touching
// the network.
TEST_F(CloudApiTest, SignedOutCallsNeedingAUserSendNothing) {
  CloudAPI& api = make(/*signed_in=*/false);
  EXPECT_FALSE(api.is_logged_in());
  // The calls in this set work without a user. Every other kCalls entry is expected to be refused.
  const std::set<std::string> open = {"check_user", "register_user", "register_user_no_department",
                                      "check_update", "try_recover_device_id"};
  for (const CallCase& c : kCalls) {
    if (open.count(c.name)) continue;
    // Clears the log for each case, so the zero count belongs to that call alone.
    server.clear_requests();
    const Json result = c.call(api);
    EXPECT_EQ(result, Json::parse(R"({"success": false, "message": "未登录"})")) << c.name;
    EXPECT_EQ(server.request_count(), 0u) << c.name;
  }
  // Calls from the open set still reach the server and pass its default success through.
  EXPECT_TRUE(api.check_user("139")["success"].get<bool>());
  EXPECT_TRUE(api.check_update("1.2.1")["success"].get<bool>());
  // Recovery runs without a user too; the phone is then left out of the query.
  server.clear_requests();
  // Without a user, recovery still runs but drops user_phone, so the query holds only mac_address
  // and hostname, in that order.
  api.try_recover_device_id();
  EXPECT_EQ(server.requests()[0].query_names(),
            (std::vector<std::string>{"mac_address", "hostname"}));
}

// save_log adds user_phone and device_id to the caller's object, not just to the request body.
TEST_F(CloudApiTest, SaveLogAddsItsFieldsToTheCallersRecord) {
  CloudAPI& api = make();
  Json record = log_record();
  EXPECT_TRUE(api.save_log(record)["success"].get<bool>());
  EXPECT_EQ(record["user_phone"], kPhone);
  EXPECT_EQ(record["device_id"], api.device_id());

  // An array cannot take named fields. The result is a failure whose message starts "TypeError: ",
  // with no "请求失败: " prefix.
  Json not_a_record = Json::array();
  const Json result = api.save_log(not_a_record);
  EXPECT_FALSE(result["success"].get<bool>());
  EXPECT_TRUE(starts_with(message(result), "TypeError: ")) << message(result);
}

// With both facts missing, the two calls use different fallbacks. bind_device sends a null
// mac_address and "unknown" as hostname. try_recover_device_id sends an empty mac_address and
// "unknown".
TEST_F(CloudApiTest, MissingHardwareAddressAndHostName) {
  mac = std::nullopt;
  host = std::nullopt;
  CloudAPI& api = make();
  api.bind_device("pc");
  api.try_recover_device_id();
  const auto bind = server.requests_to("/api/device_bind.php").at(0).json();
  EXPECT_TRUE(bind["mac_address"].is_null());
  EXPECT_EQ(bind["hostname"], "unknown");
  const auto find = server.requests_to("/api/find_device.php").at(0);
  EXPECT_EQ(find.query_value("mac_address"), "");
  EXPECT_EQ(find.query_value("hostname"), "unknown");
}

// Only MacOS maps to "macos"; both Windows and Other report "windows". make(false) is enough
// because check_update needs no user, and each pass replaces the client.
TEST_F(CloudApiTest, UpdateCheckNamesThePlatform) {
  for (auto [os, platform] : {std::pair{Os::MacOS, "macos"}, std::pair{Os::Windows, "windows"},
                              std::pair{Os::Other, "windows"}}) {
    server.clear_requests();
    make(false, os).check_update("1.2.1");
    EXPECT_EQ(server.requests().at(0).json()["platform"], platform);
  }
}

// ---- reply rules --------------------------------------------------------------------

struct RuleCase {
  // Case label used as the gtest parameter name.
  const char* name;
  // Path under "/api" that the canned reply is routed to.
  const char* path;
  // Canned server reply: status, headers and body, possibly empty, non-JSON or stalled.
  Reply reply;
  // The client call whose reply handling is checked; each call belongs to one of the rule groups
  // below.
  std::function<Json(CloudAPI&)> call;
  // Expected message, or its start when it ends with "*"; empty: the body comes back as is.
  std::string message;
};
// ctest lists each case by its name rather than a byte dump of the struct.
void PrintTo(const RuleCase& c, std::ostream* os) {
  *os << c.name;
}

// check_user and delete_report are the group A calls in kRules.
const auto kCheckUser = [](CloudAPI& c) { return c.check_user(kPhone); };
const auto kCheckUpdate = [](CloudAPI& c) { return c.check_update("1.2.1"); };
// check_update and report_device_status form group B. A null Json config is enough because only
// the reply matters here.
const auto kReportStatus = [](CloudAPI& c) { return c.report_device_status("1.2.1", Json()); };
// get_reports is the only group C call in kRules.
const auto kGetReports = [](CloudAPI& c) { return c.get_reports(); };
// get_logs and get_settings report failures with the bare error text, as group D.
const auto kGetLogs = [](CloudAPI& c) { return c.get_logs(Json::object()); };
const auto kDeleteReport = [](CloudAPI& c) { return c.delete_report("r1"); };
const auto kGetSettings = [](CloudAPI& c) { return c.get_settings(); };
// A failure body with an extra code field. Where a rule passes the body through, the result must
// equal it field for field, including code, showing the reply is returned rather than rebuilt.
const Json kBody = Json::parse(R"({"success": false, "message": "内部错误", "code": 7})");

// Example A_502: a JSON body sent with status 502 still yields only "服务器错误: 502", so the status is
// checked before the body. A_404_empty shows status beats emptiness. A_200_empty shows an empty
// 200 body gets its own message. In groups C and D the status is ignored, so C_500_json returns
// kBody. A_nested_too_deep sends 100000 nested brackets, which must be rejected with a depth
// message rather than parsed.
const RuleCase kRules[] = {
    // A: status first, then an empty body, then the JSON.
    {"A_502", "/user_check.php", Reply::json(kBody, 502), kCheckUser, "服务器错误: 502"},
    {"A_200_empty", "/delete_report.php", Reply::empty(), kDeleteReport, "服务器返回空内容"},
    {"A_404_empty", "/delete_report.php", Reply::empty(404), kDeleteReport, "服务器错误: 404"},
    {"A_not_json", "/user_check.php", Reply::text("<html>oops</html>"), kCheckUser,
     "请求失败: JSONDecodeError: *"},
    {"A_array", "/user_check.php", Reply::json(Json::array({1, 2})), kCheckUser,
     "请求失败: JSONDecodeError: reply is not a JSON object but array"},
    {"A_object", "/user_check.php", Reply::json(kBody), kCheckUser, ""},
    {"A_nested_too_deep", "/user_check.php",
     Reply::text("{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}"), kCheckUser,
     "请求失败: JSONDecodeError: reply nests arrays or objects more than 1000*"},
    // B: status first; any body that is not a JSON object is a failure with the prefix.
    {"B_503", "/check_update.php", Reply::json(kBody, 503), kCheckUpdate, "服务器错误: 503"},
    {"B_200_empty", "/check_update.php", Reply::empty(), kCheckUpdate,
     "检查更新失败: JSONDecodeError: *"},
    {"B_not_json", "/report_device_status.php", Reply::text("busy"), kReportStatus,
     "上报设备状态失败: JSONDecodeError: *"},
    {"B_string", "/check_update.php", Reply::json("ok"), kCheckUpdate,
     "检查更新失败: JSONDecodeError: reply is not a JSON object but string"},
    {"B_object", "/report_device_status.php", Reply::json(kBody), kReportStatus, ""},
    // C: the reply whatever the status; failures with "请求失败: ".
    {"C_500_json", "/get_reports.php", Reply::json(kBody, 500), kGetReports, ""},
    {"C_404_empty", "/get_reports.php", Reply::empty(404), kGetReports,
     "请求失败: JSONDecodeError: *"},
    {"C_not_json", "/get_reports.php", Reply::text("nope", 200), kGetReports,
     "请求失败: JSONDecodeError: *"},
    // D: the reply whatever the status; the failure text alone.
    {"D_500_json", "/get_logs.php", Reply::json(kBody, 500), kGetLogs, ""},
    {"D_200_empty", "/get_logs.php", Reply::empty(), kGetLogs, "JSONDecodeError: *"},
    {"D_null", "/get_logs.php", Reply::json(nullptr), kGetLogs,
     "JSONDecodeError: reply is not a JSON object but null"},
    {"Settings_not_json", "/get_global_settings.php", Reply::text("\xff\xfe"), kGetSettings,
     "JSONDecodeError: *"},
    {"Settings_500_json", "/get_global_settings.php", Reply::json(kBody, 500), kGetSettings, ""},
};

// Joins the fixture with a RuleCase parameter for the reply checks.
class ReplyRules : public CloudApiTest, public ::testing::WithParamInterface<RuleCase> {};

// Routes the case's reply, makes one call and checks the result in one of three ways, picked by
// the message pattern.
TEST_P(ReplyRules, TurnRepliesIntoResults) {
  const RuleCase& c = GetParam();
  server.on(std::string("/api") + c.path, c.reply);
  const Json result = c.call(make());
  // An empty message means the reply body must come back unchanged.
  if (c.message.empty()) {
    EXPECT_EQ(result, kBody);
  } else if (c.message.back() == '*') {
    EXPECT_TRUE(starts_with(message(result), c.message.substr(0, c.message.size() - 1)))
        << message(result);
    EXPECT_GT(message(result).size(), c.message.size()) << "the failure is described";
    EXPECT_EQ(result["success"], false);
    EXPECT_EQ(result.size(), 2u);
  } else {
    // Otherwise the result must be exactly success false plus that message, nothing more.
    EXPECT_EQ(result, Json({{"success", false}, {"message", c.message}}));
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, ReplyRules, ::testing::ValuesIn(kRules),
                         [](const auto& info) { return std::string(info.param.name); });

// Both routes answer only after 20 s, so the 300 ms override must cut the calls short. The 10 s
// bound proves neither call waited for the reply.
TEST_F(CloudApiTest, StalledRepliesHitTheTimeout) {
  server.on("/api/user_check.php", Reply::stall(20s, Reply::json(kBody)));
  server.on("/api/save_log.php", Reply::stall(20s, Reply::json(kBody)));
  CloudAPI& api = make();
  // The override applies to every call of this client and replaces the per-call seconds that
  // kCalls checks.
  api.override_timeouts(300ms);
  const auto start = std::chrono::steady_clock::now();
  const Json a = api.check_user(kPhone);
  Json record = log_record();
  const Json d = api.save_log(record);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // check_user reports a time-out behind "请求失败: ", while save_log reports it bare.
  EXPECT_TRUE(starts_with(message(a), "请求失败: Timeout: ")) << message(a);
  EXPECT_TRUE(starts_with(message(d), "Timeout: ")) << message(d);
  // The recorder shows the override actually reached the request rather than being enforced some
  // other way.
  EXPECT_EQ(http.seen().back().timeout, 300ms);
}

// Nothing accepts connections on this port, so every call fails before any reply. Each call keeps
// the failure prefix it uses for bad replies.
TEST_F(CloudApiTest, RefusedConnections) {
  test::RefusingPort refusing;
  CloudAPI& api = make(true, Os::Other, refusing.base_url() + "/api");
  const Json user = api.check_user(kPhone);
  EXPECT_TRUE(starts_with(message(user), "请求失败: ConnectionError: ")) << message(user);
  // The failure result does not invent an "exists" field.
  EXPECT_FALSE(user.contains("exists"));
  EXPECT_TRUE(starts_with(message(api.check_update("1.2.1")), "检查更新失败: ConnectionError: "));
  EXPECT_TRUE(starts_with(message(api.report_device_status("1", {})), "上报设备状态失败: "));
  EXPECT_TRUE(starts_with(message(api.get_logs(Json::object())), "ConnectionError: "));
  EXPECT_TRUE(starts_with(message(api.get_reports()), "请求失败: ConnectionError: "));
  EXPECT_TRUE(starts_with(message(api.get_settings()), "ConnectionError: "));
  // A connection failure during recovery counts as not found. It does not set a settings error,
  // which stays nullopt.
  EXPECT_FALSE(api.try_recover_device_id());
  EXPECT_EQ(api.last_settings_error(), std::nullopt);
}

// A cookie set by one reply must be sent on later requests, including to other paths, but not on
// the request that received it.
TEST_F(CloudApiTest, CookiesComeBack) {
  server.on("/api/user_check.php", [](const test::RecordedRequest&) {
    Reply r = Reply::json({{"success", true}, {"exists", true}});
    r.headers.emplace_back("Set-Cookie", "PHPSESSID=abc123; Path=/");
    return r;
  });
  CloudAPI& api = make();
  EXPECT_EQ(api.check_user(kPhone)["exists"], true);
  EXPECT_EQ(server.requests().at(0).header("Cookie"), std::nullopt);
  api.get_logs(Json::object());
  Json record = log_record();
  api.save_log(record);
  for (const auto& r : server.requests_to("/api/get_logs.php")) {
    EXPECT_EQ(r.header("Cookie"), "PHPSESSID=abc123");
  }
  EXPECT_EQ(server.requests_to("/api/save_log.php").at(0).header("Cookie"), "PHPSESSID=abc123");
}

// ---- registration ---------------------------------------------------------------------

TEST_F(CloudApiTest, RegistrationSignsInAndStoresTheForm) {
  // A refused registration leaves the user signed out and writes no file. A successful one signs
  // in with the given phone and returns the reply as is.
  CloudAPI& api = make(false);
  server.on("/api/user_register.php", Reply::json({{"success", false}, {"message", "已存在"}}));
  EXPECT_EQ(api.register_user("139", "李四", "经理", "")["message"], "已存在");
  EXPECT_FALSE(api.is_logged_in());
  EXPECT_FALSE(fs::exists(paths.user_config_file));

  const Json ok = Json::parse(R"({"success": true, "user": {"id": 1}})");
  server.on("/api/user_register.php", Reply::json(ok));
  EXPECT_EQ(api.register_user("139", "李四", "经理", ""), ok);
  EXPECT_EQ(api.user_phone(), "139");
  // The stored form uses two-space indentation, keeps field order, and writes an empty department
  // as null.
  EXPECT_EQ(read_text_file(paths.user_config_file),
            "{\n  \"phone\": \"139\",\n  \"name\": \"李四\",\n  \"position\": \"经理\",\n"
            "  \"department\": null\n}");
}

// A directory sits where the user config should go, so writing it must fail.
TEST_F(CloudApiTest, RegistrationReportsAFailedWrite) {
  CloudAPI& api = make(false);
  fs::create_directories(paths.user_config_file);  // cannot be replaced by a file
  const Json result = api.register_user("139", "李四", "经理", "销售");
  EXPECT_EQ(result["success"], false);
  // The write failure surfaces behind "请求失败: ".
  EXPECT_TRUE(starts_with(message(result), "请求失败: ")) << message(result);
  // The failure holds for this run too: nobody is signed in.
  EXPECT_FALSE(api.is_logged_in());
  // save_log refuses with "未登录", confirming no sign-in was kept in memory for this run.
  Json record = Json::object();
  EXPECT_EQ(api.save_log(record)["message"], "未登录");
}

// Only a JSON object whose phone is a non-empty string signs in. A null, missing or empty phone,
// an array or broken JSON all leave the user signed out. Reading never rewrites the file.
TEST_F(CloudApiTest, SignInStateComesFromUserConfig) {
  struct Case {
    const char* file;
    std::optional<std::string> phone;
  };
  for (const Case& c :
       {Case{R"({"phone": "139", "name": null})", "139"}, Case{R"({"name": "x"})", std::nullopt},
        Case{R"({"phone": null})", std::nullopt}, Case{R"({"phone": ""})", std::nullopt},
        Case{"[\"139\"]", std::nullopt}, Case{"{broken", std::nullopt}}) {
    write_text_file(paths.user_config_file, c.file);
    // make(false) does not touch the file, so the client reads exactly the text written above.
    EXPECT_EQ(make(false).user_phone(), c.phone) << c.file;
    EXPECT_EQ(read_text_file(paths.user_config_file), c.file);
  }
}

// ---- settings and device recovery ----------------------------------------------------

class SettingsRecovery : public CloudApiTest {
 protected:
  // The first settings call finds the device unbound; later ones succeed.
  void unbound_then_ok() {
    // Replies with data only when the query's device_id is "recovered-1". Any other id gets the
    // "设备未绑定到该用户" failure with code 403, which starts recovery.
    server.on("/api/get_global_settings.php", [](const test::RecordedRequest& r) {
      if (r.query_value("device_id") == "recovered-1") {
        return Reply::json(Json::parse(R"({"success": true, "data": {"interval_sec": 60}})"));
      }
      return Reply::json(
          Json::parse(R"({"success": false, "message": "设备未绑定到该用户", "code": 403})"));
    });
  }
};

// The device is unbound and recovery finds nothing, so the client must ask for rebinding and keep
// its id in memory and on disk.
TEST_F(SettingsRecovery, UnboundAndNotFoundAsksForRebinding) {
  unbound_then_ok();
  server.on("/api/find_device.php", Reply::json({{"success", false}, {"message", "not found"}}));
  CloudAPI& api = make();
  const std::string before = api.device_id();
  const Json result = api.get_settings();
  // The unbound reply is replaced by NEED_REBIND_MESSAGE, still with code 403, and need_rebind set
  // to true.
  EXPECT_EQ(result, Json::parse(std::string(R"({"success": false, "message": ")") +
                                NEED_REBIND_MESSAGE + R"(", "code": 403, "need_rebind": true})"));
  EXPECT_EQ(api.last_settings_error(), NEED_REBIND);
  EXPECT_EQ(api.device_id(), before);
  EXPECT_EQ(read_text_file(paths.device_id_file), before);

  // A failed first call leaves the outcome of the last fetch as it was.
  server.on("/api/get_global_settings.php", Reply::text("garbage"));
  // A reply that fails to decode leaves last_settings_error as NEED_REBIND.
  EXPECT_TRUE(starts_with(message(api.get_settings()), "JSONDecodeError: "));
  EXPECT_EQ(api.last_settings_error(), NEED_REBIND);

  // Another failure, without "未绑定", clears it and comes back unchanged.
  server.on("/api/get_global_settings.php", Reply::json(kBody));
  // A decodable failure without "未绑定" clears the stored error and is returned as is.
  EXPECT_EQ(api.get_settings(), kBody);
  EXPECT_EQ(api.last_settings_error(), std::nullopt);
}

// When recovery finds an id, the client stores it, writes it to the id file and repeats the
// settings call once with it. The repeat's reply becomes the result.
TEST_F(SettingsRecovery, UnboundButFoundRepeatsWithTheFoundId) {
  unbound_then_ok();
  server.on("/api/find_device.php",
            Reply::json(Json::parse(
                R"({"success": true, "device": {"device_id": "recovered-1", "name": "pc"}})")));
  CloudAPI& api = make();
  const std::string before = api.device_id();
  const Json result = api.get_settings();
  EXPECT_EQ(result, Json::parse(R"({"success": true, "data": {"interval_sec": 60}})"));
  EXPECT_EQ(api.last_settings_error(), std::nullopt);
  EXPECT_EQ(api.device_id(), "recovered-1");
  EXPECT_EQ(read_text_file(paths.device_id_file), "recovered-1");
  // Exactly two settings requests: the first with the old id, the repeat with the recovered one.
  const auto calls = server.requests_to("/api/get_global_settings.php");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].query_value("device_id"), before);
  EXPECT_EQ(calls[1].query_value("device_id"), "recovered-1");
  const auto find = server.requests_to("/api/find_device.php").at(0);
  // The recovery query carries the hardware address and the signed-in phone.
  EXPECT_EQ(find.query_value("mac_address"), "44:55");
  EXPECT_EQ(find.query_value("user_phone"), kPhone);
}

// The first get_settings finds nothing and sets NEED_REBIND. The second finds "recovered-1", but
// the repeat stalls past the 300 ms override. The time-out message is returned, the stored error
// is cleared, and the recovered id is kept anyway.
TEST_F(SettingsRecovery, FailedRepeatAfterRecoveryLeavesNoError) {
  server.on("/api/get_global_settings.php", [](const test::RecordedRequest& r) {
    if (r.query_value("device_id") == "recovered-1") return Reply::stall(20s);
    return Reply::json(Json::parse(R"({"success": false, "message": "未绑定"})"));
  });
  server.on("/api/find_device.php", Reply::json(Json::parse(R"({"success": false})")));
  CloudAPI& api = make();
  api.override_timeouts(300ms);
  api.get_settings();
  ASSERT_EQ(api.last_settings_error(), NEED_REBIND);

  server.on(
      "/api/find_device.php",
      Reply::json(Json::parse(R"({"success": true, "device": {"device_id": "recovered-1"}})")));
  EXPECT_TRUE(starts_with(message(api.get_settings()), "Timeout: "));
  EXPECT_EQ(api.last_settings_error(), std::nullopt);
  EXPECT_EQ(api.device_id(), "recovered-1");
}

// Recovery starts only on a failure whose message is a string containing "未绑定". A success carrying
// that text, a numeric message or no message is each returned unchanged, with no find_device
// request.
TEST_F(SettingsRecovery, OnlyAMessageWithUnboundStartsRecovery) {
  CloudAPI& api = make();
  for (const char* reply : {R"({"success": true, "message": "未绑定", "data": {}})",
                            R"({"success": false, "message": 7})", R"({"success": false})"}) {
    server.on("/api/get_global_settings.php", Reply::json(Json::parse(reply)));
    EXPECT_EQ(api.get_settings(), Json::parse(reply));
  }
  EXPECT_TRUE(server.requests_to("/api/find_device.php").empty());
  EXPECT_EQ(api.last_settings_error(), std::nullopt);
}

// A device counts as found only when the reply decodes to success true with a device object
// holding device_id. The HTTP status is not checked, as status_not_tested shows with 500.
TEST_F(SettingsRecovery, WhatCountsAsAFoundDevice) {
  struct Case {
    const char* name;
    Reply reply;
    bool found;
  };
  const Case cases[] = {
      {"found", Reply::json(Json::parse(R"({"success": true, "device": {"device_id": "d-9"}})")),
       true},
      {"status_not_tested",
       Reply::json(Json::parse(R"({"success": true, "device": {"device_id": "d-9"}})"), 500), true},
      {"not_success",
       Reply::json(Json::parse(R"({"success": false, "device": {"device_id": "d"}})")), false},
      {"empty_device", Reply::json(Json::parse(R"({"success": true, "device": {}})")), false},
      {"no_device_id", Reply::json(Json::parse(R"({"success": true, "device": {"id": 3}})")),
       false},
      {"device_is_text", Reply::json(Json::parse(R"({"success": true, "device": "d-9"})")), false},
      {"not_json", Reply::text("oops"), false},
      {"empty", Reply::empty(), false},
  };
  CloudAPI& api = make();
  const std::string original = api.device_id();
  for (const Case& c : cases) {
    // Resets the id in memory and on disk, so each case starts from the original.
    api.set_device_id(original);
    write_text_file(paths.device_id_file, original);
    server.on("/api/find_device.php", c.reply);
    EXPECT_EQ(api.try_recover_device_id(), c.found) << c.name;
    EXPECT_EQ(api.device_id(), c.found ? "d-9" : original) << c.name;
    EXPECT_EQ(read_text_file(paths.device_id_file), c.found ? "d-9" : original) << c.name;
  }
  // The data folder is made again when it has gone.
  fs::remove_all(paths.data_dir);
  server.on("/api/find_device.php", cases[0].reply);
  EXPECT_TRUE(api.try_recover_device_id());
  EXPECT_EQ(read_text_file(paths.device_id_file), "d-9");
}

// ---- many threads ----------------------------------------------------------------------

TEST_F(CloudApiTest, EightThreadsShareOneClient) {
  // Echoes the requested page as text, so each thread can confirm it received the reply to its own
  // request.
  server.on("/api/get_logs.php", [](const test::RecordedRequest& r) {
    return Reply::json(
        {{"success", true}, {"data", Json::array()}, {"page", r.query_value("page").value_or("")}});
  });
  // Settings always report unbound and recovery always finds "shared". Every get_settings
  // therefore triggers recovery and an id-file write, and these run concurrently with other calls.
  server.on("/api/get_global_settings.php",
            Reply::json(Json::parse(R"({"success": false, "message": "未绑定"})")));
  server.on("/api/find_device.php",
            Reply::json(Json::parse(R"({"success": true, "device": {"device_id": "shared"}})")));
  CloudAPI& api = make();
  // 8 threads of 10 rounds make 80 save_log calls, the count checked after join.
  constexpr int kThreads = 8, kRounds = 10;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        Json record = log_record();
        record["n"] = t * 100 + i;
        Json filters = Json::object();
        // Pages 0–9, 100–109 and so on never overlap between threads, so a swapped reply is
        // caught.
        filters["page"] = t * 100 + i;
        if (api.save_log(record)["success"] != true) ++failures;
        if (api.get_logs(filters)["page"] != std::to_string(t * 100 + i)) ++failures;
        // Rounds 0, 3, 6 and 9 fetch settings: four recoveries per thread.
        if (i % 3 == 0) api.get_settings();
        // Rounds 0 and 5 reset the phone while other threads read it.
        if (i % 5 == 0) api.set_user_phone(std::string(kPhone));
        // The id must never be seen empty, even while recovery replaces it.
        if (api.device_id().empty()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(server.requests_to("/api/save_log.php").size(), size_t{kThreads * kRounds});
  // After every recovery wrote the same value, memory and disk both hold "shared".
  EXPECT_EQ(api.device_id(), "shared");
  EXPECT_EQ(read_text_file(paths.device_id_file), "shared");
}

}  // namespace
}  // namespace kestrel
