// The devcloud service over real HTTP: endpoints, paging and filters, storage, errors.
#include <gtest/gtest.h>
#include "test_paths.h"

#include <set>
#include <thread>

#include "devcloud_fixture.h"
#include "kestrel/util/clock.h"
#include "support/temp_dir.h"

namespace devcloud::test {
namespace {

Json log_record(const std::string& recorded_at, const std::string& device = kDevice,
                const Json& usage = nullptr) {
  Json record{{"recorded_at", recorded_at},
              {"prompt", "描述屏幕"},
              {"model", "doubao-seed-2-0-mini-260215"},
              {"api_http_status", 200},
              {"analysis", "在写代码 " + recorded_at},
              {"api_error", nullptr},
              {"raw_response", usage.is_null() ? Json() : Json{{"usage", usage}}},
              {"capture_trigger", "schedule"},
              {"user_phone", kPhone},
              {"device_id", device}};
  return record;
}

TEST_F(DevcloudTest, ServersRunSideBySideOnTheirOwnPortsAndStop) {
  start();
  Server other(ServerOptions{});
  other.start();
  EXPECT_NE(server_->port(), other.port());
  EXPECT_EQ(server_->base_url(), "http://127.0.0.1:" + std::to_string(server_->port()));
  EXPECT_EQ(server_->api_base(), server_->base_url() + "/api");
  EXPECT_EQ(server_->model_endpoint(), server_->base_url() + "/api/v3/responses");
  // Each has its own storage: the seeded user exists only in the first.
  EXPECT_EQ(post("user_check.php", {{"phone", kPhone}})["exists"], true);
  kestrel::HttpRequest req{
      "POST", other.api_base() + "/user_check.php", {}, {}, "{\"phone\":\"13900000001\"}"};
  {
    // Its own client, closed before the stop: a kept-alive idle connection would hold
    // the stop for the server's keep-alive time-out.
    auto client = kestrel::make_curl_http_client();
    auto res = client->send(req);
    EXPECT_EQ(kestrel::parse_json(res.body).value()["exists"], false);
  }
  other.stop();
  other.stop();
  EXPECT_FALSE(http_->send(req).ok);
}

TEST_F(DevcloudTest, AccountDeviceAndSettingsFlow) {
  start();
  struct Step {
    const char* method;
    const char* endpoint;
    Json fields;
    Json expected;
  };
  const std::string fresh = "13700000002";
  const Step steps[] = {
      {"POST", "user_check.php", {{"phone", fresh}}, {{"success", true}, {"exists", false}}},
      {"POST",
       "user_register.php",
       {{"phone", fresh}, {"name", "李四"}, {"position", "产品经理"}},
       {{"success", true}, {"user", {{"department", nullptr}}}}},
      {"POST",
       "user_register.php",
       {{"phone", fresh}, {"name", "李四"}, {"position", "产品经理"}},
       {{"success", false}}},
      {"POST",
       "user_check.php",
       {{"phone", fresh}},
       {{"exists", true},
        {"user", {{"phone", fresh}, {"name", "李四"}, {"position", "产品经理"}}}}},
      {"POST", "device_check.php", {{"phone", fresh}, {"device_id", "pc-1"}}, {{"bound", false}}},
      {"GET",
       "get_global_settings.php",
       {{"user_phone", fresh}, {"device_id", "pc-1"}},
       {{"success", false}}},
      {"POST",
       "device_bind.php",
       {{"phone", fresh},
        {"device_id", "pc-1"},
        {"device_name", "笔记本"},
        {"device_type", "macOS"},
        {"mac_address", nullptr},
        {"hostname", "mbp"}},
       {{"success", true}, {"device", {{"device_id", "pc-1"}, {"mac_address", ""}}}}},
      {"POST", "device_check.php", {{"phone", fresh}, {"device_id", "pc-1"}}, {{"bound", true}}},
      {"GET",
       "get_global_settings.php",
       {{"user_phone", fresh}, {"device_id", "pc-1"}},
       {{"success", true}, {"data", {{"interval_sec", 120}, {"ark_api_key", kModelKey}}}}},
      // Bound with a null address, found again with the empty text.
      {"GET",
       "find_device.php",
       {{"user_phone", fresh}, {"mac_address", ""}, {"hostname", "mbp"}},
       {{"success", true}, {"device", {{"device_id", "pc-1"}}}}},
      {"GET",
       "find_device.php",
       {{"user_phone", fresh}, {"mac_address", ""}, {"hostname", "other"}},
       {{"success", false}, {"device", nullptr}}},
      // Another user's computer is not found for this one.
      {"GET",
       "find_device.php",
       {{"user_phone", fresh}, {"mac_address", "44:55"}, {"hostname", "office-pc"}},
       {{"success", false}}},
      {"GET",
       "find_device.php",
       {{"user_phone", kPhone}, {"mac_address", "44:55"}, {"hostname", "office-pc"}},
       {{"success", true}, {"device", {{"device_id", kDevice}}}}},
      {"POST",
       "device_bind.php",
       {{"phone", "10000000000"}, {"device_id", "x"}, {"hostname", "h"}},
       {{"success", false}}},
  };
  for (const auto& s : steps) {
    Json reply;
    if (std::string(s.method) == "POST") {
      reply = post(s.endpoint, s.fields);
    } else {
      kestrel::QueryParams query;
      for (const auto& [k, v] : s.fields.items()) query.push_back({k, v.get<std::string>()});
      reply = get(s.endpoint, query);
    }
    EXPECT_TRUE(has_members(reply, s.expected)) << s.endpoint << " " << s.fields.dump();
    ASSERT_TRUE(reply["message"].is_string()) << reply.dump();
  }
  Json unbound =
      get("get_global_settings.php", {{"user_phone", fresh}, {"device_id", "somewhere-else"}});
  EXPECT_NE(unbound["message"].get<std::string>().find("未绑定"), std::string::npos);
}

TEST_F(DevcloudTest, SettingsMergeEverybodyThenUserThenDevice) {
  Json seed = small_seed();
  seed["settings"]["custom_flag"] = "kept";
  seed["user_settings"] = {{kPhone, {{"interval_sec", 60}, {"report_system_prompt", "写周报"}}}};
  seed["device_settings"] = {{kDevice, {{"interval_sec", 30}}}};
  ServerOptions options;
  options.seed = parse_seed(seed, {});
  start(std::move(options));
  Json data =
      get("get_global_settings.php", {{"user_phone", kPhone}, {"device_id", kDevice}})["data"];
  EXPECT_EQ(data["interval_sec"], 30);
  EXPECT_EQ(data["report_system_prompt"], "写周报");
  EXPECT_EQ(data["custom_flag"], "kept");
  std::vector<std::string> keys;
  for (const auto& [k, v] : data.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"interval_sec", "mouse_idle_cycles", "analysis_prompt",
                                            "ark_model", "ark_api_key", "report_system_prompt",
                                            "custom_flag"}));
}

