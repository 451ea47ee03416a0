#include "kestrel/controllers/web_recorder/stand_ins.h"

#include <openssl/evp.h>

#include "kestrel/util/text.h"

namespace kestrel::stand_in {

CapturedMonitorImage::CapturedMonitorImage(std::string png_bytes, int monitor_index, int width,
                                           int height, bool is_primary, std::string device)
    : png_bytes_(std::make_shared<const std::string>(std::move(png_bytes))),
      monitor_index_(monitor_index),
      display_name_("显示器 " + std::to_string(monitor_index + 1)),
      width_(width),
      height_(height),
      is_primary_(is_primary),
      device_(std::move(device)) {}

std::string CapturedMonitorImage::llm_label(int position, int total) const {
  std::string s = "第 " + std::to_string(position) + "/" + std::to_string(total) + " 张截图：" +
                  display_name_ + (is_primary_ ? "，主显示器" : "") + "，尺寸 " +
                  std::to_string(width_) + "x" + std::to_string(height_);
  if (!device_.empty()) s += "，设备：" + device_;
  return s;
}

Json CapturedMonitorImage::log_metadata(int position, int total) const {
  Json m = Json::object();
  m["position"] = position;
  m["total"] = total;
  m["monitor_index"] = monitor_index_;
  m["display_name"] = display_name_;
  m["width"] = width_;
  m["height"] = height_;
  m["is_primary"] = is_primary_;
  m["device"] = device_;
  return m;
}

Json captured_images_log_extra(const std::vector<CapturedMonitorImage>& images) {
  Json extra = Json::object();
  extra["capture_mode"] = "per_monitor_image_array";
  extra["capture_screenshot_count"] = images.size();
  Json list = Json::array();
  int total = static_cast<int>(images.size());
  for (int i = 0; i < total; ++i) list.push_back(images[i].log_metadata(i + 1, total));
  extra["capture_images"] = std::move(list);
  return extra;
}

std::string png_to_data_url(std::string_view png) {
  std::string b64(4 * ((png.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                          reinterpret_cast<const unsigned char*>(png.data()),
                          static_cast<int>(png.size()));
  b64.resize(n);
  return "data:image/png;base64," + b64;
}

std::string extract_analysis_text(const Json& response) {
  if (!response.is_object()) return "";
  for (const char* key : {"output_text", "text", "content"}) {
    auto it = response.find(key);
    if (it != response.end() && it->is_string() && !is_blank(it->get<std::string>())) {
      return py_strip(it->get<std::string>());
    }
  }
  std::string out;
  auto output = response.find("output");
  if (output == response.end() || !output->is_array()) return out;
  for (const auto& item : *output) {
    if (!item.is_object() || item.value("type", "") == "reasoning") continue;
    auto content = item.find("content");
    if (content == item.end() || !content->is_array()) continue;
    for (const auto& part : *content) {
      if (part.is_object() && part.value("type", "") == "output_text" && part.contains("text") &&
          part["text"].is_string() && !is_blank(part["text"].get<std::string>())) {
        if (!out.empty()) out += "\n";
        out += py_strip(part["text"].get<std::string>());
      }
    }
  }
  return out;
}

}  // namespace kestrel::stand_in
