// Report preparation over a month of records and rendering of a long report.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kestrel/models/logs/markdown.h"
#include "kestrel/models/reports/report_prompts.h"

namespace {

using kestrel::Json;

// 10,000 records over 31 days, about 320 a day, with realistic analysis lengths.
std::vector<Json> make_rows(size_t n) {
  std::vector<Json> rows;
  rows.reserve(n);
  const std::string analysis =
      "用户正在 Visual Studio Code 中编辑 report_prompts.cpp，右侧终端运行单元测试，"
      "浏览器中打开了项目的设计文档和一个 Jira 工单页面，内容涉及报告生成的采样规则。";
  for (size_t i = 0; i < n; ++i) {
    char at[40];
    const size_t day = i % 31 + 1;
    const size_t sec = (i * 7919) % 86400;
    std::snprintf(at, sizeof at, "2026-03-%02zuT%02zu:%02zu:%02zu.000+08:00", day, sec / 3600,
                  sec / 60 % 60, sec % 60);
    rows.push_back({{"id", i},
                    {"recorded_at", at},
                    {"analysis", analysis + std::to_string(i)},
                    {"llm_skipped", i % 17 == 0},
                    {"model", "doubao-seed-2-0-mini-260215"}});
  }
  return rows;
}

void BM_ReportPrompt10k(benchmark::State& state) {
  const auto rows = make_rows(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto sampled = kestrel::compress_logs(rows);
    std::string text = kestrel::build_logs_text(sampled);
    kestrel::truncate_logs_text(text);
    auto features = kestrel::analyze_logs_features(sampled);
    std::string prompt = kestrel::build_user_prompt("monthly", "2026-03-01", "2026-03-31",
                                                    sampled.size(), text, features);
    benchmark::DoNotOptimize(prompt.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReportPrompt10k)->Arg(10000)->Unit(benchmark::kMillisecond);

// A 2,000-line report: headings, lists, paragraphs with bold and code spans.
std::string make_report(size_t lines) {
  std::string out;
  for (size_t i = 0; i < lines; ++i) {
    switch (i % 8) {
      case 0:
        out += "## 第 " + std::to_string(i / 8 + 1) + " 部分：项目进展\n";
        break;
      case 1:
        out += "- 完成 **报告采样** 的实现，修复 `sample_positions` 的边界问题\n";
        break;
      case 2:
        out += "1. 与产品经理讨论 <需求> & 验收标准，确认 **周报** 的结构\n";
        break;
      case 3:
        out += "2) 编写单元测试，覆盖 `compress_logs` 与 `build_user_prompt`\n";
        break;
      case 4:
        out += "\n";
        break;
      case 5:
        out +=
            "本周主要工作集中在日报助手的报告模块，整体进度符合预期，"
            "下周计划完成 **更新管理器** 的下载与校验。\n";
        break;
      case 6:
        out += "* 风险：模型响应时间较长，需要关注 `REQUEST_TIMEOUT_SEC` 设置\n";
        break;
      default:
        out += "#### 小结\n";
        break;
    }
  }
  return out;
}

void BM_RenderMarkdown2000Lines(benchmark::State& state) {
  const std::string report = make_report(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::string html = kestrel::render_markdown(report);
    benchmark::DoNotOptimize(html.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(report.size()));
}
BENCHMARK(BM_RenderMarkdown2000Lines)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
