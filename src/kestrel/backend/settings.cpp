#include "kestrel/backend/settings.h"

#include <algorithm>
#include <system_error>

#include "integrations_config.h"
#include "kestrel/backend/runtime/constants.h"
#include "kestrel/util/convert.h"
#include "kestrel/util/text.h"

namespace kestrel {
namespace fs = std::filesystem;

Settings::Settings(CloudAPI& cloud, const AppPaths& paths) : cloud_(cloud), paths_(paths) {}

Json Settings::cached() const {
  std::shared_ptr<const Json> doc;
  {
    std::lock_guard g(mu_);
    doc = cache_;
  }
  return doc ? *doc : Json::object();
}

void Settings::store(Json document) {
  auto doc = std::make_shared<const Json>(std::move(document));
  std::lock_guard g(mu_);
  cache_ = std::move(doc);
}

Json Settings::load_global_settings(bool refresh) {
  if (!refresh) return cached();
  if (!cloud_.is_logged_in()) return Json::object();
  if (auto doc = fetch_global_settings()) return *doc;
  // Answered from the cache; the caller reports and retries.
  return cached();
}

std::optional<Json> Settings::fetch_global_settings() {
  try {
    const std::optional<std::string> phone = cloud_.user_phone();
    if (!phone) return std::nullopt;
    Json result = cloud_.get_settings();
    if (!result.is_object()) return std::nullopt;
    auto ok = result.find("success");
    if (ok == result.end() || !ok->is_boolean() || !ok->get<bool>()) return std::nullopt;
    auto data = result.find("data");
    Json doc = data == result.end() ? Json::object() : *data;
    if (!doc.is_object()) return std::nullopt;
    store(doc);
    persist(*phone, doc);
    return doc;
  } catch (...) {
    return std::nullopt;
  }
}

namespace {

constexpr const char* kSavedPhone = "phone";
constexpr const char* kSavedSettings = "settings";

}  // namespace

void Settings::persist(const std::string& phone, const Json& document) {
  Json file = Json::object();
  file[kSavedPhone] = phone;
  file[kSavedSettings] = document;
  std::lock_guard g(file_mu_);
  // Every capture tick fetches; the file is written only when something changed.
  if (written_ == file) return;
  try {
    write_json_file(paths_.settings_cache_path(), file, /*owner_only=*/true);
    written_ = std::move(file);
  } catch (...) {
    // Recording goes on with the document in memory; the next change tries again.
  }
}

std::optional<Json> Settings::saved_settings() const {
  const std::optional<std::string> phone = cloud_.user_phone();
  if (!phone) return std::nullopt;
  const Json file = read_json_object_file(paths_.settings_cache_path());
  auto owner = file.find(kSavedPhone);
  auto doc = file.find(kSavedSettings);
  // Another user's settings (and their API key) are never used.
  if (owner == file.end() || !owner->is_string() || *owner != *phone) return std::nullopt;
  if (doc == file.end() || !doc->is_object()) return std::nullopt;
  return *doc;
}

std::optional<Json> Settings::use_saved_settings() {
  std::optional<Json> doc = saved_settings();
  if (!doc) return std::nullopt;
  auto saved = std::make_shared<const Json>(*doc);
  std::lock_guard g(mu_);
  if (!cache_) cache_ = std::move(saved);
  return doc;
}

namespace {

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Cloud value when present and convertible, else config.json's (a missing or bad value
// gives the default); clamped either way.
long long resolve_bounded(const Json& cloud, const Json& config, const char* key,
                          long long fallback, long long lo, long long hi) {
  if (const Json* v = member(cloud, key)) {
    if (auto n = to_int(*v)) return clamp_int(*n, lo, hi);
  }
  std::optional<long long> local;
  if (const Json* v = member(config, key)) local = to_int(*v);
  return clamp_int(local.value_or(fallback), lo, hi);
}

// Trimmed text when the value is text that is not blank.
std::optional<std::string> non_blank_text(const Json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  std::string text = py_strip(v->get<std::string>());
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> known_model(const Json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  const std::string& model = v->get_ref<const std::string&>();
  if (!is_known_ark_model(model)) return std::nullopt;
  return model;
}

}  // namespace

long long Settings::load_interval_sec() {
  return resolve_bounded(cached(), read_json_object_file(paths_.config_path), "interval_sec",
                         DEFAULT_INTERVAL_SEC, INTERVAL_MIN_SEC, INTERVAL_MAX_SEC);
}

long long Settings::load_mouse_idle_cycles() {
  return resolve_bounded(cached(), read_json_object_file(paths_.config_path), "mouse_idle_cycles",
                         DEFAULT_MOUSE_IDLE_CYCLES, MOUSE_IDLE_MIN, MOUSE_IDLE_MAX);
}

std::optional<std::vector<long long>> Settings::load_selected_monitor_indices() {
  const Json config = read_json_object_file(paths_.config_path);
  const Json* v = member(config, "selected_monitor_indices");
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<long long> indices;
  for (const Json& e : *v) {
    if (auto n = to_int(e)) indices.push_back(*n);
  }
  if (indices.empty()) return std::nullopt;
  return indices;
}

std::string Settings::load_prompt() {
  if (auto p = non_blank_text(member(cached(), "analysis_prompt"))) return *p;
  const Json config = read_json_object_file(paths_.config_path);
  if (auto p = non_blank_text(member(config, "analysis_prompt"))) return *p;
  return std::string(PROMPT);
}

std::string Settings::load_ark_model() {
  if (auto m = known_model(member(cached(), "ark_model"))) return *m;
  const Json config = read_json_object_file(paths_.config_path);
  if (auto m = known_model(member(config, "ark_model"))) return *m;
  return std::string(DEFAULT_ARK_MODEL);
}

std::string Settings::load_ark_api_key() {
  if (auto k = non_blank_text(member(cached(), "ark_api_key"))) return *k;
  return get_ark_api_key(paths_.integrations_path);
}

std::string Settings::load_report_system_prompt() {
  return non_blank_text(member(cached(), "report_system_prompt")).value_or("");
}

void ensure_log_dir(const AppPaths& paths) {
  fs::create_directories(paths.log_dir);
}

TokenTally aggregate_tokens_from_activity_logs(const AppPaths& paths) {
  TokenTally tally;
  std::error_code ec;
  if (!fs::is_directory(paths.log_dir, ec)) return tally;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(paths.log_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() >= std::string("activity_.json").size() && starts_with(name, "activity_") &&
        name.ends_with(".json")) {
      files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    std::error_code fec;
    if (!fs::is_regular_file(file, fec)) continue;
    const Json doc = read_json_object_file(file);
    const Json* raw = member(doc, "raw_response");
    if (!raw || !raw->is_object()) continue;
    const Json* usage = member(*raw, "usage");
    if (!usage || !usage->is_object()) continue;
    auto count = [&](const char* key) -> std::optional<long long> {
      const Json* v = member(*usage, key);
      if (!v || v->is_null()) return std::nullopt;
      return to_int(*v);
    };
    const std::optional<long long> input = count("input_tokens");
    const std::optional<long long> output = count("output_tokens");
    bool contributed = false;
    if (input) {
      tally.input_tokens = saturating_add(tally.input_tokens, *input);
      contributed = true;
    }
    if (output) {
      tally.output_tokens = saturating_add(tally.output_tokens, *output);
      contributed = true;
    }
    const Json* total = member(*usage, "total_tokens");
    if (total && !total->is_null()) {
      if (auto n = to_int(*total)) {
        tally.total_tokens = saturating_add(tally.total_tokens, *n);
        contributed = true;
      }
    } else if (input || output) {
      tally.total_tokens =
          saturating_add(tally.total_tokens, saturating_add(input.value_or(0), output.value_or(0)));
      contributed = true;
    }
    if (contributed) ++tally.files;
  }
  return tally;
}

}  // namespace kestrel
