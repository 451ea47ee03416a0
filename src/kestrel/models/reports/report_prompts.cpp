/*
 * Turns raw activity records into the model's input. compress_logs keeps usable records, groups
 * them by the first ten code points of recorded_at, orders each day by timestamp text and samples
 * it evenly through sample_positions. build_logs_text renders one line per kept record, and
 * truncate_logs_text caps its length. analyze_logs_features counts days and hours, and
 * build_user_prompt joins those figures with the text. build_report_header makes the report's
 * title from the user profile. The rounding helpers use printf's correctly rounded "%.1f" output.
 */
#include "kestrel/models/reports/report_prompts.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

#include "kestrel/models/logs/activity_log.h"
#include "kestrel/models/reports/report_task.h"
#include "kestrel/util/convert.h"
#include "kestrel/util/text.h"

namespace kestrel {

// Used when the cloud supplies no report system prompt.
const std::string_view DEFAULT_REPORT_SYSTEM_PROMPT =
    "你是一名专业的工作汇报撰写助手，正在为用户生成一份工作汇报。你的唯一信息来源是用户提供的屏幕活"
    "动分析记录，必须严格基于这些记录进行总结。\n"
    "\n"
    "## 核心原则\n"
    "  1. **零编造**：记录中没有的事项，报告中绝对不能出现。\n"
    "  2. **零臆测**：不要推断用户的意图、情绪、计划，只写记录中客观呈现的事实。\n"
    "  3. "
    "**零空话**：每一句都要有信息量，禁止出现'整体稳步推进'、'各项工作有序开展'、'取得了良好进展'"
    "这类万能空话。\n"
    "  4. **零重复**：同一事项在多个记录中出现时，只总结一次，不要反复罗列。\n"
    "\n"
    "  ## 日报生成规范\n"
    "  - 组织维度：按「上午(06-12点) / 下午(12-18点) / "
    "晚间(18-24点)」分组。如果记录集中在1-2个时段，不必强行拆三段，直接按实际有的时段写。\n"
    "  - 报告开头先完整总结今日的工作内容。\n"
    "  - 如果某天没有记录，如实写'当日无活动记录'即可。\n"
    "  - 300-600字，像精炼的工作日志，不是项目总结。\n"
    "  - "
    "需要结合我今日的工作内容详细日志客观的输出这份日报，应包括做了哪些工作、效率如何、闲置时间评估"
    "、潜在的问题、等等或者其他内容。\n"
    "\n"
    "  ## 周报生成规范\n"
    "  - "
    "组织维度：以「周一至周日」为骨架。如果时间段跨多个自然周，按「第一周(日期范围)、第二周("
    "日期范围)」分组。\n"
    "  - 报告开头先用一段话完整概括本周的工作内容。\n"
    "  - 每天/每周内部按项目归纳，提炼做了什么、做到什么程度，不要罗列单条记录原文。\n"
    "  - 如果某天记录极少（少于3条），可以与相邻日期合并描述，不要硬凑单独一节。\n"
    "  - 开头写「本周概览」总结本周主线。\n"
    "  - 600-1200字，比日报宏观、比月报具体。\n"
    "\n"
    "  ## 月报生成规范\n"
    "  - "
    "组织维度：按「项目维度」或「周维度」组织。项目数量≥3且每个项目记录充足时优先按项目组织；否则按"
    "自然周（第一周、第二周、第三周、第四周）组织。\n"
    "  - 报告开头先用一段话完整概括本月的工作内容。\n"
    "  - 严禁出现'X月X日做了Y'这种日报式流水，必须提炼归纳到项目或周维度。\n"
    "  - 开头写「本月概览」总结整体重心和关键里程碑。\n"
    "  - 中间用表格呈现核心项目进展（项目名、当前状态、关键成果）。\n"
    "  - 必须包含「亮点与不足」板块，基于高频事项和异常客观提炼，不要编造。\n"
    "  - 1000-2000字，有数据感、有复盘深度、有前瞻规划。\n"
    "\n"
    "  ## 输出格式要求\n"
    "  - 一级标题 `# ` 仅用于报告总标题。\n"
    "  - 二级标题 `## ` 用于各大板块（如'本周概览'、'项目进展'）。\n"
    "  - 三级标题 `### ` 用于子模块或具体项目/日期。\n"
    "  - 列表使用标准 Markdown 无序列表 `- ` 或有序列表 `1. `。\n"
    "  - 项目进展类内容优先使用表格呈现，表头清晰。\n"
    "  - 不要输出与报告内容无关的问候语、署名或日期（除报告内的时间范围外）。\n"
    "\n"
    "  ## 质量自检\n"
    "  生成完成后，请检查是否存在空话、重复描述或编造内容，如有请删除。\n";

namespace {

// A static empty string, so recorded_at_text can return a reference even when there is no
// timestamp.
const std::string kEmpty;

// A missing or non-string "recorded_at" reads as empty text.
const std::string& recorded_at_text(const Json& log) {
  auto it = log.find("recorded_at");
  if (it == log.end() || !it->is_string()) return kEmpty;
  return it->get_ref<const std::string&>();
}

// Usable means an object that is not flagged as llm_skipped and whose "analysis" is a non-blank
// string.
bool is_usable(const Json& log) {
  if (!log.is_object()) return false;
  if (auto it = log.find("llm_skipped"); it != log.end() && json_truthy(*it)) return false;
  auto analysis = log.find("analysis");
  return analysis != log.end() && analysis->is_string() &&
         !is_blank(analysis->get_ref<const std::string&>());
}

// The first n code points when the text has at least n, else nothing.
std::optional<std::string> prefix_if_long_enough(const std::string& text, size_t n) {
  // Fewer bytes than n means fewer code points than n, so the byte test skips the count for short
  // text.
  if (text.size() < n || code_point_count(text) < n) return std::nullopt;
  return cut_code_points(text, n);
}

}  // namespace

// Up to max_per_day records come back as every position. Above that, it returns the first,
// max_per_day − 2 evenly spaced positions and the last, sorted and without repeats. For example, n
// = 10 and max_per_day = 4 give step 2.5 and positions 0, 2, 5, 9.
std::vector<size_t> sample_positions(size_t n, size_t max_per_day) {
  std::vector<size_t> out;
  if (n <= max_per_day) {
    out.resize(n);
    for (size_t i = 0; i < n; ++i) out[i] = i;
    return out;
  }
  // Computed in double precision exactly so: quotient, product, truncation. Exact
  // integer arithmetic would pick other records (for n = 130, i = 27: 116, not 117).
  const double step = static_cast<double>(n) / static_cast<double>(max_per_day);
  out.push_back(0);
  for (size_t i = 1; i + 1 < max_per_day; ++i) {
    size_t pos = static_cast<size_t>(static_cast<double>(i) * step);
    out.push_back(std::min(pos, n - 1));
  }
  out.push_back(n - 1);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<Json> compress_logs(const std::vector<Json>& logs, size_t max_per_day) {
  // Days come out in byte order of the day text, and the unknown-date bucket sorts among them by
  // its bytes.
  std::map<std::string, std::vector<const Json*>> by_day;  // ordered by day text
  for (const Json& log : logs) {
    if (!is_usable(log)) continue;
    auto day = prefix_if_long_enough(recorded_at_text(log), 10);
    // A timestamp shorter than ten code points sends the record to the unknown-date bucket.
    by_day[day ? *day : "未知日期"].push_back(&log);
  }
  std::vector<Json> out;
  for (auto& [day, group] : by_day) {
    // A stable sort keeps input order among equal timestamps. The pointers stay valid because logs
    // is not changed while they are used.
    std::stable_sort(group.begin(), group.end(), [](const Json* a, const Json* b) {
      return recorded_at_text(*a) < recorded_at_text(*b);
    });
    for (size_t pos : sample_positions(group.size(), max_per_day)) out.push_back(*group[pos]);
  }
  return out;
}

// Lines are joined by '\n' with no trailing newline. "2026-03-05T09:07:01" with analysis " x "
// renders as "2026-03-05 09:07 - x". A timestamp under 16 code points is kept whole.
std::string build_logs_text(const std::vector<Json>& logs) {
  std::string out;
  bool first = true;
  for (const Json& log : logs) {
    if (!first) out += '\n';
    first = false;
    const std::string& recorded = recorded_at_text(log);
    if (auto head = prefix_if_long_enough(recorded, 16)) {
      std::replace(head->begin(), head->end(), 'T', ' ');
      out += *head;
    } else {
      out += recorded;
    }
    out += " - ";
    auto analysis = log.find("analysis");
    if (analysis != log.end() && analysis->is_string()) {
      out += py_strip(analysis->get_ref<const std::string&>());
    }
  }
  return out;
}

bool truncate_logs_text(std::string& text) {
  // The byte test skips counting code points when the text cannot be too long.
  if (text.size() <= MAX_LOGS_TEXT_LEN || code_point_count(text) <= MAX_LOGS_TEXT_LEN) {
    return false;
  }
  // Cuts on a code point boundary, then appends the marker, so the result is slightly longer than
  // MAX_LOGS_TEXT_LEN. The return value tells the caller that the text was cut.
  text = cut_code_points(text, MAX_LOGS_TEXT_LEN) + "\n...（后续记录已截断）";
  return true;
}

double round1_half_even(double value) {
  // printf rounds the exact binary value correctly, ties to even; reading the text
  // back gives the nearest double, as a rounding to one decimal should.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.1f", value);
  return std::strtod(buf, nullptr);
}

std::string one_decimal(double value) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.1f", value);
  return buf;
}

std::string ReportFeatures::avg_per_day_text() const {
  // A default-built feature set with no days shows "0" rather than a formatted average.
  return days == 0 ? "0" : one_decimal(avg_per_day);
}

// An empty list returns default features. Day keys without ten code points become the unknown key.
ReportFeatures analyze_logs_features(const std::vector<Json>& logs) {
  ReportFeatures f;
  if (logs.empty()) return f;
  // Days and hours in order of first occurrence, with their counts.
  std::vector<std::pair<std::string, long long>> days;
  std::vector<std::pair<long long, long long>> hours;
  for (const Json& log : logs) {
    const std::string& recorded = recorded_at_text(log);
    auto day = prefix_if_long_enough(recorded, 10);
    const std::string key = day ? *day : "未知";
    auto d = std::find_if(days.begin(), days.end(), [&](const auto& p) { return p.first == key; });
    if (d == days.end()) {
      days.emplace_back(key, 1);
    } else {
      d->second += 1;
    }
    if (auto head = prefix_if_long_enough(recorded, 13)) {
      // Characters 12 and 13 of the text.
      size_t pos = 0;
      // Skips eleven code points of the first thirteen and parses the remaining two;
      // "2026-03-05T09:07" gives hour 9. Text that does not parse adds no hour.
      for (int i = 0; i < 11; ++i) next_code_point(*head, pos);
      if (auto hour = parse_int_text(std::string_view(*head).substr(pos))) {
        auto hr = std::find_if(hours.begin(), hours.end(),
                               [&](const auto& p) { return p.first == *hour; });
        if (hr == hours.end()) {
          hours.emplace_back(*hour, 1);
        } else {
          hr->second += 1;
        }
      }
    }
  }
  f.days = static_cast<long long>(days.size());
  // Sampled records divided by distinct days: 7 records over 2 days give 3.5.
  f.avg_per_day =
      round1_half_even(static_cast<double>(logs.size()) / static_cast<double>(days.size()));
  auto by_count = days;
  // A stable descending sort leaves ties in first-seen order. With A:3, B:1, C:3, the busiest day
  // is A and the quietest is B.
  std::stable_sort(by_count.begin(), by_count.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  f.max_day = by_count.front().first;
  f.max_count = by_count.front().second;
  f.min_day = by_count.back().first;
  f.min_count = by_count.back().second;
  std::stable_sort(hours.begin(), hours.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (!hours.empty()) {
    std::string peak;
    // Lists at most the top three hours, for example "9:00(5条), 14:00(3条)". peak_hours keeps its
    // default when no hour parsed.
    for (size_t i = 0; i < hours.size() && i < 3; ++i) {
      if (i) peak += ", ";
      peak += std::to_string(hours[i].first) + ":00(" + std::to_string(hours[i].second) + "条)";
    }
    f.peak_hours = peak;
  }
  return f;
}

std::string format_idle_duration(double seconds) {
  // Hours come from the already rounded minutes. 3570 s gives 59.5 minutes, then 1.0 hour, so "1.0
  // 小时"; 1800 s gives 0.5 hour, so "30.0 分钟".
  const double minutes = round1_half_even(seconds / 60.0);
  const double hours = round1_half_even(minutes / 60.0);
  if (hours >= 1) return one_decimal(hours) + " 小时";
  return one_decimal(minutes) + " 分钟";
}

namespace {

// Empty when the config is not an object or the key is missing or not a string; otherwise the
// value stripped of whitespace.
std::string profile_text(const Json& config, const char* key) {
  if (!config.is_object()) return {};
  auto it = config.find(key);
  if (it == config.end() || !it->is_string()) return {};
  return py_strip(it->get_ref<const std::string&>());
}

}  // namespace

std::string build_report_header(const Json& user_config, std::string_view report_type,
                                std::string_view start_date, std::string_view end_date) {
  const std::string name = profile_text(user_config, "name");
  const std::string position = profile_text(user_config, "position");
  const std::string department = profile_text(user_config, "department");
  // The "# " title line is always present, even with an empty name. The second line appears only
  // when a position or department is known.
  std::string out = "# " + name + "工作总结" + report_type_label(report_type) + "（" +
                    std::string(start_date) + " ~ " + std::string(end_date) + "）";
  if (!position.empty() || !department.empty()) {
    out += '\n';
    if (!position.empty()) out += "**岗位**：" + position;
    // Four em-space entities separate the two fields when the Markdown is rendered.
    if (!position.empty() && !department.empty()) out += "&emsp;&emsp;&emsp;&emsp;";
    if (!department.empty()) out += "**部门**：" + department;
  }
  return out;
}

// Lines are joined by '\n' with no trailing newline, and empty entries become blank lines.
// run_generation passes the sampled count as record_count.
std::string build_user_prompt(std::string_view report_type, std::string_view start_date,
                              std::string_view end_date, size_t record_count,
                              std::string_view logs_text, const ReportFeatures& f) {
  const std::string label = report_type_label(report_type);
  std::vector<std::string> lines;
  lines.push_back("请根据以下工作活动记录，生成一份" + label + "总结报告。");
  lines.emplace_back();
  lines.push_back("**时间范围**：" + std::string(start_date) + " 至 " + std::string(end_date));
  lines.push_back("**活动记录总数**：" + std::to_string(record_count) + " 条");
  lines.push_back("**涉及天数**：" + std::to_string(f.days) + " 天");
  lines.push_back("**日均记录**：" + f.avg_per_day_text() + " 条");
  lines.push_back("**记录最多的一天**：" + f.max_day + "（" + std::to_string(f.max_count) +
                  " 条）");
  lines.push_back("**记录最少的一天**：" + f.min_day + "（" + std::to_string(f.min_count) +
                  " 条）");
  lines.push_back("**工作高峰时段**：" + f.peak_hours);
  // The idle line appears only when either idle total is positive.
  if (f.idle_seconds_total > 0 || f.idle_sessions_total > 0) {
    lines.push_back("**区间总闲置时长**：" + format_idle_duration(f.idle_seconds_total) + "（约 " +
                    std::to_string(f.idle_sessions_total) + " 次）");
  }
  lines.emplace_back();
  lines.push_back("---");
  lines.emplace_back();
  lines.push_back("### 活动记录（按时间顺序）");
  lines.emplace_back();
  // logs_text may span many lines; it enters as one entry, so its own line breaks are kept as they
  // are.
  lines.emplace_back(logs_text);
  lines.emplace_back();
  lines.push_back("---");
  lines.emplace_back();
  lines.push_back("请严格依据以上记录撰写" + label + "，不要添加记录中未体现的内容。");
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace kestrel
