#pragma once
// The browser window's server: the built web UI and the page's bridge on a loopback port
// chosen at start. Only this program's page may call the bridge: every call carries the
// per-launch secret (compared in constant time), and requests must name this server in
// Host (and Origin where a browser sends one), which also defeats DNS rebinding.
//
//   GET  /<file>          a file of the web root ("/" is the index page)
//   POST /bridge/call     {"method": text, "args": [..]} -> {"ok": true, "value": ..}
//                                                          or {"ok": false, "error": text}
//   POST /bridge/events   waits a while for scripts the host runs in the page
//                         -> {"scripts": [text, ..]}
//   POST /bridge/leave    the page is going away (sent as a beacon: secret in the body)
// Bridge requests without the right secret, Host or Origin get 403 and reach nothing.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kestrel/native/script_bridge.h"

namespace httplib {
class Server;
}

namespace kestrel {

inline constexpr const char* kBridgeSecretHeader = "X-Kestrel-Secret";

struct BridgeServerOptions {
  std::filesystem::path web_root;  // the folder of the built web UI
  std::string index_page = "index.html";
  std::string secret;  // what every bridge call must carry; not empty
  // How long an event request waits when no script is queued; the page asks again at once.
  std::chrono::milliseconds event_wait{5000};
  // A page that has not asked for events for this long counts as gone.
  std::chrono::milliseconds page_timeout{3000};
};

class BridgeServer {
 public:
  BridgeServer(BridgeServerOptions options, ScriptBridge& bridge);
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // Binds 127.0.0.1 on a free port and serves on a thread of its own; answers the port.
  // Throws when no port can be bound.
  int start();
  // Stops serving; waiting event requests are answered first. A second call is harmless.
  void stop();
  int port() const { return port_; }

  // The address that opens the page with the secret. The secret rides in the fragment,
  // which browsers never send to a server; the page takes it out at once.
  std::string page_url() const;
  // Queues a script for the page (delivered through the event requests).
  void post_script(std::string script);
  // Whether a page is asking for events now or did so lately.
  bool page_present() const;

 private:
  struct Queued {
    std::string script;
    std::chrono::steady_clock::time_point at;
  };
  void install_routes();
  bool allowed_host(const std::string& host) const;
  bool allowed_origin(const std::string& origin) const;

  BridgeServerOptions options_;
  ScriptBridge& bridge_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> listen_ended_{false};
  int port_ = 0;

  mutable std::mutex mu_;
  std::condition_variable events_cv_;
  std::deque<Queued> scripts_;
  bool stopping_ = false;
  int waiting_pages_ = 0;
  std::chrono::steady_clock::time_point last_page_contact_{};
  bool page_left_ = true;
};

// Whether two texts are equal, in time that depends only on their lengths.
bool same_secret(const std::string& given, const std::string& expected);

}  // namespace kestrel
