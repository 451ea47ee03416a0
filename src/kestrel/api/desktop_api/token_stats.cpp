// The token figures of the dashboard: computed on a thread of their own and cached, so
// the page's polling never waits for the cloud's statistics call.
#include <pthread.h>

#include "kestrel/api/desktop_api/arguments.h"
#include "kestrel/api/desktop_api/desktop_web_api.h"
#include "kestrel/backend/runtime/cloud_api.h"
#include "kestrel/backend/settings.h"
#include "kestrel/models/logs/activity_log.h"
#include "kestrel/util/convert.h"
#include "kestrel/util/text.h"

namespace kestrel {

namespace {

// A figure of the statistics reply: missing, null, false, 0 and "" count as 0; numeric
// text is read; a fraction is cut toward zero. Anything else is unusable.
std::optional<long long> figure(const Json& data, const char* key) {
  Json value = data.value(key, Json());
  if (!json_truthy(value)) return 0;
  return to_int(value);
}

}  // namespace

Json DesktopWebApi::collect_token_stats() {
  long long total = 0, input = 0, output = 0, files = 0;
  bool from_cloud = false;
  if (deps_.cloud.is_logged_in()) {
    Json reply = deps_.cloud.get_stats("", "");
    if (reply.is_object() && json_truthy(reply.value("success", Json()))) {
      Json data = reply.value("data", Json::object());
      if (data.is_null()) data = Json::object();
      if (data.is_object()) {
        auto t = figure(data, "total_tokens");
        auto i = figure(data, "total_input_tokens");
        auto o = figure(data, "total_output_tokens");
        auto f = figure(data, "usage_log_count");
        if (t && i && o && f) {
          total = *t, input = *i, output = *o, files = *f;
          from_cloud = true;
        }
      }
    }
  }
  if (!from_cloud) {
    TokenTally local = aggregate_tokens_from_activity_logs(deps_.paths);
    total = local.total_tokens, input = local.input_tokens, output = local.output_tokens;
    files = local.files;
  }
  return Json{{"total_tokens", total},
              {"total_tokens_text", total > 0 ? thousands(total) : "0"},
              {"input_tokens", input},
              {"output_tokens", output},
              {"token_file_count", files > 0 ? files : 0}};
}

void DesktopWebApi::schedule_token_stats_refresh() {
  std::lock_guard lock(token_refresh_mu_);
  if (token_refreshing_ || stop_.is_set()) return;
  token_refreshing_ = true;
  // The previous refresh has cleared its flag and is about to end.
  if (token_refresh_thread_.joinable()) token_refresh_thread_.join();
  token_refresh_thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "token-stats-ref");
    try {
      Json figures = collect_token_stats();
      std::lock_guard cache_lock(token_stats_mu_);
      token_stats_cache_ = std::move(figures);
    } catch (...) {
      // The cache keeps the figures of the last refresh that worked.
    }
    std::lock_guard flag_lock(token_refresh_mu_);
    token_refreshing_ = false;
    token_refresh_done_.notify_all();
  });
}

Json DesktopWebApi::load_token_stats(bool refresh) {
  if (refresh) schedule_token_stats_refresh();
  std::lock_guard lock(token_stats_mu_);
  return token_stats_cache_;
}

void DesktopWebApi::wait_token_stats_idle() {
  std::unique_lock lock(token_refresh_mu_);
  token_refresh_done_.wait(lock, [this] { return !token_refreshing_; });
}

}  // namespace kestrel
