#include "kestrel/native/script_bridge.h"

#include <memory>
#include <utility>

namespace kestrel {
namespace {

BridgeAnswer failure(std::string message) {
  BridgeAnswer answer;
  answer.error = std::move(message);
  return answer;
}

}  // namespace

ScriptBridge::ScriptBridge(Dispatcher dispatch, size_t threads)
    : dispatch_(std::move(dispatch)), pool_(threads, "bridge") {}

ScriptBridge::~ScriptBridge() {
  pool_.shutdown();
}

void ScriptBridge::expose(const std::string& name) {
  std::lock_guard lock(mu_);
  exposed_.insert(name);
}

bool ScriptBridge::is_exposed(const std::string& name) const {
  std::lock_guard lock(mu_);
  return exposed_.count(name) > 0;
}

void ScriptBridge::handle(const Json& message, Answer answer) {
  if (!message.is_object() || !message.contains("method") || !message["method"].is_string()) {
    answer(failure("无效的调用：缺少方法名"));
    return;
  }
  std::string method = message["method"].get<std::string>();
  Json args = message.contains("args") ? message["args"] : Json::array();
  if (args.is_null()) args = Json::array();
  if (!args.is_array()) {
    answer(failure("无效的调用：参数必须是列表"));
    return;
  }
  if (!is_exposed(method)) {
    answer(failure("未知方法：" + method));
    return;
  }
  // Shared so that exactly one of the work and the cancellation answers.
  auto pending = std::make_shared<Answer>(std::move(answer));
  auto work = [this, pending, method = std::move(method), args = std::move(args)] {
    BridgeAnswer result;
    try {
      result.value = dispatch_(method, args);
      result.json = dump_compact(result.value);
      result.ok = true;
    } catch (const std::exception& e) {
      result.error = e.what();
    } catch (...) {
      result.error = "未知错误";
    }
    auto reply = std::exchange(*pending, nullptr);
    if (reply) reply(std::move(result));
  };
  auto done = [pending](const TaskResult& r) {
    if (r.outcome != TaskOutcome::Cancelled) return;
    auto reply = std::exchange(*pending, nullptr);
    if (reply) reply(failure("程序正在退出"));
  };
  pool_.submit(std::move(work), std::move(done));
}

void ScriptBridge::shutdown() {
  pool_.shutdown();
}

}  // namespace kestrel
