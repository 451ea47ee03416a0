#include "kestrel/controllers/web_recorder/summary_text.h"

#include <algorithm>
#include <ctime>

#include "kestrel/util/text.h"
#include "kestrel/util/time.h"

namespace kestrel {
namespace {

// Days from 0001-01-01 in the proleptic Gregorian calendar.
long long days_from_civil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe);
}

bool is_leap(long long y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_in_month(long long y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Reads 1..max_digits decimal digits at pos.
std::optional<int> read_number(std::string_view s, size_t& pos, size_t max_digits) {
  size_t start = pos;
  int value = 0;
  while (pos < s.size() && pos - start < max_digits && s[pos] >= '0' && s[pos] <= '9') {
    value = value * 10 + (s[pos] - '0');
    ++pos;
  }
  if (pos == start) return std::nullopt;
  return value;
}

bool expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

long long naive_local_seconds(Clock::WallTime t) {
  std::tm tm = local_tm(t);
  return days_from_civil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) * 86400LL +
         tm.tm_hour * 3600LL + tm.tm_min * 60LL + tm.tm_sec;
}

}  // namespace

Clock::WallTime next_full_hour(Clock::WallTime now) {
  std::tm tm = local_tm(now + std::chrono::hours(1));
  tm.tm_min = 0;
  tm.tm_sec = 0;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  return std::chrono::system_clock::from_time_t(t);
}

std::optional<long long> parse_naive_datetime(std::string_view s) {
  size_t pos = 0;
  auto year = read_number(s, pos, 4);
  if (!year || pos != 4 || !expect(s, pos, '-')) return std::nullopt;
  auto month = read_number(s, pos, 2);
  if (!month || !expect(s, pos, '-')) return std::nullopt;
  auto day = read_number(s, pos, 2);
  if (!day || !expect(s, pos, ' ')) return std::nullopt;
  auto hour = read_number(s, pos, 2);
  if (!hour || !expect(s, pos, ':')) return std::nullopt;
  auto minute = read_number(s, pos, 2);
  if (!minute || !expect(s, pos, ':')) return std::nullopt;
  auto second = read_number(s, pos, 2);
  if (!second || pos != s.size()) return std::nullopt;
  if (*year < 1 || *month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) ||
      *hour > 23 || *minute > 59 || *second > 61) {
    return std::nullopt;
  }
  return days_from_civil(*year, *month, *day) * 86400LL + *hour * 3600LL + *minute * 60LL + *second;
}

bool work_summary_needed(const Json& result, Clock::WallTime now) {
  if (!result.is_object()) return true;
  auto success = result.find("success");
  if (success == result.end() || !success->is_boolean() || !success->get<bool>()) return true;
  auto data = result.find("data");
  if (data == result.end() || !data->is_object() || data->empty()) return true;
  auto generated = data->find("generated_at");
  if (generated == data->end() || !generated->is_string()) return true;
  auto at = parse_naive_datetime(generated->get_ref<const std::string&>());
  if (!at) return true;
  return naive_local_seconds(now) - *at > 3600;
}

std::vector<std::string> collect_summary_descriptions(const Json& rows) {
  std::vector<std::string> out;
  if (!rows.is_array()) return out;
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    auto analysis = row.find("analysis");
    if (analysis == row.end()) continue;
    std::string text;
    if (analysis->is_string()) {
      text = analysis->get<std::string>();
    } else if (analysis->is_number()) {
      text = analysis->dump();
    } else {
      continue;  // null, false and containers carry no description
    }
    if (text.empty()) continue;
    auto status = row.find("api_http_status");
    if (status == row.end()) continue;
    std::string status_text = status->is_string() ? status->get<std::string>() : status->dump();
    if (status_text != "200") continue;
    out.push_back(py_strip(text));
  }
  return out;
}

std::string build_summary_prompt(const std::vector<std::string>& descriptions) {
  std::string prompt;
  for (size_t i = 0; i < descriptions.size(); ++i) {
    if (i) prompt += "\n\n";
    prompt += descriptions[i];
  }
  prompt += "\n\n";
  prompt += kWorkSummaryQuestion;
  return prompt;
}

namespace {

size_t joined_length(const std::vector<size_t>& lengths, const std::vector<size_t>& picks) {
  size_t total = picks.empty() ? 0 : 2 * (picks.size() - 1);
  for (size_t i : picks) total += lengths[i];
  return total;
}

// k positions of n spread evenly from the first to the last (k <= n).
std::vector<size_t> spread_positions(size_t n, size_t k) {
  std::vector<size_t> picks;
  if (k == 0) return picks;
  if (k == 1) return {0};
  picks.reserve(k);
  for (size_t j = 0; j < k; ++j) picks.push_back(j * (n - 1) / (k - 1));
  return picks;
}

}  // namespace

