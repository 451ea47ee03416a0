#include <gtest/gtest.h>

#include "integrations_config.h"
#include "kestrel/backend/capture/activity_record.h"
#include "kestrel/backend/capture/screen_capture.h"
#include "kestrel/backend/capture/vision_client.h"
#include "kestrel/backend/runtime/constants.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

const std::string kAt = "2026-12-15T10:20:30.123+08:00";

TEST(ActivityRecord, SkippedCapture) {
  Json ctx = Json::parse(R"({"capture_trigger":"schedule","manual_capture":false,
    "mouse_current":[640,480],"consecutive_same_mouse_cycles":3,"llm_skipped":true,
    "llm_skip_reason":"no_monitor_selected","recorded_by":"not sent"})");
  Json record = build_activity_record(
      kAt, 0, std::nullopt, std::nullopt, std::string("SelectionError: 未选择任何显示器"), ctx,
      std::string("描述"), std::string("doubao-seed-2-0-lite-260215"));
  EXPECT_EQ(dump_compact(record),
            R"({"recorded_at":"2026-12-15T10:20:30.123+08:00","prompt":"描述",)"
            R"("model":"doubao-seed-2-0-lite-260215","api_http_status":0,"analysis":null,)"
            R"("api_error":"SelectionError: 未选择任何显示器","raw_response":null,)"
            R"("mouse_x":640,"mouse_y":480,"mouse_idle_cycles":3,"capture_trigger":"schedule",)"
            R"("manual_capture":0,"llm_skipped":1,"llm_skip_reason":"no_monitor_selected"})");
}

TEST(ActivityRecord, AnalysedCaptureOfTwoMonitors) {
  std::vector<CapturedMonitorImage> images = {CapturedMonitorImage("a", 0, 8, 6, true, "D1"),
                                              CapturedMonitorImage("b", 1, 4, 3, false, "")};
  Json ctx = captured_images_log_extra(images);
  ctx["mouse_current"] = Json::array({-5, 12});
  ctx["capture_trigger"] = "web_button";
  ctx["manual_capture"] = true;
  Json response = Json::parse(R"({"output_text":"写代码","usage":{"total_tokens":9}})");
  Json record = build_activity_record(kAt, 200, std::string("写代码"), response, std::nullopt, ctx,
                                      std::nullopt, std::nullopt);
  std::vector<std::string> keys;
  for (const auto& [k, v] : record.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"recorded_at", "prompt", "model", "api_http_status",
                                            "analysis", "api_error", "raw_response", "capture_mode",
                                            "screenshot_count", "screenshot_metadata", "mouse_x",
                                            "mouse_y", "capture_trigger", "manual_capture"}));
  EXPECT_EQ(record["prompt"], std::string(PROMPT));
  EXPECT_EQ(record["model"], std::string(DEFAULT_ARK_MODEL));
  EXPECT_EQ(record["api_http_status"], 200);
  EXPECT_EQ(record["analysis"], "写代码");
  EXPECT_TRUE(record["api_error"].is_null());
  EXPECT_EQ(record["raw_response"], response);
  EXPECT_EQ(record["capture_mode"], "per_monitor_image_array");
  EXPECT_EQ(record["screenshot_count"], 2);
  EXPECT_EQ(record["screenshot_metadata"][1]["position"], 2);
  EXPECT_EQ(record["screenshot_metadata"][0]["device"], "D1");
  EXPECT_EQ(record["mouse_x"], -5);
  EXPECT_EQ(record["manual_capture"], 1);
}

TEST(ActivityRecord, OptionalMembersAndDefaults) {
  struct Case {
    const char* name;
    std::optional<Json> ctx;
    std::optional<std::string> prompt;
    const char* expect_tail;  // the members after raw_response
    std::string expect_prompt;
  } cases[] = {
      {"no context", std::nullopt, std::nullopt, "", std::string(PROMPT)},
      {"empty context, empty prompt kept", Json::object(), std::string(""), "", ""},
      {"flags take the truth of their value",
       Json::parse(R"({"manual_capture":1,"llm_skipped":null})"), std::nullopt,
       R"("manual_capture":1,"llm_skipped":0)", std::string(PROMPT)},
      {"a mouse value that is no pair gives no coordinates",
       Json::parse(R"({"mouse_current":[3],"capture_mode":"x"})"), std::nullopt,
       R"("capture_mode":"x")", std::string(PROMPT)},
  };
  for (const auto& c : cases) {
    Json record = build_activity_record(kAt, 500, std::nullopt, std::nullopt, std::string("e"),
                                        c.ctx, c.prompt);
    std::string text = dump_compact(record);
    std::string fixed_end = R"("raw_response":null)";
    auto pos = text.find(fixed_end) + fixed_end.size();
    std::string tail = text.substr(pos, text.size() - pos - 1);
    if (!tail.empty()) tail = tail.substr(1);  // the comma
    EXPECT_EQ(tail, c.expect_tail) << c.name;
    EXPECT_EQ(record["prompt"], c.expect_prompt) << c.name;
  }
}

TEST(ArkKeySource, EnvironmentThenIntegrationsFile) {
  test::TempDir dir;
  auto path = dir / "integrations.json";
  set_ark_api_key(path, " stored ");
  auto source = ArkClient::integrations_key(path);
  {
    test::ScopedEnv env("ARK_API_KEY", " from-env ");
    EXPECT_EQ(source(), "from-env");
  }
  {
    test::ScopedEnv env("ARK_API_KEY", "   ");
    EXPECT_EQ(source(), "stored");
  }
}

}  // namespace
}  // namespace kestrel
