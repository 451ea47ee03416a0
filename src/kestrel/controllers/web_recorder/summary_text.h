#pragma once
// The pure parts of the daily work summary: when it runs, whether the start-up check
// needs one, what goes into the prompt and how the model's answer is cleaned.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/util/clock.h"
#include "kestrel/util/json.h"

namespace kestrel {

inline constexpr const char* kWorkSummaryQuestion =
    "今天我都干了些啥呀？你给我简单总结一下，一定要极简的方式，用一段话来给我大概的讲一下我干了"
    "些什么。要求：不要返回 Markdown 格式、不要包含代码块，只用纯文本回答。";

// The next full hour of local time: now plus one hour with minutes, seconds and fractions
// set to zero (so at exactly a full hour it is a whole hour away).
Clock::WallTime next_full_hour(Clock::WallTime now);

// Seconds since 0001-01-01 00:00:00 of a naive "YYYY-MM-DD HH:MM:SS" (one- or two-digit
// month, day and time fields, as strptime reads them); nullopt when it is not such a
// valid date and time.
std::optional<long long> parse_naive_datetime(std::string_view text);

// Whether the start-up check must generate: the cloud answer for today's summary is
// unsuccessful, has no data, no readable generated_at, or one more than 3600 seconds
// before `now` (local time).
bool work_summary_needed(const Json& result, Clock::WallTime now);

// The usable descriptions of the day's rows, in order: non-empty analysis of rows whose
// api_http_status reads "200", trimmed.
std::vector<std::string> collect_summary_descriptions(const Json& rows);
std::string build_summary_prompt(const std::vector<std::string>& descriptions);

// The day's rows are asked for this many at a time: a usual day is one call.
inline constexpr int kWorkSummaryPageSize = 10000;
// The descriptions of one prompt, in code points: as much as a report's records text.
inline constexpr size_t kWorkSummaryTextBudget = 256000;
inline constexpr const char* kWorkSummaryTruncatedNote = "...（后续记录已截断）";

struct SummaryPrompt {
  std::string text;
  size_t used = 0;         // descriptions that went into it
  bool shortened = false;  // some were left out or cut
};

// build_summary_prompt of the descriptions when they fit `budget` code points (with
// their separators). Otherwise of an evenly spread sample of them, the first and the
// last included, as large as fits; a single description that alone is too long is cut
// to the budget and followed by a line feed and kWorkSummaryTruncatedNote.
SummaryPrompt build_bounded_summary_prompt(const std::vector<std::string>& descriptions,
                                           size_t budget = kWorkSummaryTextBudget);

// Strips code fences, inline code, heading marks, bold and emphasis markers and links
// from the model's answer, folds blank lines and trims.
std::string clean_summary_text(std::string_view text);

}  // namespace kestrel