TEST_F(DevcloudTest, LogsArePagedNewestFirstAndFilteredByWholeDaysAndDevice) {
  start();
  // 250 records over three days and two devices, saved out of time order.
  std::vector<std::string> stamps;
  for (int i = 0; i < 250; ++i) {
    int day = 10 + i % 3;
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "2026-03-%02dT%02d:%02d:%02d.000+08:00", day, i % 24,
                  (i * 7) % 60, i % 60);
    std::string device = i % 5 == 0 ? "device-bbbb" : kDevice;
    Json saved = post("save_log.php", log_record(stamp, device));
    ASSERT_EQ(saved["success"], true) << saved.dump();
  }
  // Whole days at both ends: 11th and 12th.
  std::set<long long> seen;
  std::string previous = "9999";
  long long pages = 0;
  for (int page = 1; page <= 3; ++page) {
    Json reply = get("get_logs.php", {{"start_date", "2026-03-11"},
                                      {"end_date", "2026-03-12"},
                                      {"limit", "70"},
                                      {"page", std::to_string(page)},
                                      {"user_phone", kPhone}});
    pages = reply["pages"];
    for (const auto& row : reply["data"]) {
      EXPECT_TRUE(seen.insert(row["id"].get<long long>()).second) << "repeated " << row["id"];
      std::string at = row["recorded_at"];
      EXPECT_LE(at, previous) << "not newest first";
      previous = at;
      EXPECT_TRUE(at.starts_with("2026-03-11") || at.starts_with("2026-03-12")) << at;
      EXPECT_EQ(row["analysis"], "在写代码 " + at);
    }
  }
  EXPECT_EQ(seen.size(), 166u);  // days 11 and 12 hold 83 records each
  EXPECT_EQ(pages, 3);
  Json past_end = get("get_logs.php", {{"page", "4"},
                                       {"limit", "70"},
                                       {"start_date", "2026-03-11"},
                                       {"end_date", "2026-03-12"},
                                       {"user_phone", kPhone}});
  EXPECT_TRUE(past_end["data"].empty());

  struct Filter {
    kestrel::QueryParams query;
    long long total;
  } filters[] = {
      {{{"user_phone", kPhone}}, 250},
      {{{"user_phone", kPhone}, {"device_id", "device-bbbb"}}, 50},
      {{{"user_phone", kPhone},
        {"device_id", kDevice},
        {"start_date", "2026-03-10"},
        {"end_date", "2026-03-10"}},
       67},
      {{{"user_phone", kPhone}, {"start_date", "2026-03-12"}}, 83},
      {{{"user_phone", kPhone}, {"end_date", "2026-03-09"}}, 0},
      {{{"user_phone", kPhone}, {"start_date", ""}, {"end_date", ""}}, 250},
  };
  for (const auto& f : filters) {
    Json reply = get("get_logs.php", f.query);
    EXPECT_EQ(reply["total"], f.total) << kestrel::build_url("", f.query);
    EXPECT_EQ(reply["pages"], std::max(1LL, (f.total + 99) / 100));
  }
  Json other_user = get("get_logs.php", {{"user_phone", "10000000000"}});
  EXPECT_EQ(other_user["success"], false);
}

