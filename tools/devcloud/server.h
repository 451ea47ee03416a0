#pragma once
// devcloud: our own local implementation of the maker's cloud service plus a labelled
// stand-in for the model endpoint, served over HTTP on loopback.
//
//   /api/<name>.php        the cloud endpoints (GET: query parameters, POST: JSON body)
//   /api/v3/responses      the model stub (Bearer key required)
//   /downloads/<file>      installers of the updates announced by the seed
//
// Tests start it on an ephemeral port and stop it; the devcloud program wraps it.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "devcloud/database.h"
#include "devcloud/seed.h"
#include "devcloud/service.h"
#include "kestrel/util/clock.h"

namespace httplib {
class Server;
}

namespace devcloud {

struct ServerOptions {
  // Loopback by default: the service has no login beyond what the protocol carries.
  std::string host = "127.0.0.1";
  int port = 0;  // 0 picks a free port
  std::string db_path = ":memory:";
  std::optional<Seed> seed;
  // Larger request bodies are refused with 413. Screenshot requests to the model stub
  // carry every monitor as Base64 PNG, hence the generous default.
  size_t max_body_bytes = 64u << 20;
  kestrel::Clock* clock = nullptr;  // the system clock when null
  bool log_requests = false;        // one line per request on standard output
};

class Server {
 public:
  // Opens the database and applies the seed. Throws DatabaseError or SeedError.
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts serving on a background thread. Throws std::runtime_error when
  // the address cannot be bound.
  void start();
  // Stops serving and waits for the background thread; safe to call twice.
  void stop();

  int port() const { return port_; }
  // "http://127.0.0.1:8765"
  std::string base_url() const;
  // "http://127.0.0.1:8765/api": the program's CLOUD_API_BASE.
  std::string api_base() const { return base_url() + "/api"; }
  // "http://127.0.0.1:8765/api/v3/responses": the program's ARK_ENDPOINT.
  std::string model_endpoint() const { return base_url() + "/api/v3/responses"; }

  CloudService& service() { return *service_; }
  // Requests the model stub has received, answered or refused alike.
  long long model_request_count() const { return model_requests_.load(); }

 private:
  void install_routes();

  ServerOptions options_;
  kestrel::Clock& clock_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<CloudService> service_;
  std::unique_ptr<httplib::Server> http_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<long long> model_requests_{0};
};

}  // namespace devcloud
