#include "kestrel/native/browser/bridge_server.h"

#include <httplib.h>

#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "kestrel/native/app_resources.h"
#include "kestrel/util/json.h"

namespace kestrel {
namespace {

constexpr const char* kLoopback = "127.0.0.1";
constexpr size_t kServerThreads = 12;
// Reports saved as PDF travel through a call as Base64.
constexpr size_t kMaxBodyBytes = 64u * 1024u * 1024u;
// Scripts queued while no page listens are kept this long for the next page, then dropped.
constexpr auto kScriptKeep = std::chrono::seconds(30);
constexpr size_t kMaxQueuedScripts = 256;
// The page served over HTTP learns from this mark that it must use the HTTP bridge.
constexpr const char* kTransportMark = "<meta name=\"kestrel-transport\" content=\"http\" />";

std::optional<std::string> read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

void refuse(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(message, "text/plain; charset=utf-8");
}

void answer_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(dump_compact(body), "application/json; charset=utf-8");
}

std::string_view path_of(const std::string& target) {
  std::string_view path(target);
  const auto end = path.find_first_of("?#");
  return end == std::string_view::npos ? path : path.substr(0, end);
}

// Waits for a thread's end. MinGW's POSIX threads (seen under Wine) now and then report a
// thread that has ended as unknown (ESRCH) to join and to detach alike; the thread is gone
// then, which is all a join is for. Its handle object, still "joinable", is left behind:
// destroying it would end the process.
void join_ended(std::thread& thread) {
  if (!thread.joinable()) return;
  try {
    thread.join();
    return;
  } catch (const std::system_error&) {
  }
  try {
    thread.detach();
  } catch (const std::system_error&) {
    new std::thread(std::move(thread));  // deliberately never destroyed
  }
}

// The server's worker threads (httplib's own pool, with the join above).
class ServerThreads final : public httplib::TaskQueue {
 public:
  explicit ServerThreads(size_t count) {
    for (size_t i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
  }

  void enqueue(std::function<void()> job) override {
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& thread : threads_) join_ended(thread);
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, and every connection taken has been served
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

bool same_secret(const std::string& given, const std::string& expected) {
  // Every byte of the expected secret is compared whatever the input, so the time taken
  // tells nothing about how much of a guess was right.
  unsigned char diff = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i) {
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
  }
  return diff == 0 && !expected.empty();
}

BridgeServer::BridgeServer(BridgeServerOptions options, ScriptBridge& bridge)
    : options_(std::move(options)), bridge_(bridge) {
  if (options_.secret.empty()) throw std::invalid_argument("bridge secret must not be empty");
}

BridgeServer::~BridgeServer() {
  stop();
}

bool BridgeServer::allowed_host(const std::string& host) const {
  const std::string port = ":" + std::to_string(port_);
  return host == kLoopback + port || host == "localhost" + port;
}

bool BridgeServer::allowed_origin(const std::string& origin) const {
  const std::string port = ":" + std::to_string(port_);
  return origin == std::string("http://") + kLoopback + port || origin == "http://localhost" + port;
}

int BridgeServer::start() {
  if (server_) return port_;
  server_ = std::make_unique<httplib::Server>();
  server_->new_task_queue = [] { return new ServerThreads(kServerThreads); };
  server_->set_payload_max_length(kMaxBodyBytes);
  server_->set_keep_alive_max_count(1000);
  // An idle connection holds a server thread; a short wait lets stopping end soon.
  server_->set_keep_alive_timeout(2);
  install_routes();
  const int port = server_->bind_to_any_port(kLoopback);
  if (port <= 0) {
    server_.reset();
    throw std::runtime_error("无法在本机回环地址上监听端口");
  }
  port_ = port;
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    listen_ended_ = true;
  });
  // A stop before the server runs would be missed by it (and the join would wait forever).
  while (!server_->is_running() && !listen_ended_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return port_;
}

void BridgeServer::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  events_cv_.notify_all();
  if (server_) server_->stop();
  join_ended(thread_);
}

std::string BridgeServer::page_url() const {
  return std::string("http://") + kLoopback + ":" + std::to_string(port_) +
         "/#kestrel-secret=" + options_.secret;
}