TEST_F(DevcloudTest, ImportStoresAllRecordsOrNone) {
  start();
  Json no_device = log_record("2026-03-01T08:00:00+08:00");
  no_device.erase("device_id");
  Json stranger = log_record("2026-03-01T08:00:00+08:00");
  stranger["user_phone"] = "10000000000";
  for (const Json& bad : {no_device, stranger}) {
    Json batch = Json::array({log_record("2026-03-01T07:00:00+08:00"), bad});
    EXPECT_THROW(server_->service().import_logs(batch), BadRequest) << bad.dump();
  }
  EXPECT_EQ(get("get_logs.php", {{"user_phone", kPhone}})["total"], 0);
  auto ids = server_->service().import_logs(Json::array(
      {log_record("2026-03-01T07:00:00+08:00"), log_record("2026-03-01T09:00:00+08:00")}));
  ASSERT_EQ(ids.size(), 2u);
  Json rows = get("get_logs.php", {{"user_phone", kPhone}})["data"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["id"], ids[1]);  // newest first
}

TEST_F(DevcloudTest, RecordsWithoutALocalDateAreFiledUnderTheirArrival) {
  kestrel::FakeClock clock;
  clock.set_now(std::chrono::system_clock::from_time_t(1773900000));  // 2026-03-19 14:00 +08
  ServerOptions options;
  options.clock = &clock;
  start(std::move(options));
  post("save_log.php", log_record("2026-03-18T23:59:59Z"));
  post("save_log.php", log_record("not a time"));
  Json no_stamp = log_record("x");
  no_stamp.erase("recorded_at");
  post("save_log.php", no_stamp);
  auto count = [&](const char* day) {
    return get("get_logs.php",
               {{"user_phone", kPhone}, {"start_date", day}, {"end_date", day}})["total"]
        .get<long long>();
  };
  EXPECT_EQ(count("2026-03-18"), 1);  // the date as written, no zone conversion
  EXPECT_EQ(count("2026-03-19"), 2);
  Json timeline = get("get_employee_timeline.php",
                      {{"user_phone", kPhone}, {"start_date", "2026-03-19"}, {"end_date", ""}});
  EXPECT_EQ(timeline["data"]["hours"][14]["count"], 2);
  stop_server();
}

