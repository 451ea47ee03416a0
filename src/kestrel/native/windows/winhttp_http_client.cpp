// The HTTP facility on Windows: WinHTTP, so that TLS, its certificate store and the
// proxy settings are the system's own. Certificates are checked against the system's
// store (a company or test authority is trusted by adding it there; a PEM bundle named in
// the options is not read). Errors carry the kinds the libcurl client gives.
#include <windows.h>
// windows.h first: winhttp.h needs its types.
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "kestrel/backend/runtime/http_client.h"
#include "kestrel/native/windows/wide_text.h"

namespace kestrel {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct InternetHandle {
  HINTERNET h = nullptr;
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET handle) : h(handle) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (h) WinHttpCloseHandle(h);
  }
};

std::string system_message(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
      (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST ? FORMAT_MESSAGE_FROM_HMODULE
                                                                : FORMAT_MESSAGE_FROM_SYSTEM);
  const DWORD n = FormatMessageW(flags, GetModuleHandleW(L"winhttp.dll"), code, 0,
                                 reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n && text ? windows::to_utf8(std::wstring_view(text, n)) : "";
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) message = "WinHTTP error";
  return message + " (" + std::to_string(code) + ")";
}

bool is_tls_failure(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:  // what Wine answers for an untrusted certificate
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return true;
    default:
      return false;
  }
}

// Failures that happen before any byte of the request leaves this computer.
bool is_before_sending(DWORD code) {
  return code == ERROR_WINHTTP_CANNOT_CONNECT || code == ERROR_WINHTTP_NAME_NOT_RESOLVED ||
         code == ERROR_WINHTTP_INVALID_URL || code == ERROR_WINHTTP_UNRECOGNIZED_SCHEME ||
         is_tls_failure(code);
}

// WinHTTP waits have no limit of their own for the whole call: each wait gets the no-data
// time-out, cut short to what is left of the deadline.
class Limits {
 public:
  explicit Limits(const HttpRequest& request)
      : timeout_(request.timeout), deadline_(request.deadline), start_(Clock::now()) {}

  bool past_deadline() const { return deadline_.count() > 0 && Clock::now() - start_ >= deadline_; }

  // Sets the next waits of `request` (0 means none).
  void apply(HINTERNET request) const {
    int wait = timeout_.count() > 0 ? static_cast<int>(timeout_.count()) : 0;
    if (deadline_.count() > 0) {
      const auto left =
          std::chrono::duration_cast<milliseconds>(deadline_ - (Clock::now() - start_));
      const int left_ms = static_cast<int>(std::max<long long>(left.count(), 1));
      wait = wait == 0 ? left_ms : std::min(wait, left_ms);
    }
    WinHttpSetTimeouts(request, wait, wait, wait, wait);
  }

  std::string timeout_text() const {
    if (past_deadline() || timeout_.count() == 0) {
      const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start_);
      return "Operation timed out after " + std::to_string(took.count()) + " milliseconds";
    }
    return "no data for " + std::to_string(timeout_.count()) + " ms";
  }

 private:
  milliseconds timeout_;
  milliseconds deadline_;
  Clock::time_point start_;
};

std::vector<std::pair<std::string, std::string>> reply_headers(HINTERNET request) {
  std::vector<std::pair<std::string, std::string>> headers;
  DWORD size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return headers;
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                           raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return headers;
  }
  raw.resize(size / sizeof(wchar_t));
  const std::string text = windows::to_utf8(raw);
  size_t pos = text.find("\r\n");  // the status line comes first
  while (pos != std::string::npos && pos + 2 < text.size()) {
    const size_t start = pos + 2;
    pos = text.find("\r\n", start);
    const std::string line =
        text.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    size_t value_start = colon + 1;
    while (value_start < line.size() && (line[value_start] == ' ' || line[value_start] == '\t')) {
      ++value_start;
    }
    headers.emplace_back(std::move(name), line.substr(value_start));
  }
  return headers;
}

