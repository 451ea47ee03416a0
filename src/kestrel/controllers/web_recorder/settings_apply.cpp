#include "kestrel/controllers/web_recorder/settings_apply.h"

#include <optional>

#include "kestrel/backend/runtime/constants.h"
#include "kestrel/util/convert.h"
#include "kestrel/util/text.h"

namespace kestrel {
namespace {

// The cloud value (or the current one when the key is missing), converted and clamped;
// nothing when the conversion fails.
std::optional<long long> clamped_int(const Json& doc, const char* key, long long current,
                                     long long lo, long long hi) {
  auto it = doc.find(key);
  std::optional<long long> v = it == doc.end() ? std::optional<long long>(current) : to_int(*it);
  if (!v) return std::nullopt;
  return clamp_int(*v, lo, hi);
}

const std::string* text_member(const Json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

std::vector<std::string> apply_settings_document(EffectiveSettings& s, const Json& doc) {
  std::vector<std::string> labels;
  if (!doc.is_object()) return labels;

  if (auto v = clamped_int(doc, "interval_sec", s.interval_sec, INTERVAL_MIN_SEC, INTERVAL_MAX_SEC);
      v && *v != s.interval_sec) {
    s.interval_sec = *v;
    labels.emplace_back("截图间隔");
  }
  if (auto v = clamped_int(doc, "mouse_idle_cycles", s.mouse_idle_cycles, MOUSE_IDLE_MIN,
                           MOUSE_IDLE_MAX);
      v && *v != s.mouse_idle_cycles) {
    s.mouse_idle_cycles = *v;
    labels.emplace_back("鼠标静止周期");
  }
  if (const std::string* prompt = text_member(doc, "analysis_prompt");
      prompt && !is_blank(*prompt)) {
    std::string cut =
        cut_code_points(py_strip(*prompt), static_cast<size_t>(ANALYSIS_PROMPT_MAX_LEN));
    if (cut != s.analysis_prompt) {
      s.analysis_prompt = std::move(cut);
      labels.emplace_back("提示词");
    }
  }
  if (const std::string* model = text_member(doc, "ark_model");
      model && is_known_ark_model(*model) && *model != s.ark_model) {
    s.ark_model = *model;
    labels.emplace_back("模型");
  }
  if (const std::string* key = text_member(doc, "ark_api_key"); key) {
    std::string trimmed = py_strip(*key);
    if (!trimmed.empty() && trimmed != s.ark_api_key) {
      s.ark_api_key = std::move(trimmed);
      labels.emplace_back("API Key");
    }
  }
  return labels;
}

}  // namespace kestrel
