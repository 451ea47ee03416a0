#pragma once
// The small Markdown dialect used for activity analyses and reports, rendered to HTML
// fragments that the web page inserts as they are. Everything not recognised is
// escaped, so no input can inject markup.
#include <string>
#include <string_view>

namespace kestrel {

// HTML-escapes & < > " ' in one pass.
std::string h(std::string_view text);

// One line: code spans between backquotes, then **bold** (which may hold a code span;
// text inside a code span is never made bold). Nothing else is recognised.
std::string render_inline_markdown(std::string_view line);

// Whole text: headings "#".."####" (shown one level deeper), "-"/"*" bullets and
// "1." / "1)" items in one flat list, every other non-empty line its own paragraph.
std::string render_markdown(std::string_view text);

// A report's Markdown: the space references that reports carry as text ("&emsp;"
// between the header's position and department, also in reports stored long ago, and
// "&ensp;", "&nbsp;") become the space characters they name; the rest as render_markdown.
std::string render_report_markdown(std::string_view text);

}  // namespace kestrel