void BridgeServer::post_script(std::string script) {
  {
    std::lock_guard lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    scripts_.push_back({std::move(script), now});
    // With no page for a long time (its tab closed), the queue must not grow without end.
    while (scripts_.size() > kMaxQueuedScripts ||
           (!scripts_.empty() && now - scripts_.front().at > kScriptKeep)) {
      scripts_.pop_front();
    }
  }
  events_cv_.notify_all();
}

bool BridgeServer::page_present() const {
  std::lock_guard lock(mu_);
  if (waiting_pages_ > 0) return true;
  if (page_left_) return false;
  return std::chrono::steady_clock::now() - last_page_contact_ < options_.page_timeout;
}

void BridgeServer::install_routes() {
  httplib::Server& s = *server_;

  // Every request names this server; bridge requests also carry the secret and, as
  // browsers send one with every POST, this server's origin.
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!allowed_host(req.get_header_value("Host"))) {
      refuse(res, 403, "forbidden host");
      return httplib::Server::HandlerResponse::Handled;
    }
    const bool has_origin = req.has_header("Origin");
    if (has_origin && !allowed_origin(req.get_header_value("Origin"))) {
      refuse(res, 403, "forbidden origin");
      return httplib::Server::HandlerResponse::Handled;
    }
    const std::string_view path = path_of(req.target);
    if (path.rfind("/bridge/", 0) == 0) {
      if (!has_origin) {
        refuse(res, 403, "forbidden origin");
        return httplib::Server::HandlerResponse::Handled;
      }
      // The page's leaving note is a beacon, which cannot set headers: its body is the
      // secret, checked by its handler (bodies are read after this).
      if (path != "/bridge/leave" &&
          !same_secret(req.get_header_value(kBridgeSecretHeader), options_.secret)) {
        refuse(res, 403, "forbidden");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Referrer-Policy", "no-referrer");
    return httplib::Server::HandlerResponse::Unhandled;
  });

  s.Post("/bridge/call", [this](const httplib::Request& req, httplib::Response& res) {
    std::optional<Json> message = parse_json(req.body);
    if (!message) {
      answer_json(res, 400, Json{{"ok", false}, {"error", "无效的调用：不是 JSON"}});
      return;
    }
    auto done = std::make_shared<std::promise<BridgeAnswer>>();
    std::future<BridgeAnswer> answer = done->get_future();
    bridge_.handle(*message, [done](BridgeAnswer a) { done->set_value(std::move(a)); });
    BridgeAnswer a = answer.get();
    if (a.ok) {
      answer_json(res, 200, Json{{"ok", true}, {"value", std::move(a.value)}});
    } else {
      answer_json(res, 200, Json{{"ok", false}, {"error", a.error}});
    }
  });

  s.Post("/bridge/events", [this](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mu_);
    ++waiting_pages_;
    page_left_ = false;
    // A live page asks at least every event_wait: older scripts were queued for a page
    // that never came (a later page must not act on them).
    const auto now = std::chrono::steady_clock::now();
    while (!scripts_.empty() && now - scripts_.front().at > kScriptKeep) scripts_.pop_front();
    events_cv_.wait_for(lock, options_.event_wait,
                        [this] { return stopping_ || !scripts_.empty(); });
    Json scripts = Json::array();
    for (auto& queued : scripts_) scripts.push_back(std::move(queued.script));
    scripts_.clear();
    --waiting_pages_;
    last_page_contact_ = std::chrono::steady_clock::now();
    lock.unlock();
    answer_json(res, 200, Json{{"scripts", std::move(scripts)}});
  });

  s.Post("/bridge/leave", [this](const httplib::Request& req, httplib::Response& res) {
    if (!same_secret(req.body, options_.secret)) {
      refuse(res, 403, "forbidden");
      return;
    }
    {
      std::lock_guard lock(mu_);
      page_left_ = true;
    }
    res.status = 204;
  });

  s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string_view path = path_of(req.target);
    const std::string wanted = path == "/" ? "/" + options_.index_page : std::string(path);
    const auto file = resolve_app_resource(options_.web_root, wanted);
    std::optional<std::string> body = file ? read_file(*file) : std::nullopt;
    if (!body) {
      refuse(res, 404, "not found");
      return;
    }
    if (file->filename() == options_.index_page) {
      const auto head = body->find("<head>");
      if (head != std::string::npos) body->insert(head + 6, kTransportMark);
    }
    res.set_content(std::move(*body), mime_type_for(*file));
  });
}

}  // namespace kestrel
