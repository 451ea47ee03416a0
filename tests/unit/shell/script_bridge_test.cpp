/*
 * Tests ScriptBridge, which runs exposed operations named in page messages on worker threads and
 * answers through a callback. The tests cover argument handling, the messages for bad calls, slow
 * calls not blocking fast ones, and answers after shutdown.
 */
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

#include "kestrel/native/script_bridge.h"

namespace kestrel {
namespace {

// Turns the callback answer into a blocking call. This works whether the bridge answers on this
// thread or on a worker.
BridgeAnswer call(ScriptBridge& bridge, const Json& message) {
  std::promise<BridgeAnswer> done;
  auto answer = done.get_future();
  bridge.handle(message, [&done](BridgeAnswer a) { done.set_value(std::move(a)); });
  return answer.get();
}

TEST(ScriptBridge, RunsExposedOperationsOffTheCallingThreadWithArgumentsInOrder) {
  std::thread::id ran_on;
  ScriptBridge bridge([&](const std::string& method, const Json& args) {
    ran_on = std::this_thread::get_id();
    return Json{{"method", method}, {"args", args}};
  });
  bridge.expose("get_log_day");
  const auto answer =
      call(bridge, Json{{"method", "get_log_day"}, {"args", Json::array({"2026-12-15", 2})}});
  ASSERT_TRUE(answer.ok) << answer.error;
  // The operation ran on a worker, not on the calling thread.
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_EQ(answer.value["args"], Json::array({"2026-12-15", 2}));
  // json is the compact serialized value, with keys in the order they were inserted.
  EXPECT_EQ(answer.json, R"({"method":"get_log_day","args":["2026-12-15",2]})");
  // Absent or null args mean no arguments.
  EXPECT_EQ(call(bridge, Json{{"method", "get_log_day"}}).value["args"], Json::array());
  EXPECT_EQ(call(bridge, Json{{"method", "get_log_day"}, {"args", nullptr}}).value["args"],
            Json::array());
}

TEST(ScriptBridge, RejectsBadCallsWithTheirMessage) {
  ScriptBridge bridge([](const std::string& method, const Json&) -> Json {
    if (method == "boom") throw std::runtime_error("未登录");
    // A non-standard exception gets the generic unknown-error message.
    if (method == "odd") throw 42;
    return true;
  });
  bridge.expose("boom");
  bridge.expose("odd");
  struct Case {
    Json message;
    const char* error;
  } cases[] = {
      {Json{{"method", "boom"}, {"args", Json::array()}}, "未登录"},
      {Json{{"method", "odd"}}, "未知错误"},
      {Json{{"method", "set_window"}}, "未知方法：set_window"},
      {Json{{"method", 5}}, "无效的调用：缺少方法名"},
      {Json(), "无效的调用：缺少方法名"},
      {Json{{"method", "boom"}, {"args", "x"}}, "无效的调用：参数必须是列表"},
  };
  // A missing or non-string method fails before any lookup. Non-list args fail even for an exposed
  // method, so boom does not run.
  for (const auto& c : cases) {
    const auto answer = call(bridge, c.message);
    EXPECT_FALSE(answer.ok) << c.message.dump();
    EXPECT_EQ(answer.error, c.error) << c.message.dump();
  }
}

TEST(ScriptBridge, SlowCallsDoNotHoldUpOthersAndShutdownAnswersEveryCall) {
  std::promise<void> release;
  auto released = release.get_future().share();
  ScriptBridge bridge(
      [released](const std::string& method, const Json&) -> Json {
        if (method == "slow") released.wait();
        return method;
      },
      2);
  bridge.expose("slow");
  bridge.expose("fast");
  std::promise<BridgeAnswer> slow_done;
  bridge.handle(Json{{"method", "slow"}}, [&](BridgeAnswer a) { slow_done.set_value(a); });
  EXPECT_EQ(call(bridge, Json{{"method", "fast"}}).value, "fast");
  release.set_value();
  EXPECT_EQ(slow_done.get_future().get().value, "slow");

  bridge.shutdown();
  // After shutdown a late call still gets an answer, the exiting message, so call() does not hang.
  const auto late = call(bridge, Json{{"method", "fast"}});
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.error, "程序正在退出");
}

}  // namespace
}  // namespace kestrel