TEST_F(DevcloudTest, StatsAddUpTheUsageOfStoredResponses) {
  start();
  struct Case {
    Json usage;
    const char* device;
  } cases[] = {
      {{{"input_tokens", 3}, {"output_tokens", 4}}, kDevice},  // total 7
      {{{"input_tokens", 10}, {"output_tokens", 20}, {"total_tokens", 31}}, kDevice},
      {{{"input_tokens", 5}, {"total_tokens", "abc"}}, kDevice},  // counted, no total
      {{{"total_tokens", "12"}}, "device-bbbb"},
      {nullptr, kDevice},  // no usage: not counted
  };
  for (const auto& c : cases)
    post("save_log.php", log_record("2026-04-01T09:00:00+08:00", c.device, c.usage));
  Json all = get("get_stats.php", {{"user_phone", kPhone}});
  EXPECT_TRUE(has_members(all["data"], {{"total_tokens", 7 + 31 + 12},
                                        {"total_input_tokens", 18},
                                        {"total_output_tokens", 24},
                                        {"usage_log_count", 4}}))
      << all.dump();
  Json one = get("get_stats.php", {{"user_phone", kPhone}, {"device_id", "device-bbbb"}});
  EXPECT_EQ(one["data"]["total_tokens"], 12);
  Json none =
      get("get_stats.php",
          {{"user_phone", kPhone}, {"start_date", "2026-04-02"}, {"end_date", "2026-04-30"}});
  EXPECT_EQ(none["data"]["usage_log_count"], 0);
}

TEST_F(DevcloudTest, TimelineCountsRecordsPerHourOverTheRange) {
  start();
  for (const char* at :
       {"2026-05-01T09:05:00+08:00", "2026-05-01T09:55:00+08:00", "2026-05-02T17:00:00+08:00",
        "2026-05-02 09:30:00", "2026-05-03T09:00:00+08:00"}) {
    post("save_log.php", log_record(at));
  }
  Json data = get(
      "get_employee_timeline.php",
      {{"user_phone", kPhone}, {"start_date", "2026-05-01"}, {"end_date", "2026-05-02"}})["data"];
  EXPECT_EQ(data["total"], 4);
  ASSERT_EQ(data["hours"].size(), 24u);
  EXPECT_EQ(data["hours"][9], Json({{"hour", 9}, {"count", 3}}));
  EXPECT_EQ(data["hours"][17]["count"], 1);
  ASSERT_EQ(data["days"].size(), 2u);
  EXPECT_EQ(data["days"][0]["date"], "2026-05-01");
  EXPECT_EQ(data["days"][1]["total"], 2);
  EXPECT_EQ(data["days"][1]["hours"][9], 1);
}

TEST_F(DevcloudTest, ReportsAreUpsertedListedFilteredAndDeleted) {
  start();
  auto report = [](const std::string& id, const std::string& status, const std::string& created) {
    return Json{{"user_phone", kPhone},
                {"status", status},
                {"report_type", "daily"},
                {"title", "日报 " + id},
                {"start_date", "2026-06-01"},
                {"end_date", "2026-06-01"},
                {"created_at", created},
                {"completed_at", nullptr},
                {"content", nullptr},
                {"error", nullptr},
                {"logs_count", 0},
                {"token_used", 0},
                {"model", "doubao-seed-2-0-pro-260215"},
                {"device_id", kDevice},
                {"report_id", id}};
  };
  post("save_report.php", report("r1", "pending", "2026-06-01T10:00:00.000+08:00"));
  post("save_report.php", report("r2", "pending", "2026-06-02T10:00:00.000+08:00"));
  post("save_report.php", report("r3", "failed", "2026-06-03T10:00:00.000+08:00"));
  Json done = report("r1", "completed", "2026-06-01T10:00:00.000+08:00");
  done["content"] = "# 日报\n内容";
  done["logs_count"] = 12;
  post("save_report.php", done);

  Json list = get("get_reports.php", {{"user_phone", kPhone}, {"page", "1"}, {"limit", "2"}});
  EXPECT_TRUE(has_members(
      list, {{"success", true}, {"total", 3}, {"page", 1}, {"limit", 2}, {"pages", 2}}));
  ASSERT_EQ(list["data"].size(), 2u);
  EXPECT_EQ(list["data"][0]["id"], "r3");  // newest first
  Json rest = get("get_reports.php", {{"user_phone", kPhone}, {"page", "2"}, {"limit", "2"}});
  ASSERT_EQ(rest["data"].size(), 1u);
  EXPECT_EQ(rest["data"][0]["id"], "r1");
  EXPECT_EQ(rest["data"][0]["status"], "completed");  // the last save won, in place

  Json completed = get("get_reports.php", {{"user_phone", kPhone}, {"status", "completed"}});
  EXPECT_EQ(completed["total"], 1);

  Json one = get("get_report.php", {{"user_phone", kPhone}, {"report_id", "r1"}});
  EXPECT_TRUE(
      has_members(one["report"], {{"id", "r1"}, {"content", "# 日报\n内容"}, {"logs_count", 12}}));
  EXPECT_FALSE(one["report"].contains("report_id"));
  EXPECT_FALSE(one["report"].contains("user_phone"));

  EXPECT_EQ(post("delete_report.php", {{"user_phone", kPhone}, {"report_id", "r1"}})["success"],
            true);
  EXPECT_EQ(post("delete_report.php", {{"user_phone", kPhone}, {"report_id", "r1"}})["success"],
            false);
  EXPECT_EQ(get("get_report.php", {{"user_phone", kPhone}, {"report_id", "r1"}})["success"], false);
  EXPECT_EQ(get("get_reports.php", {{"user_phone", kPhone}})["total"], 2);
}