class WinHttpClient final : public HttpClient {
 public:
  WinHttpClient() {
    // The system's proxy settings (automatic where the system offers it), cookies kept per
    // client like the libcurl client's shared cookie engine.
    session_.h = WinHttpOpen(L"Kestrel_Assistant", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session_.h) {
      session_.h = WinHttpOpen(L"Kestrel_Assistant", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    }
    if (session_.h) {
      DWORD decompression = WINHTTP_DECOMPRESSION_FLAG_ALL;
      WinHttpSetOption(session_.h, WINHTTP_OPTION_DECOMPRESSION, &decompression,
                       sizeof decompression);
    }
  }

  HttpResponse send(const HttpRequest& request) override { return perform(request, nullptr, 0); }

  HttpResponse download(const HttpRequest& request, const DownloadHandlers& handlers,
                        size_t chunk_size) override {
    return perform(request, &handlers, chunk_size);
  }

 private:
  HttpResponse perform(const HttpRequest& request, const DownloadHandlers* handlers,
                       size_t chunk_size) {
    HttpResponse response;
    const Limits limits(request);
    auto fail = [&](const char* kind, const std::string& detail, bool not_sent) {
      response.ok = false;
      response.error = std::string(kind) + ": " + detail;
      response.not_sent = not_sent;
      return response;
    };
    auto fail_code = [&](DWORD code) {
      if (code == ERROR_WINHTTP_TIMEOUT) return fail("Timeout", limits.timeout_text(), false);
      if (is_tls_failure(code)) return fail("SSLError", system_message(code), true);
      return fail("ConnectionError", system_message(code), is_before_sending(code));
    };
    if (!session_.h) return fail("ConnectionError", "cannot create an HTTP session", true);

    const std::wstring url = windows::to_wide(build_url(request.url, request.query));
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength =
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
      return fail("ConnectionError", "URL rejected: " + request.url, true);
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.empty()) target = L"/";

    InternetHandle connection(WinHttpConnect(session_.h, host.c_str(), parts.nPort, 0));
    if (!connection.h) return fail_code(GetLastError());
    const std::wstring method = windows::to_wide(request.method);
    InternetHandle req(
        WinHttpOpenRequest(connection.h, method.c_str(), target.c_str(), nullptr,
                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                           parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!req.h) return fail_code(GetLastError());
    for (const auto& [name, value] : request.headers) {
      const std::wstring line = windows::to_wide(name + ": " + value);
      WinHttpAddRequestHeaders(req.h, line.c_str(), static_cast<DWORD>(line.size()),
                               WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
    }

    limits.apply(req.h);
    const DWORD body_size = static_cast<DWORD>(request.body.size());
    if (!WinHttpSendRequest(req.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            body_size ? const_cast<char*>(request.body.data()) : nullptr, body_size,
                            body_size, 0)) {
      return fail_code(GetLastError());
    }
    limits.apply(req.h);
    if (!WinHttpReceiveResponse(req.h, nullptr)) return fail_code(GetLastError());

    DWORD status = 0;
    DWORD size = sizeof status;
    WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    response.status = static_cast<long>(status);
    response.headers = reply_headers(req.h);
    if (handlers && handlers->on_headers) {
      std::optional<long long> length;
      if (auto text = response.header("content-length")) {
        try {
          length = std::stoll(*text);
        } catch (const std::exception&) {
        }
      }
      handlers->on_headers(response.status, length);
    }

    std::vector<char> buffer(handlers && chunk_size > 0 ? chunk_size : 64 * 1024);
    for (;;) {
      if (limits.past_deadline()) return fail("Timeout", limits.timeout_text(), false);
      if (handlers && handlers->keep_going && !handlers->keep_going()) {
        return fail("Aborted", "the transfer was stopped", false);
      }
      limits.apply(req.h);
      DWORD got = 0;
      if (!WinHttpReadData(req.h, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
        return fail_code(GetLastError());
      }
      if (got == 0) break;
      if (handlers) {
        if (handlers->on_data && !handlers->on_data(buffer.data(), got)) {
          return fail("Aborted", "the receiver stopped the transfer", false);
        }
      } else {
        response.body.append(buffer.data(), got);
      }
    }
    response.ok = true;
    return response;
  }

  InternetHandle session_;
};

}  // namespace

std::unique_ptr<HttpClient> make_http_client(HttpClientOptions /*options*/) {
  return std::make_unique<WinHttpClient>();
}

}  // namespace kestrel
