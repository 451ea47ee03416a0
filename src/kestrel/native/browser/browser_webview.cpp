#include "kestrel/native/browser/browser_webview.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "kestrel/native/digest.h"
#include "kestrel/native/files.h"
#include "kestrel/util/json.h"

namespace kestrel {
namespace {

constexpr std::size_t kSecretBytes = 32;

std::string hex_of(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

// A secret no other local program can guess; throws when the system has no random source.
std::string random_secret() {
  std::array<std::uint8_t, kSecretBytes> bytes{};
  if (!random_bytes(bytes.data(), bytes.size())) {
    throw std::runtime_error("系统随机数不可用");
  }
  return hex_of(std::string(bytes.begin(), bytes.end()));
}

}  // namespace

std::filesystem::path unused_file_name(const std::filesystem::path& folder,
                                       const std::string& name) {
  std::filesystem::path leaf = path_from_utf8(name).filename();
  if (leaf.empty() || leaf == "." || leaf == "..") leaf = "download";
  const std::string stem = path_to_utf8(leaf.stem());
  const std::string extension = path_to_utf8(leaf.extension());
  std::error_code ec;
  std::filesystem::path candidate = folder / leaf;
  for (int n = 2; std::filesystem::exists(candidate, ec) || ec; ++n) {
    if (n > 10000) throw std::runtime_error("无法选择保存文件名");
    candidate = folder / path_from_utf8(stem + " (" + std::to_string(n) + ")" + extension);
  }
  return candidate;
}

BrowserWebview::BrowserWebview(BrowserWebviewOptions options, std::unique_ptr<BrowserOpener> opener,
                               std::unique_ptr<MainThreadLoop> loop)
    : options_(std::move(options)), opener_(std::move(opener)), loop_(std::move(loop)) {
  if (!loop_) loop_ = make_waiting_main_loop();
}

BrowserWebview::~BrowserWebview() {
  if (server_) server_->stop();
}

std::optional<std::string> BrowserWebview::load_error() {
  if (!opener_) return std::string("没有可用的浏览器打开方式");
  return std::nullopt;
}

DesktopWindow& BrowserWebview::create_window(const WindowSetup& setup, ScriptBridge& bridge) {
  if (auto error = load_error()) throw std::runtime_error(*error);
  if (server_) throw std::logic_error("the browser window exists already");
  if (setup.url.find("://") != std::string::npos) {
    throw std::runtime_error("浏览器窗口只能显示已构建的前端（webui/dist）");
  }
  const std::filesystem::path page(setup.url);
  BridgeServerOptions server = options_.server;
  server.web_root = options_.program_root / page.parent_path();
  server.index_page = page.filename().string();
  server.secret = random_secret();
  server_ = std::make_unique<BridgeServer>(std::move(server), bridge);
  server_->start();
  open_page();
  return *this;
}

void BrowserWebview::open_page() {
  {
    std::lock_guard lock(mu_);
    opened_at_ = std::chrono::steady_clock::now();
  }
  opener_->open(server_->page_url());
}

void BrowserWebview::set_closing_handler(std::function<bool()>) {
  // A browser closes its tab without asking the page's host; the program keeps running.
}

LoopEnd BrowserWebview::run() {
  const bool interrupted = loop_->run();
  {
    std::lock_guard lock(mu_);
    destroyed_ = true;
  }
  // The bridge goes away after the loop: no call may reach it any more. A waiting page
  // gets what was queued for it last (its window's close) before the server stops.
  if (server_) server_->stop();
  return interrupted ? LoopEnd::Interrupted : LoopEnd::WindowDestroyed;
}

int BrowserWebview::port() const {
  return server_ ? server_->port() : 0;
}

void BrowserWebview::show() {
  if (!server_) throw std::runtime_error("窗口已关闭");
  {
    std::lock_guard lock(mu_);
    if (destroyed_) throw std::runtime_error("窗口已关闭");
  }
  if (server_->page_present()) {
    // Browsers mostly keep focus with the user; asking is all a page can do.
    server_->post_script("window.focus()");
    return;
  }
  {
    // A page opened moments ago may still be starting: a second one would be a duplicate.
    std::lock_guard lock(mu_);
    if (opened_at_ && std::chrono::steady_clock::now() - *opened_at_ < options_.reopen_after) {
      return;
    }
  }
  open_page();
}

void BrowserWebview::destroy() {
  {
    std::lock_guard lock(mu_);
    if (destroyed_) return;
    destroyed_ = true;
  }
  // The page's own quit call is still being answered: the server stays until the loop has
  // ended, and the page closes its window itself (browsers allow it for app windows).
  if (server_) server_->post_script("window.close()");
  loop_->quit();
}

void BrowserWebview::set_title(const std::string& title) {
  if (server_) server_->post_script("document.title = " + dump_compact(Json(title)));
}

void BrowserWebview::evaluate_js(const std::string& script) {
  if (!server_) throw std::runtime_error("窗口已关闭");
  server_->post_script(script);
}

std::optional<std::string> BrowserWebview::save_file_dialog(const std::string& suggested_name) {
  std::error_code ec;
  std::filesystem::create_directories(options_.save_dir, ec);
  if (options_.save_dir.empty() || !std::filesystem::is_directory(options_.save_dir, ec)) {
    throw std::runtime_error("没有可保存文件的文件夹");
  }
  return path_to_utf8(unused_file_name(options_.save_dir, suggested_name));
}

}  // namespace kestrel