TEST_F(DevcloudTest, IdleStatsKeepTheDaysLatestFiguresAndSumARange) {
  start();
  auto save = [&](const std::string& device, const std::string& date, long long seconds,
                  long long count) {
    Json sessions = Json::array();
    for (long long i = 0; i < count; ++i) {
      sessions.push_back({{"start", 1000 * i}, {"end", 1000 * i + 60}, {"duration", 60}});
    }
    return post("save_idle_stats.php", {{"user_phone", kPhone},
                                        {"device_id", device},
                                        {"work_date", date},
                                        {"total_idle_seconds", seconds},
                                        {"idle_session_count", count},
                                        {"sessions_json", sessions}});
  };
  EXPECT_EQ(save(kDevice, "2026-07-01", 120, 2)["success"], true);
  save(kDevice, "2026-07-01", 300, 3);  // the day so far, replacing the earlier upload
  save("device-bbbb", "2026-07-01", 50, 1);
  save(kDevice, "2026-07-02", 1000, 4);

  Json all = get("get_idle_stats.php", {{"user_phone", kPhone}});
  EXPECT_TRUE(has_members(all["data"], {{"total_idle_seconds", 1350}, {"total_idle_sessions", 8}}));
  ASSERT_EQ(all["data"]["records"].size(), 3u);
  EXPECT_EQ(all["data"]["records"][0]["sessions"].size(), 3u);

  Json day = get("get_idle_stats.php", {{"user_phone", kPhone},
                                        {"start_date", "2026-07-01"},
                                        {"end_date", "2026-07-01"},
                                        {"device_id", kDevice}});
  EXPECT_TRUE(has_members(day["data"], {{"total_idle_seconds", 300}, {"total_idle_sessions", 3}}));
}

TEST_F(DevcloudTest, WorkSummaryGivesTheNewestOfTheDateInLocalTime) {
  kestrel::FakeClock clock;
  clock.set_now(std::chrono::system_clock::from_time_t(1786413600));  // 2026-08-11 10:00 +08
  ServerOptions options;
  options.clock = &clock;
  start(std::move(options));
  auto save = [&](const std::string& text, const std::string& device) {
    return post("save_work_summary.php", {{"user_phone", kPhone},
                                          {"device_id", device},
                                          {"work_date", "2026-08-11"},
                                          {"summary_text", text},
                                          {"model", "doubao-seed-2-0-mini-260215"},
                                          {"logs_count", 5},
                                          {"token_used", 0},
                                          {"api_http_status", 200},
                                          {"raw_response", {{"id", "resp"}}}});
  };
  Json first = save("上午在写代码", kDevice);
  EXPECT_EQ(first["generated_at"], "2026-08-11 10:00:00");
  clock.advance(std::chrono::minutes(61));
  save("上午写代码，中午开会", kDevice);
  clock.advance(std::chrono::minutes(5));
  save("另一台电脑", "device-bbbb");

  Json newest = get("get_work_summary.php",
                    {{"user_phone", kPhone}, {"device_id", kDevice}, {"work_date", "2026-08-11"}});
  EXPECT_TRUE(has_members(newest["data"], {{"summary_text", "上午写代码，中午开会"},
                                           {"generated_at", "2026-08-11 11:01:00"},
                                           {"device_id", kDevice},
                                           {"raw_response", {{"id", "resp"}}}}))
      << newest.dump();
  // No date: today on the service's clock.
  Json today = get("get_work_summary.php", {{"user_phone", kPhone}, {"device_id", kDevice}});
  EXPECT_EQ(today["data"]["summary_text"], "上午写代码，中午开会");
  Json other_day =
      get("get_work_summary.php",
          {{"user_phone", kPhone}, {"device_id", kDevice}, {"work_date", "2026-08-12"}});
  EXPECT_EQ(other_day["success"], true);
  EXPECT_TRUE(other_day["data"].is_null());
  stop_server();
}

