#include <curl/curl.h>

#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "kestrel/backend/runtime/http_client.h"

namespace kestrel {

namespace {

struct GlobalInit {
  GlobalInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(HttpClientOptions options) : options_(std::move(options)) {
    static GlobalInit init;
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlHttpClient::lock_cb);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlHttpClient::unlock_cb);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    // Connections are not shared through the share object (unsafe across threads in
    // libcurl); each pooled easy handle keeps its own connection cache instead.
  }
  ~CurlHttpClient() override {
    for (CURL* easy : idle_) curl_easy_cleanup(easy);
    curl_share_cleanup(share_);
  }

  HttpResponse send(const HttpRequest& request) override {
    std::string body;
    DownloadHandlers handlers;
    handlers.on_data = [&body](const char* data, size_t size) {
      body.append(data, size);
      return true;
    };
    HttpResponse r = perform(request, handlers, 0);
    r.body = std::move(body);
    return r;
  }

  HttpResponse download(const HttpRequest& request, const DownloadHandlers& handlers,
                        size_t chunk_size) override {
    return perform(request, handlers, chunk_size);
  }

 private:
  struct Transfer {
    const DownloadHandlers* handlers = nullptr;
    HttpResponse* response = nullptr;
    CURL* easy = nullptr;
    bool headers_delivered = false;
    bool aborted = false;
    size_t chunk_size = 0;
    // "No data for the time-out": reset whenever a byte goes out or comes in.
    std::chrono::milliseconds idle_limit{0};
    std::chrono::steady_clock::time_point last_activity;
    curl_off_t last_down = -1, last_up = -1;
    bool idle_timeout = false;
  };

  // libcurl's own low-speed check averages over several seconds, so a request body sent
  // at the start keeps the "speed" up and a stalled reply to a POST is noticed ~6 s late.
  // Watching the byte counters directly gives the time-out its plain meaning.
  // Called about once a second even while nothing arrives.
  static int progress_cb(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.handlers->keep_going && !t.handlers->keep_going()) {
      t.aborted = true;
      return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    if (dlnow != t.last_down || ulnow != t.last_up) {
      t.last_down = dlnow;
      t.last_up = ulnow;
      t.last_activity = now;
      return 0;
    }
    if (t.idle_limit.count() > 0 && now - t.last_activity >= t.idle_limit) {
      t.idle_timeout = true;
      return 1;
    }
    return 0;
  }

