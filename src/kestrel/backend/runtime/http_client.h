#pragma once
// The one HTTP facility of the process. Calls never throw: a transport failure comes
// back as `error` text with `ok` false.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrel {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  QueryParams query;  // appended percent-encoded (UTF-8) to url
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Applies to connecting and to each wait for reply data; zero means none.
  std::chrono::milliseconds timeout{0};
  // Limit on the whole call, from the first connection attempt to the last byte, however
  // steadily data flows; zero means none.
  std::chrono::milliseconds deadline{0};
};

struct HttpResponse {
  bool ok = false;  // a complete reply arrived (any status)
  long status = 0;  // HTTP status when ok
  std::string body;
  std::string error;                                         // "{kind}: {message}" when !ok
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-case
  // When !ok: no byte of the request left this computer (no connection could be made),
  // so the server surely did not act on it. False whenever that is not certain.
  bool not_sent = false;
  std::optional<std::string> header(std::string_view name) const;
};

// Streamed download: headers first, then the body in chunks. A sink answering false
// stops the transfer (the response then carries an error).
struct DownloadHandlers {
  std::function<void(long status, std::optional<long long> content_length)> on_headers;
  std::function<bool(const char* data, size_t size)> on_data;
  // Asked about once a second, also while no data arrives; false stops the transfer
  // (so an owner can end a stalled download without waiting for its time-out).
  std::function<bool()> keep_going;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual HttpResponse send(const HttpRequest& request) = 0;
  // Like send, but hands the body to `handlers` in chunks of at most chunk_size bytes
  // instead of keeping it; `body` of the answer stays empty.
  virtual HttpResponse download(const HttpRequest& request, const DownloadHandlers& handlers,
                                size_t chunk_size) = 0;
};

std::string url_encode(std::string_view text);
std::string build_url(const std::string& url, const QueryParams& query);

struct HttpClientOptions {
  // PEM file of the certificate authorities to trust instead of the system's bundle.
  std::optional<std::string> ca_bundle;
};

// The system's client: libcurl on Linux, WinHTTP on Windows (TLS and proxies by the system).
// Both give the same error kinds: "ConnectionError", "Timeout", "SSLError", "Aborted".
std::unique_ptr<HttpClient> make_http_client(HttpClientOptions options = {});

// libcurl client shared by all threads: connections, DNS, TLS sessions and cookies are
// shared and kept for the life of the object; certificates are verified.
std::unique_ptr<HttpClient> make_curl_http_client(HttpClientOptions options = {});

// The CA bundle that the environment names, as the curl tool reads it: CURL_CA_BUNDLE,
// else SSL_CERT_FILE (an empty value counts as unset). Lets a site with its own
// certificate authority (a company proxy, a test service) be trusted without turning
// certificate checks off.
std::optional<std::string> ca_bundle_from_environment(
    const std::function<std::optional<std::string>(const std::string&)>& env);

}  // namespace kestrel