TEST_F(DevcloudTest, UpdatesAreAnnouncedPerPlatformAndServedWithTheirHash) {
  kestrel::test::TempDir dir;
  kestrel::write_text_file(dir / "setup.exe", std::string("MZ\0\x01 binary", 11));
  Json seed = small_seed();
  seed["updates"] = Json::parse(R"([
    {"platform": "windows", "version": "1.2.2", "content": "old"},
    {"platform": "windows", "version": "1.10.0", "file": "setup.exe", "release_notes": "修复"},
    {"platform": "macos", "version": "1.3.0", "update_type": "force", "content": "mac"},
    {"platform": "linux", "version": "1.2.5", "content": "deb"}
  ])");
  ServerOptions options;
  options.seed = parse_seed(seed, dir.path());
  start(std::move(options));
  struct Case {
    const char* platform;
    const char* current;
    const char* offered;  // nullptr: no update
  } cases[] = {
      {"windows", "1.2.1", "1.10.0"}, {"windows", "1.9.9", "1.10.0"},
      {"windows", "1.10.0", nullptr}, {"windows", "2.0", nullptr},
      {"macos", "1.2.1", "1.3.0"},    {"linux", "1.0.0", "1.2.5"},
      {"linux", "1.2.5", nullptr},    {"freebsd", "1.0.0", nullptr},
  };
  for (const auto& c : cases) {
    Json reply =
        post("check_update.php", {{"platform", c.platform}, {"current_version", c.current}});
    EXPECT_EQ(reply["success"], true);
    EXPECT_EQ(reply["has_update"], c.offered != nullptr) << c.platform << " " << c.current;
    if (c.offered) {
      EXPECT_EQ(reply["update"]["version"], c.offered);
    }
  }
  Json update =
      post("check_update.php", {{"platform", "windows"}, {"current_version", "1.2.1"}})["update"];
  std::vector<std::string> keys;
  for (const auto& [k, v] : update.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "update_type", "download_url", "file_size",
                                            "file_hash", "release_notes"}));
  kestrel::HttpRequest req;
  req.url = update["download_url"];
  auto res = http_->send(req);
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.body, std::string("MZ\0\x01 binary", 11));
  EXPECT_EQ(update["file_size"], 11);
  EXPECT_EQ(update["file_hash"], sha256_hex(res.body));
  EXPECT_EQ(send("GET", "/downloads/nothing.exe", "").status, 404);
}

TEST_F(DevcloudTest, OpenKeyStaysUntilRegenerated) {
  start();
  auto call = [&](const char* action) {
    return post("open_keys.php", {{"phone", kPhone}, {"device_id", kDevice}, {"action", action}});
  };
  Json first = call("get_or_create");
  ASSERT_EQ(first["success"], true);
  std::string key = first["api_key"];
  EXPECT_EQ(key.size(), 3u + 32u);
  EXPECT_EQ(call("get_or_create")["api_key"], key);
  std::string renewed = call("regenerate")["api_key"];
  EXPECT_NE(renewed, key);
  EXPECT_EQ(call("get_or_create")["api_key"], renewed);
}

TEST_F(DevcloudTest, DeviceStatusReportIsStored) {
  start();
  Json config{{"interval_sec", 120}, {"ark_model", "m"}};
  Json reply = post("report_device_status.php", {{"phone", kPhone},
                                                 {"device_id", kDevice},
                                                 {"client_version", "1.2.1"},
                                                 {"local_config", config}});
  EXPECT_EQ(reply["success"], true);
  server_->service().database().locked([&](Database& db) {
    auto st = db.prepare("SELECT client_version, local_config FROM device_status");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), "1.2.1");
    EXPECT_EQ(kestrel::parse_json(st.text(1)).value(), config);
  });
}

