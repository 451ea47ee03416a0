#pragma once
// The host side of the page's `window.kestrelBridge.call(method, args)`. A call names an
// operation and passes its arguments as an ordered list; it runs on one of the bridge's
// own threads (never the UI thread, so a slow operation cannot freeze the window) and
// its answer goes back through the `Answer` callback, which the window hands to its UI
// thread.
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "kestrel/util/executor.h"
#include "kestrel/util/json.h"

namespace kestrel {

struct BridgeAnswer {
  bool ok = false;
  Json value;         // the operation's result when ok
  std::string json;   // the same, as compact JSON text
  std::string error;  // the rejection message otherwise
};

class ScriptBridge {
 public:
  using Dispatcher = std::function<Json(const std::string& method, const Json& args)>;
  using Answer = std::function<void(BridgeAnswer)>;

  explicit ScriptBridge(Dispatcher dispatch, size_t threads = 4);
  ~ScriptBridge();
  ScriptBridge(const ScriptBridge&) = delete;
  ScriptBridge& operator=(const ScriptBridge&) = delete;

  // Makes an operation callable from the page.
  void expose(const std::string& name);
  bool is_exposed(const std::string& name) const;

  // Handles one posted message {"method": text, "args": [..]}. `answer` runs exactly once:
  // on a bridge thread with the operation's result or failure message, or at once for a
  // malformed message, an operation that is not exposed, or a bridge that has stopped.
  void handle(const Json& message, Answer answer);

  // Stops taking calls; queued calls are answered with a failure, running ones finish.
  void shutdown();

 private:
  Dispatcher dispatch_;
  mutable std::mutex mu_;
  std::set<std::string> exposed_;
  Executor pool_;
};

}  // namespace kestrel
