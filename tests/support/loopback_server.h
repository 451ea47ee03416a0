#pragma once
// A scriptable HTTP server on 127.0.0.1 for integration tests: replies are set per path,
// every request is recorded, and a reply can carry any status and body, be empty, be
// something other than JSON, or stall for longer than a client's time-out.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "kestrel/util/json.h"

namespace httplib {
class Server;
}

namespace kestrel::test {

class TlsIdentity;

struct RecordedRequest {
  std::string method;
  std::string path;                                          // without the query
  std::string target;                                        // as sent, query included
  std::vector<std::pair<std::string, std::string>> query;    // decoded, in order
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;

  // Case-insensitive header lookup.
  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::string> query_value(std::string_view name) const;
  std::vector<std::string> query_names() const;
  // The body as JSON; null when it is not JSON.
  Json json() const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. Set-Cookie
  // Wait before anything of the reply is sent.
  std::chrono::milliseconds delay{0};
  // Send this many body bytes, then wait `stall_for` before the rest.
  std::optional<size_t> stall_after;
  std::chrono::milliseconds stall_for{0};
  // Sent with chunked transfer encoding: no Content-Length header.
  bool chunked = false;
  // After the body, one more byte every this often until the server stops (chunked): a
  // reply that never ends although data keeps flowing.
  std::optional<std::chrono::milliseconds> trickle_every;

  static Reply json(const Json& value, int status = 200);
  static Reply text(std::string body, int status = 200, std::string content_type = "text/plain");
  static Reply empty(int status = 200);
  // Sends nothing for `delay`, then `then`.
  static Reply stall(std::chrono::milliseconds delay, Reply then = empty());
  // Status 200 and a byte every `every`, for ever.
  static Reply trickle(std::chrono::milliseconds every);
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class LoopbackServer {
 public:
  // Listens on an ephemeral port of 127.0.0.1 at once; paths without a reply get 404.
  LoopbackServer();
  // The same over HTTPS, presenting `identity`'s certificate.
  explicit LoopbackServer(const TlsIdentity& identity);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const;                  // "http://127.0.0.1:<port>" (or https)
  std::string url(std::string_view path) const;  // base_url() + path

  // Replies for requests of any method to exactly this path.
  void on(const std::string& path, Reply reply);
  void on(const std::string& path, Handler handler);
  // Replies for every path without its own reply.
  void on_any(Handler handler);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  size_t request_count() const;
  void clear_requests();

  // Ends stalled replies at once and stops listening. Idempotent.
  void stop();

 private:
  explicit LoopbackServer(std::unique_ptr<httplib::Server> server, std::string scheme);
  Reply dispatch(const RecordedRequest& request);
  // Waits up to `d`; false when the server is stopping.
  bool pause(std::chrono::milliseconds d);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::string scheme_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, Handler, std::less<>> handlers_;
  Handler fallback_;
  std::vector<RecordedRequest> requests_;
};

// A loopback port that is bound but never listens: connecting to it is refused, and
// nothing else can take the port while the object lives.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }
  std::string base_url() const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace kestrel::test