TEST_F(DevcloudTest, BadRequestsAnswerJsonErrorsAndLeaveTheDataAlone) {
  ServerOptions options;
  options.max_body_bytes = 64 * 1024;
  start(std::move(options));
  for (int i = 0; i < 3; ++i)
    post("save_log.php", log_record("2026-09-01T10:00:0" + std::to_string(i) + "+08:00"));
  Json before = get("get_logs.php", {{"user_phone", kPhone}});

  std::string huge(100 * 1024, 'x');
  Json huge_record = log_record("2026-09-01T11:00:00+08:00");
  huge_record["analysis"] = huge;
  struct Case {
    const char* method;
    const char* path;
    std::string body;
    kestrel::QueryParams query;
    long status;
    const char* message_part;
  } cases[] = {
      {"POST", "/api/save_log.php", "{\"user_phone\": ", {}, 400, "JSON"},
      {"POST", "/api/save_log.php", "[1, 2]", {}, 400, "JSON 对象"},
      {"POST", "/api/save_log.php", "", {}, 400, "JSON"},
      {"POST", "/api/save_log.php", R"({"device_id": "d"})", {}, 400, "user_phone"},
      {"POST",
       "/api/save_log.php",
       R"({"user_phone": 139, "device_id": "d"})",
       {},
       400,
       "user_phone"},
      {"POST",
       "/api/save_log.php",
       R"({"user_phone": "13900000001", "device_id": "d", "recorded_at": 5})",
       {},
       400,
       "recorded_at"},
      {"POST", "/api/save_log.php", kestrel::dump_compact(huge_record), {}, 413, "过大"},
      {"POST", "/api/user_register.php", R"({"phone": "1", "name": "  "})", {}, 400, "name"},
      {"POST",
       "/api/save_idle_stats.php",
       R"({"user_phone": "13900000001", "device_id": "d", "work_date": "2026-02-30", "total_idle_seconds": 1, "idle_session_count": 1})",
       {},
       400,
       "work_date"},
      {"POST",
       "/api/save_idle_stats.php",
       R"({"user_phone": "13900000001", "device_id": "d", "work_date": "2026-02-03", "total_idle_seconds": -1, "idle_session_count": 1})",
       {},
       400,
       "total_idle_seconds"},
      {"POST",
       "/api/save_idle_stats.php",
       R"({"user_phone": "13900000001", "device_id": "d", "work_date": "2026-02-03", "total_idle_seconds": 1, "idle_session_count": 1, "sessions_json": {"start": 1}})",
       {},
       400,
       "sessions_json"},
      {"POST",
       "/api/report_device_status.php",
       R"({"phone": "13900000001", "device_id": "d", "client_version": "1", "local_config": [1]})",
       {},
       400,
       "local_config"},
      {"POST",
       "/api/open_keys.php",
       R"({"phone": "13900000001", "device_id": "d", "action": "delete"})",
       {},
       400,
       "action"},
      {"GET", "/api/get_logs.php", "", {{"user_phone", kPhone}, {"limit", "abc"}}, 400, "limit"},
      {"GET", "/api/get_logs.php", "", {{"user_phone", kPhone}, {"limit", "0"}}, 400, "limit"},
      {"GET", "/api/get_logs.php", "", {{"user_phone", kPhone}, {"limit", "10001"}}, 400, "limit"},
      {"GET", "/api/get_logs.php", "", {{"user_phone", kPhone}, {"page", "-1"}}, 400, "page"},
      {"GET",
       "/api/get_logs.php",
       "",
       {{"user_phone", kPhone}, {"start_date", "2026/09/01"}},
       400,
       "start_date"},
      {"GET", "/api/get_logs.php", "", {}, 400, "user_phone"},
      {"GET", "/api/save_log.php", "", {{"user_phone", kPhone}}, 405, "POST"},
      {"POST", "/api/get_logs.php", "{}", {}, 405, "GET"},
      {"GET", "/api/no_such_thing.php", "", {}, 404, "no_such_thing"},
      {"GET", "/index.html", "", {}, 404, "/index.html"},
  };
  for (const auto& c : cases) {
    Reply r = send(c.method, c.path, c.body, c.query);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body.substr(0, 80) << " " << r.error;
    EXPECT_EQ(r.body["success"], false) << c.path << " " << c.body.substr(0, 80);
    ASSERT_TRUE(r.body["message"].is_string()) << c.path << " " << r.body.dump();
    EXPECT_NE(r.body["message"].get<std::string>().find(c.message_part), std::string::npos)
        << r.body["message"] << " should mention " << c.message_part;
  }
  EXPECT_EQ(get("get_logs.php", {{"user_phone", kPhone}}), before);
  EXPECT_EQ(get("get_idle_stats.php", {{"user_phone", kPhone}})["data"]["records"].size(), 0u);
}