SummaryPrompt build_bounded_summary_prompt(const std::vector<std::string>& descriptions,
                                           size_t budget) {
  const size_t n = descriptions.size();
  std::vector<size_t> lengths;
  lengths.reserve(n);
  for (const auto& d : descriptions) lengths.push_back(code_point_count(d));
  std::vector<size_t> all(n);
  for (size_t i = 0; i < n; ++i) all[i] = i;
  if (joined_length(lengths, all) <= budget) {
    return SummaryPrompt{build_summary_prompt(descriptions), n, false};
  }

  // Start from the share of the day that would fit on average and thin out until the
  // sample fits; at worst one description is left.
  const size_t total = joined_length(lengths, all);
  size_t k = std::max<size_t>(
      1, std::min(n - 1, static_cast<size_t>(static_cast<double>(n) * budget / total)));
  std::vector<size_t> picks = spread_positions(n, k);
  while (k > 1 && joined_length(lengths, picks) > budget) {
    k = std::min(k - 1, k * 9 / 10);
    picks = spread_positions(n, std::max<size_t>(k, 1));
  }
  std::vector<std::string> chosen;
  chosen.reserve(picks.size());
  for (size_t i : picks) chosen.push_back(descriptions[i]);
  SummaryPrompt out{{}, chosen.size(), true};
  if (joined_length(lengths, picks) > budget) {
    chosen = {cut_code_points(chosen.front(), budget) + "\n" + kWorkSummaryTruncatedNote};
  }
  out.text = build_summary_prompt(chosen);
  return out;
}

namespace {

// Each step below replaces the non-overlapping matches of one pattern, left to right,
// exactly as a regular-expression substitution would.

// ```...``` (shortest, across lines) removed.
std::string remove_fences(std::string_view s) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t open = s.find("```", pos);
    if (open == std::string_view::npos) break;
    size_t close = s.find("```", open + 3);
    if (close == std::string_view::npos) break;  // no later start can match either
    out.append(s.substr(pos, open - pos));
    pos = close + 3;
  }
  out.append(s.substr(pos));
  return out;
}

// `x` -> x, and likewise for a single-character delimiter.
std::string unwrap_single(std::string_view s, char mark) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t open = s.find(mark, pos);
    if (open == std::string_view::npos) break;
    size_t close = s.find(mark, open + 1);
    if (close == std::string_view::npos) break;
    out.append(s.substr(pos, open - pos));
    out.append(s.substr(open + 1, close - open - 1));
    pos = close + 1;
  }
  out.append(s.substr(pos));
  return out;
}

// **x** -> x, x without '*'.
std::string unwrap_bold(std::string_view s) {
  std::string out;
  size_t i = 0;
  size_t copied = 0;
  while (i + 1 < s.size()) {
    if (s[i] == '*' && s[i + 1] == '*') {
      size_t close = s.find('*', i + 2);
      if (close != std::string_view::npos && close + 1 < s.size() && s[close + 1] == '*') {
        out.append(s.substr(copied, i - copied));
        out.append(s.substr(i + 2, close - i - 2));
        i = copied = close + 2;
        continue;
      }
    }
    ++i;
  }
  out.append(s.substr(copied));
  return out;
}

// A run of 1..6 '#' followed by white space: the marks and all that white space go.
std::string remove_heading_marks(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '#') {
      out.push_back(s[i++]);
      continue;
    }
    size_t run_end = i;
    while (run_end < s.size() && s[run_end] == '#') ++run_end;
    size_t ws_end = run_end;
    while (ws_end < s.size()) {
      size_t next = ws_end;
      if (!is_unicode_space(next_code_point(s, next))) break;
      ws_end = next;
    }
    if (ws_end == run_end) {
      out.append(s.substr(i, run_end - i));  // no white space after the run: no match
    } else {
      // A longer run keeps its leading marks: only the last six can match.
      size_t keep = run_end - i > 6 ? run_end - i - 6 : 0;
      out.append(s.substr(i, keep));
    }
    i = ws_end;
  }
  return out;
}

// [text](target) -> text; both parts one or more characters.
std::string unwrap_links(std::string_view s) {
  std::string out;
  size_t i = 0;
  size_t copied = 0;
  while (i < s.size()) {
    if (s[i] == '[') {
      size_t close = s.find(']', i + 1);
      if (close != std::string_view::npos && close > i + 1 && close + 1 < s.size() &&
          s[close + 1] == '(') {
        size_t paren = s.find(')', close + 2);
        if (paren != std::string_view::npos && paren > close + 2) {
          out.append(s.substr(copied, i - copied));
          out.append(s.substr(i + 1, close - i - 1));
          i = copied = paren + 1;
          continue;
        }
      }
    }
    ++i;
  }
  out.append(s.substr(copied));
  return out;
}

std::string fold_line_feeds(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n' && !out.empty() && out.back() == '\n' && i > 0 && s[i - 1] == '\n') continue;
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

std::string clean_summary_text(std::string_view text) {
  std::string s = remove_fences(text);
  s = unwrap_single(s, '`');
  s = remove_heading_marks(s);
  s = unwrap_bold(s);
  s = unwrap_single(s, '*');
  s = unwrap_links(s);
  s = fold_line_feeds(s);
  return py_strip(s);
}

}  // namespace kestrel
