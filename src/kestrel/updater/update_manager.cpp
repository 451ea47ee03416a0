#include "kestrel/updater/update_manager.h"

#include <pthread.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "kestrel/native/digest.h"
#include "kestrel/util/convert.h"
#include "kestrel/util/text.h"

namespace kestrel {
namespace fs = std::filesystem;

namespace {

fs::path state_file(const fs::path& data_dir) {
  return data_dir / "update_state.json";
}

std::string hex_of(const unsigned char* digest, unsigned int len) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0f];
  }
  return out;
}

bool is_plain_name_part(const std::string& s) {
  if (s.empty() || s == "." || s == "..") return false;
  for (char c : s) {
    if (c == '/' || c == '\\' || c == '\0' || c == ':') return false;
  }
  return true;
}

// ".dmg" from ".../Vantor-1.2.2.dmg?sig=..": a short alphanumeric extension or nothing.
std::string extension_of_url(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot);
  if (ext.size() < 2 || ext.size() > 10) return {};
  for (size_t i = 1; i < ext.size(); ++i) {
    const char c = ext[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return {};
  }
  return ext;
}

std::string text_member(const Json& info, const char* key) {
  if (!info.is_object()) return {};
  auto it = info.find(key);
  if (it == info.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

Json result(bool success, const std::string& message) {
  return Json{{"success", success}, {"message", message}};
}

}  // namespace

Json load_skip_state(const fs::path& data_dir) {
  return read_json_object_file(state_file(data_dir));
}

void save_skip_version(const fs::path& data_dir, const std::string& version) {
  Json state = load_skip_state(data_dir);
  state["skipped_version"] = version;
  write_json_file(state_file(data_dir), state);
}

bool is_version_skipped(const fs::path& data_dir, const std::string& version) {
  Json state = load_skip_state(data_dir);
  auto it = state.find("skipped_version");
  return it != state.end() && it->is_string() && it->get_ref<const std::string&>() == version;
}

std::optional<std::string> sha256_file_hex(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Sha256 hash;
  if (!hash.ok()) return std::nullopt;
  std::vector<char> buf(UpdateManager::kChunkSize);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto n = in.gcount();
    if (n > 0) hash.update(buf.data(), static_cast<size_t>(n));
  }
  if (in.bad()) return std::nullopt;
  const Sha256Digest digest = hash.finish();
  return hex_of(digest.data(), static_cast<unsigned>(digest.size()));
}

UpdateManager::UpdateManager(HttpClient& http, ProcessRunner& runner, fs::path data_dir, Os os,
                             std::chrono::milliseconds download_timeout)
    : http_(http),
      runner_(runner),
      data_dir_(std::move(data_dir)),
      os_(os),
      download_timeout_(download_timeout) {}

UpdateManager::~UpdateManager() {
  closing_ = true;
  wait_for_download();
}

void UpdateManager::wait_for_download() {
  std::thread worker;
  {
    std::lock_guard lock(mu_);
    worker = std::move(worker_);
  }
  if (worker.joinable()) worker.join();
}

void UpdateManager::set_update_info(Json info) {
  std::lock_guard lock(mu_);
  update_info_ = std::move(info);
}

std::optional<Json> UpdateManager::get_update_info() const {
  std::lock_guard lock(mu_);
  return update_info_;
}

UpdateProgress UpdateManager::progress_snapshot() const {
  std::lock_guard lock(mu_);
  return state_;
}

Json UpdateManager::get_progress() const {
  const UpdateProgress p = progress_snapshot();
  Json out = Json::object();
  out["downloading"] = p.downloading;
  out["progress"] = p.progress;
  out["downloaded_bytes"] = p.downloaded_bytes;
  out["total_bytes"] = p.total_bytes;
  out["downloaded_file"] = p.downloaded_file ? Json(p.downloaded_file->string()) : Json(nullptr);
  return out;
}

std::optional<fs::path> UpdateManager::installer_path(const std::string& version,
                                                      const std::string& url) const {
  if (!is_plain_name_part(version)) return std::nullopt;
  switch (os_) {
    case Os::Windows:
      return download_dir() / ("vantor-windows-" + version + ".exe");
    // The system opener picks the handler by extension, so keep the one of the URL.
    case Os::MacOS:
      return download_dir() / ("vantor-macos-" + version + extension_of_url(url));
    case Os::Linux:
    case Os::Other:
      return download_dir() / ("vantor-linux-" + version + extension_of_url(url));
  }
  return std::nullopt;
}

Json UpdateManager::start_download(const Json& info) {
  std::thread finished;
  {
    std::lock_guard lock(mu_);
    if (state_.downloading) return result(false, "正在下载中，请稍候");
    state_.downloading = true;
    state_.progress = 0;
    state_.downloaded_bytes = 0;
    state_.total_bytes = 0;
    finished = std::move(worker_);  // a previous download that has ended
  }
  if (finished.joinable()) finished.join();
  std::lock_guard lock(mu_);
  worker_ = std::thread([this, info] {
    pthread_setname_np(pthread_self(), "ota-download");
    try {
      run_download(info);
    } catch (...) {
      fail_download();
    }
  });
  return result(true, "开始下载");
}