TEST_F(DevcloudTest, ConcurrentSavesKeepEveryRecordOnce) {
  start();
  constexpr int kThreads = 6, kEach = 40;
  std::vector<std::thread> threads;
  std::vector<std::vector<long long>> ids(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        kestrel::HttpRequest req{"POST",
                                 server_->api_base() + "/save_log.php",
                                 {},
                                 {{"Content-Type", "application/json"}},
                                 kestrel::dump_compact(log_record("2026-10-01T08:00:00+08:00"))};
        auto res = http_->send(req);
        auto body = kestrel::parse_json(res.body);
        if (body && (*body)["success"] == true) ids[t].push_back((*body)["id"]);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<long long> unique;
  for (const auto& list : ids) unique.insert(list.begin(), list.end());
  EXPECT_EQ(unique.size(), size_t{kThreads * kEach});
  EXPECT_EQ(get("get_logs.php", {{"user_phone", kPhone}})["total"], kThreads * kEach);
}

TEST_F(DevcloudTest, FileDatabaseKeepsDataAcrossRestartsWithoutDuplicatingTheSeed) {
  kestrel::test::TempDir dir;
  auto options_for = [&] {
    ServerOptions options;
    options.db_path = (dir / "cloud.db").string();
    return options;
  };
  start(options_for());
  post("user_register.php", {{"phone", "13600000003"}, {"name", "王五"}, {"position", "测试"}});
  post("save_log.php", log_record("2026-11-01T10:00:00+08:00"));
  http_.reset();
  server_.reset();

  start(options_for());
  EXPECT_EQ(post("user_check.php", {{"phone", "13600000003"}})["exists"], true);
  EXPECT_EQ(get("get_logs.php", {{"user_phone", kPhone}})["total"], 1);
  EXPECT_EQ(post("device_check.php", {{"phone", kPhone}, {"device_id", kDevice}})["bound"], true);
  server_->service().database().locked([](Database& db) {
    auto st = db.prepare("SELECT COUNT(*) FROM users");
    st.step();
    EXPECT_EQ(st.integer(0), 2);
  });
}

TEST(DevcloudSeed, BrokenSeedsAreRefusedWithTheReason) {
  struct Case {
    const char* json;
    const char* reason;
  } cases[] = {
      {"[]", "object"},
      {R"({"users": {}})", "users"},
      {R"({"users": [{"name": "x"}]})", "users[0]"},
      {R"({"devices": [{"phone": "1"}]})", "device_id"},
      {R"({"settings": []})", "settings"},
      {R"({"user_settings": {"1": 5}})", "user_settings.1"},
      {R"({"model_keys": [""]})", "model_keys[0]"},
      {R"({"updates": [{"platform": "freebsd", "version": "1", "content": ""}]})", "platform"},
      {R"({"updates": [{"platform": "windows", "version": "1"}]})", "content"},
      {R"({"updates": [{"platform": "windows", "version": "1", "content": "", "file_name": "../x"}]})",
       "file_name"},
      {R"({"updates": [{"platform": "windows", "version": "1", "file": "missing.bin"}]})",
       "missing.bin"},
  };
  for (const auto& c : cases) {
    try {
      parse_seed(Json::parse(c.json), "/nonexistent");
      ADD_FAILURE() << c.json << " was accepted";
    } catch (const SeedError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
  // A device whose user is unknown is refused when the seed is applied.
  ServerOptions options;
  options.seed = parse_seed(Json::parse(R"({"devices": [{"phone": "1", "device_id": "d"}]})"), {});
  EXPECT_THROW(Server server(std::move(options)), SeedError);
}

TEST(DevcloudSeed, CommittedSeedLoadsAndItsKeyIsAccepted) {
  Seed seed =
      load_seed_file(std::filesystem::path(KESTREL_SOURCE_ROOT) / "tools/devcloud/seed.json");
  ServerOptions options;
  options.seed = seed;
  Server server(std::move(options));
  auto keys = server.service().accepted_model_keys();
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.front(), seed.settings["ark_api_key"]);
  EXPECT_FALSE(seed.updates.empty());
}

}  // namespace
}  // namespace devcloud::test
