#include "support/loopback_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "kestrel/util/text.h"
#include "support/test_ca.h"

namespace kestrel::test {

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const std::string wanted = to_lower_ascii(name);
  for (const auto& [k, v] : headers) {
    if (to_lower_ascii(k) == wanted) return v;
  }
  return std::nullopt;
}

std::optional<std::string> RecordedRequest::query_value(std::string_view name) const {
  for (const auto& [k, v] : query) {
    if (k == name) return v;
  }
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::query_names() const {
  std::vector<std::string> names;
  for (const auto& [k, v] : query) names.push_back(k);
  return names;
}

Json RecordedRequest::json() const {
  auto parsed = parse_json(body);
  return parsed ? *parsed : Json();
}

Reply Reply::json(const Json& value, int status) {
  Reply r;
  r.status = status;
  r.body = dump_compact(value);
  return r;
}

Reply Reply::text(std::string body, int status, std::string content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

Reply Reply::empty(int status) {
  Reply r;
  r.status = status;
  return r;
}

Reply Reply::stall(std::chrono::milliseconds delay, Reply then) {
  then.delay = delay;
  return then;
}

Reply Reply::trickle(std::chrono::milliseconds every) {
  Reply r = text("", 200);
  r.chunked = true;
  r.trickle_every = every;
  return r;
}

namespace {

std::vector<std::pair<std::string, std::string>> parse_query(const std::string& target) {
  std::vector<std::pair<std::string, std::string>> out;
  const size_t q = target.find('?');
  if (q == std::string::npos) return out;
  const std::string query = target.substr(q + 1);
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string item = query.substr(start, end - start);
    if (!item.empty()) {
      const size_t eq = item.find('=');
      std::string key = item.substr(0, eq);
      std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
      out.emplace_back(httplib::detail::decode_url(key, true),
                       httplib::detail::decode_url(value, true));
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

LoopbackServer::LoopbackServer() : LoopbackServer(std::make_unique<httplib::Server>(), "http") {}

LoopbackServer::LoopbackServer(const TlsIdentity& identity)
    : LoopbackServer(std::make_unique<httplib::SSLServer>(identity.certificate(), identity.key()),
                     "https") {}

LoopbackServer::LoopbackServer(std::unique_ptr<httplib::Server> server, std::string scheme)
    : server_(std::move(server)), scheme_(std::move(scheme)) {
  if (!server_->is_valid()) throw std::runtime_error("cannot set up the loopback server");
  // Enough workers for many clients at once plus a few stalled replies.
  server_->new_task_queue = [] { return new httplib::ThreadPool(24); };
  server_->set_keep_alive_timeout(1);
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    rec.target = req.target;
    rec.query = parse_query(req.target);
    for (const auto& [k, v] : req.headers) rec.headers.emplace_back(k, v);
    rec.body = req.body;
    {
      std::lock_guard g(mu_);
      requests_.push_back(rec);
    }
    Reply reply = dispatch(rec);
    if (reply.delay.count() > 0 && !pause(reply.delay)) {
      res.status = 503;
      return;
    }
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.headers.emplace(k, v);
    if (!reply.chunked && (!reply.stall_after || *reply.stall_after >= reply.body.size())) {
      res.set_content(reply.body, reply.content_type.c_str());
      return;
    }
    auto body = std::make_shared<std::string>(std::move(reply.body));
    const size_t first = std::min(reply.stall_after.value_or(body->size()), body->size());
    const auto stall_for = reply.stall_for;
    const auto trickle = reply.trickle_every;
    if (reply.chunked) {
      res.set_chunked_content_provider(
          reply.content_type.c_str(),
          [this, body, first, stall_for, trickle](size_t offset, httplib::DataSink& sink) {
            if (offset < first) return sink.write(body->data() + offset, first - offset);
            if (offset < body->size()) {
              if (!pause(stall_for)) return false;
              return sink.write(body->data() + offset, body->size() - offset);
            }
            if (trickle) {
              if (!pause(*trickle)) return false;
              return sink.write(".", 1);
            }
            sink.done();
            return true;
          });
      return;
    }
    res.set_content_provider(
        body->size(), reply.content_type.c_str(),
        [this, body, first, stall_for](size_t offset, size_t, httplib::DataSink& sink) {
          if (offset < first) return sink.write(body->data() + offset, first - offset);
          if (!pause(stall_for)) return false;
          return sink.write(body->data() + offset, body->size() - offset);
        });
  };
  const char* any = ".*";
  server_->Get(any, handle);
  server_->Post(any, handle);
  server_->Put(any, handle);
  server_->Delete(any, handle);
  server_->Patch(any, handle);
  server_->Options(any, handle);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  // The socket already listens; connections made before this thread runs wait in the backlog.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only reaches a server that has begun its accept loop; wait for that here so a
  // server that is stopped at once does not keep its thread in accept() for ever.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
  stop();
}

void LoopbackServer::stop() {
  {
    std::lock_guard g(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string LoopbackServer::base_url() const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_);
}

std::string LoopbackServer::url(std::string_view path) const {
  return base_url() + std::string(path);
}

void LoopbackServer::on(const std::string& path, Reply reply) {
  on(path, [reply](const RecordedRequest&) { return reply; });
}

void LoopbackServer::on(const std::string& path, Handler handler) {
  std::lock_guard g(mu_);
  handlers_[path] = std::move(handler);
}

void LoopbackServer::on_any(Handler handler) {
  std::lock_guard g(mu_);
  fallback_ = std::move(handler);
}

Reply LoopbackServer::dispatch(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard g(mu_);
    if (auto it = handlers_.find(request.path); it != handlers_.end())
      handler = it->second;
    else
      handler = fallback_;
  }
  if (!handler) return Reply::empty(404);
  return handler(request);
}

bool LoopbackServer::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, d, [this] { return stopping_; });
  return !stopping_;
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard g(mu_);
  return requests_;
}

std::vector<RecordedRequest> LoopbackServer::requests_to(std::string_view path) const {
  std::lock_guard g(mu_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

size_t LoopbackServer::request_count() const {
  std::lock_guard g(mu_);
  return requests_.size();
}

void LoopbackServer::clear_requests() {
  std::lock_guard g(mu_);
  requests_.clear();
}

RefusingPort::RefusingPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd_);
    throw std::runtime_error("cannot reserve a loopback port");
  }
  port_ = ntohs(addr.sin_port);
}

RefusingPort::~RefusingPort() {
  ::close(fd_);
}

std::string RefusingPort::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace kestrel::test
