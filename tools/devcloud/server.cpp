#include "devcloud/server.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "devcloud/model_stub.h"
#include "kestrel/util/error_text.h"
#include "kestrel/util/json.h"

namespace devcloud {

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
// Every kept-alive connection holds a worker while it idles (up to the keep-alive
// time-out), and the program's HTTP client keeps up to 16 of them; enough workers that
// a new connection never waits behind idle ones.
constexpr size_t kWorkerThreads = 24;

void send_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(kestrel::dump_compact(body), kJsonType);
}

void send_error(httplib::Response& res, int status, const std::string& message) {
  send_json(res, status, Json{{"success", false}, {"message", message}});
}

std::string status_message(int status) {
  switch (status) {
    case 400:
      return "请求格式错误";
    case 404:
      return "未知接口";
    case 405:
      return "不支持的请求方法";
    case 413:
      return "请求体过大";
    case 414:
      return "请求地址过长";
    default:
      return "服务器错误: " + std::to_string(status);
  }
}

}  // namespace

Server::Server(ServerOptions options)
    : options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : kestrel::SystemClock::instance()) {
  db_ = std::make_unique<Database>(options_.db_path);
  service_ = std::make_unique<CloudService>(*db_, clock_);
  if (options_.seed) service_->apply_seed(*options_.seed);
}

Server::~Server() {
  stop();
}

std::string Server::base_url() const {
  std::string host = options_.host;
  if (host == "0.0.0.0" || host.empty()) host = "127.0.0.1";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(port_);
}

void Server::install_routes() {
  auto& http = *http_;
  // Cloud endpoints: one pattern, dispatched by name so that a wrong method is told
  // apart from an unknown path.
  auto cloud = [this](const httplib::Request& req, httplib::Response& res, Method method) {
    std::string endpoint = req.matches[1];
    auto expected = CloudService::method_of(endpoint);
    if (!expected) return send_error(res, 404, "未知接口: /api/" + endpoint);
    if (*expected != method) {
      return send_error(res, 405,
                        std::string("不支持的请求方法: /api/") + endpoint + " 只接受 " +
                            (*expected == Method::Get ? "GET" : "POST"));
    }
    try {
      Fields fields;
      if (method == Method::Get) {
        std::vector<std::pair<std::string, std::string>> params(req.params.begin(),
                                                                req.params.end());
        fields = Fields::from_query(params);
      } else {
        auto body = kestrel::parse_json(req.body);
        if (!body) return send_error(res, 400, "请求体不是有效的 JSON");
        fields = Fields::from_body(std::move(*body));
      }
      res.status = 200;
      res.set_content(service_->handle(endpoint, fields), kJsonType);
    } catch (const BadRequest& e) {
      send_error(res, e.status(), e.what());
    }
  };
  const char* pattern = R"(/api/([A-Za-z0-9_]+\.php))";
  http.Get(pattern, [cloud](const httplib::Request& req, httplib::Response& res) {
    cloud(req, res, Method::Get);
  });
  http.Post(pattern, [cloud](const httplib::Request& req, httplib::Response& res) {
    cloud(req, res, Method::Post);
  });

  http.Post("/api/v3/responses", [this](const httplib::Request& req, httplib::Response& res) {
    ++model_requests_;
    auto created =
        std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
    ModelReply reply = answer_model_request(req.get_header_value("Authorization"), req.body,
                                            service_->accepted_model_keys(), created);
    send_json(res, reply.status, reply.body);
  });

  http.Get(R"(/downloads/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
    const Installer* in = service_->installer(std::string(req.matches[1]));
    if (!in) return send_error(res, 404, "安装包不存在");
    res.status = 200;
    res.set_content(in->bytes, "application/octet-stream");
  });

  // Whatever httplib refuses by itself (unknown path, oversized body, bad request
  // line) still answers in the service's JSON shape.
  http.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        std::string message = status_message(res.status);
        if (res.status == 404) message += ": " + req.path;
        send_error(res, res.status, message);
        return httplib::Server::HandlerResponse::Handled;
      }));
  http.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
        std::string text;
        try {
          std::rethrow_exception(error);
        } catch (...) {
          text = kestrel::current_error_text();
        }
        send_error(res, 500, "服务器内部错误: " + text);
      });
  if (options_.log_requests) {
    http.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      std::printf("%s %s -> %d\n", req.method.c_str(), req.path.c_str(), res.status);
      std::fflush(stdout);
    });
  }
}

void Server::start() {
  if (http_) return;
  http_ = std::make_unique<httplib::Server>();
  http_->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  http_->set_payload_max_length(options_.max_body_bytes);
  // Replies go out as headers and body in two writes; without this the second waits for
  // the client's delayed acknowledgement (about 40 ms per request).
  http_->set_tcp_nodelay(true);
  // Idle keep-alive connections are let go soon, so that stopping never waits long.
  http_->set_keep_alive_timeout(2);
  install_routes();
  if (options_.port == 0) {
    port_ = http_->bind_to_any_port(options_.host);
  } else if (http_->bind_to_port(options_.host, options_.port)) {
    port_ = options_.port;
  } else {
    port_ = -1;
  }
  if (port_ <= 0) {
    http_.reset();
    port_ = 0;
    throw std::runtime_error("cannot listen on " + options_.host + ":" +
                             std::to_string(options_.port));
  }
  service_->set_public_base(base_url());
  thread_ = std::thread([this] { http_->listen_after_bind(); });
  // stop() only takes effect once the loop runs; wait for it so that a quick stop after
  // start cannot leave the loop waiting for ever.
  for (int i = 0; i < 5000 && !http_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void Server::stop() {
  if (!http_) return;
  http_->stop();
  if (thread_.joinable()) thread_.join();
  http_.reset();
}

}  // namespace devcloud