void UpdateManager::remove_old_installers() const {
  std::error_code ec;
  for (fs::directory_iterator it(download_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool windows_installer = starts_with(name, "vantor-") && name.size() >= 11 &&
                                   name.compare(name.size() - 4, 4, ".exe") == 0;
    const bool own_download =
        starts_with(name, "vantor-macos-") || starts_with(name, "vantor-linux-");
    if (windows_installer || own_download) {
      std::error_code rm;
      fs::remove(it->path(), rm);  // a file in use stays; the new name differs anyway
    }
  }
}

void UpdateManager::fail_download() {
  std::lock_guard lock(mu_);
  state_.downloaded_file.reset();
  state_.progress = -1;
  state_.downloading = false;
}

void UpdateManager::run_download(Json info) {
  const std::string url = text_member(info, "download_url");
  const std::string version = text_member(info, "version");
  long long file_size = 0;
  if (info.is_object()) {
    if (auto it = info.find("file_size"); it != info.end()) file_size = to_int(*it).value_or(0);
  }
  const auto target = installer_path(version, url);
  if (url.empty() || version.empty() || !target) return fail_download();

  std::error_code ec;
  fs::create_directories(download_dir(), ec);
  if (ec) return fail_download();
  remove_old_installers();
  {
    std::lock_guard lock(mu_);
    state_.total_bytes = file_size;
  }

  std::ofstream out;
  long status = 0;
  bool write_failed = false;
  DownloadHandlers handlers;
  handlers.on_headers = [&](long st, std::optional<long long> content_length) {
    status = st;
    if (status >= 400) return;
    const long long total = content_length.value_or(file_size);
    if (total > 0) {
      std::lock_guard lock(mu_);
      state_.total_bytes = total;
    }
    out.open(*target, std::ios::binary | std::ios::trunc);
    write_failed = !out;
  };
  handlers.on_data = [&](const char* data, size_t size) {
    if (status >= 400 || write_failed || !out.is_open()) return false;
    out.write(data, static_cast<std::streamsize>(size));
    if (!out) {
      write_failed = true;
      return false;
    }
    std::lock_guard lock(mu_);
    state_.downloaded_bytes += static_cast<long long>(size);
    if (state_.total_bytes > 0) {
      // A server that sends more than it announced must not push the bar past full.
      state_.progress = static_cast<int>(
          std::min<long long>(100, state_.downloaded_bytes * 100 / state_.total_bytes));
    }
    return true;
  };
  handlers.keep_going = [this] { return !closing_.load(); };

  HttpRequest request;
  request.url = url;
  request.timeout = download_timeout_;
  const HttpResponse response = http_.download(request, handlers, kChunkSize);
  if (out.is_open()) {
    out.close();
    if (!out) write_failed = true;
  }
  if (!response.ok || response.status >= 400 || write_failed || !out.good() ||
      !fs::is_regular_file(*target, ec)) {
    return fail_download();
  }
  std::lock_guard lock(mu_);
  state_.downloaded_file = *target;
  state_.progress = 100;
  update_info_ = info;
  state_.downloading = false;
}

Json UpdateManager::verify_and_install() {
  const UpdateProgress p = progress_snapshot();
  std::error_code ec;
  if (!p.downloaded_file || !fs::exists(*p.downloaded_file, ec)) {
    return result(false, "安装包未下载完成");
  }
  const std::string expected = text_member(get_update_info().value_or(Json::object()), "file_hash");
  const auto actual = sha256_file_hex(*p.downloaded_file);
  // Exact comparison: the announced digest is lower-case hex; anything else, or no
  // digest at all, means the file cannot be trusted and is not started.
  if (expected.empty() || !actual || *actual != expected) {
    return result(false, "文件校验失败，请重新下载");
  }
  const std::string file = p.downloaded_file->string();
  std::vector<std::string> argv;
  switch (os_) {
    case Os::Windows:
      argv = {file, "/SILENT"};
      break;
    case Os::MacOS:
      argv = {"open", file};
      break;
    case Os::Linux:
      // A package goes to the system's installer, which asks for the rights it needs;
      // without polkit the desktop's handler for the file type takes over.
      if (runner_.program_exists("pkexec")) {
        argv = {"pkexec", "apt-get", "install", "-y", file};
      } else {
        argv = {"xdg-open", file};
      }
      break;
    case Os::Other:
      argv = {"xdg-open", file};
      break;
  }
  std::string error;
  if (!runner_.spawn_detached(argv, &error)) return result(false, "启动安装程序失败: " + error);
  return result(true, "安装程序已启动，应用即将关闭");
}

}  // namespace kestrel