  static void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    auto* self = static_cast<CurlHttpClient*>(user);
    self->locks_[static_cast<size_t>(data) % self->locks_.size()].lock();
  }
  static void unlock_cb(CURL*, curl_lock_data data, void* user) {
    auto* self = static_cast<CurlHttpClient*>(user);
    self->locks_[static_cast<size_t>(data) % self->locks_.size()].unlock();
  }

  static void deliver_headers(Transfer& t) {
    if (t.headers_delivered) return;
    t.headers_delivered = true;
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    t.response->status = status;
    if (t.handlers->on_headers) {
      curl_off_t length = -1;
      curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      std::optional<long long> len;
      if (length >= 0) len = static_cast<long long>(length);
      t.handlers->on_headers(status, len);
    }
  }

  static size_t header_cb(char* data, size_t size, size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::string_view line(data, size * n);
    if (line.substr(0, 5) == "HTTP/") {
      t.response->headers.clear();  // a new response (after 100 Continue or a redirect)
      t.headers_delivered = false;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string name(line.substr(0, colon));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      while (!value.empty() &&
             (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.remove_suffix(1);
      t.response->headers.emplace_back(std::move(name), std::string(value));
    }
    return size * n;
  }

  static size_t write_cb(char* data, size_t size, size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    size_t total = size * n;
    deliver_headers(t);
    if (!t.handlers->on_data) return total;
    size_t step = t.chunk_size ? t.chunk_size : total;
    for (size_t off = 0; off < total; off += step) {
      size_t len = std::min(step, total - off);
      if (!t.handlers->on_data(data + off, len)) {
        t.aborted = true;
        return 0;
      }
    }
    return total;
  }

  HttpResponse perform(const HttpRequest& request, const DownloadHandlers& handlers,
                       size_t chunk_size) {
    HttpResponse response;
    CURL* easy = acquire();
    if (!easy) {
      response.error = "ConnectionError: cannot create an HTTP handle";
      return response;
    }
    Transfer t;
    t.handlers = &handlers;
    t.response = &response;
    t.easy = easy;
    t.chunk_size = chunk_size;
    std::string url = build_url(request.url, request.query);
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_SHARE, share_);
    // Enables the cookie engine. Not CURLOPT_COOKIEFILE "": libcurl 7.88 keeps that name
    // in a list that curl_easy_reset drops without freeing, one leak per reused handle.
    // An empty jar name writes nothing.
    curl_easy_setopt(easy, CURLOPT_COOKIEJAR, "");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options_.ca_bundle) curl_easy_setopt(easy, CURLOPT_CAINFO, options_.ca_bundle->c_str());
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlHttpClient::header_cb);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlHttpClient::write_cb);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    if (chunk_size > 0) {
      curl_easy_setopt(easy, CURLOPT_BUFFERSIZE,
                       static_cast<long>(std::min<size_t>(chunk_size, CURL_MAX_READ_SIZE)));
    }
    if (request.timeout.count() > 0) {
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout.count()));
      // "No data for the time-out" rather than a limit on the whole transfer.
      t.idle_limit = request.timeout;
    }
    if (request.deadline.count() > 0) {
      // libcurl ends the transfer itself, also while a server trickles bytes forever.
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.deadline.count()));
    }
    if (request.timeout.count() > 0 || handlers.keep_going) {
      t.last_activity = std::chrono::steady_clock::now();
      curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &CurlHttpClient::progress_cb);
      curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
    }
    curl_slist* headers = nullptr;
    for (const auto& [k, v] : request.headers)
      headers = curl_slist_append(headers, (k + ": " + v).c_str());
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    if (request.method == "POST") {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    CURLcode rc = curl_easy_perform(easy);
    if (rc == CURLE_OK) {
      deliver_headers(t);
      response.ok = true;
    } else {
      std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
      while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
      const char* kind = "ConnectionError";
      if (t.idle_timeout) {
        kind = "Timeout";
        detail = "no data for " + std::to_string(request.timeout.count()) + " ms";
      } else if (rc == CURLE_OPERATION_TIMEDOUT) {
        kind = "Timeout";
      } else if (rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CONNECT_ERROR ||
                 rc == CURLE_SSL_CACERT_BADFILE) {
        kind = "SSLError";
      } else if (t.aborted || rc == CURLE_WRITE_ERROR || rc == CURLE_ABORTED_BY_CALLBACK) {
        kind = "Aborted";
      }
      response.error = std::string(kind) + ": " + detail;
      // Callers that must not repeat an action (a record upload) need to know whether the
      // server could have seen the request at all.
      long request_bytes = 0;
      response.not_sent =
          curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &request_bytes) == CURLE_OK &&
          request_bytes == 0;
    }
    curl_slist_free_all(headers);
    release(easy);
    return response;
  }

  // Easy handles are reused so that their live connections are reused.
  CURL* acquire() {
    {
      std::lock_guard g(pool_mu_);
      if (!idle_.empty()) {
        CURL* easy = idle_.back();
        idle_.pop_back();
        curl_easy_reset(easy);
        return easy;
      }
    }
    return curl_easy_init();
  }
  void release(CURL* easy) {
    std::lock_guard g(pool_mu_);
    if (idle_.size() < 16) {
      idle_.push_back(easy);
      return;
    }
    curl_easy_cleanup(easy);
  }

  const HttpClientOptions options_;
  CURLSH* share_ = nullptr;
  std::mutex pool_mu_;
  std::vector<CURL*> idle_;
  std::array<std::mutex, 8> locks_;
};

}  // namespace

std::unique_ptr<HttpClient> make_curl_http_client(HttpClientOptions options) {
  return std::make_unique<CurlHttpClient>(std::move(options));
}

std::unique_ptr<HttpClient> make_http_client(HttpClientOptions options) {
  return make_curl_http_client(std::move(options));
}

}  // namespace kestrel
