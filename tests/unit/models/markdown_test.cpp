/*
 * Tests the HTML helpers used to show logs and reports. h escapes the five HTML-special
 * characters. render_inline_markdown handles code spans and bold, and render_markdown turns lines
 * into headings, list items and paragraphs. render_report_markdown additionally turns three named
 * space references into characters. compact_json_for_view shortens long strings and image data
 * URLs inside a JSON tree. In every tested input, raw HTML comes out as escaped text.
 */
#include <gtest/gtest.h>

#include "kestrel/models/logs/json_view.h"
#include "kestrel/models/logs/markdown.h"

namespace kestrel {
namespace {

TEST(Html, EscapesTheFiveCharactersOnce) {
  // An existing &amp; is escaped again, and the apostrophe becomes the hex reference &#x27;.
  EXPECT_EQ(h(R"(<a href="x">'&amp;'</a>)"),
            "&lt;a href=&quot;x&quot;&gt;&#x27;&amp;amp;&#x27;&lt;/a&gt;");
  EXPECT_EQ(h("中文 plain"), "中文 plain");
}

TEST(Markdown, InlineSpansAndBold) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "plain"},
      {"a `x<y` b", "a <code>x&lt;y</code> b"},
      {"**bold** and **more**", "<strong>bold</strong> and <strong>more</strong>"},
      {"**see `code` here**", "<strong>see <code>code</code> here</strong>"},
      {"`**not bold**`", "<code>**not bold**</code>"},
      {"a lone ` stays", "a lone ` stays"},
      {"empty `` pair", "empty `` pair"},
      {"``x`", "`<code>x</code>"},
      {"`a` `b`", "<code>a</code> <code>b</code>"},
      {"**a*b**", "**a*b**"},
      {"****", "****"},
      {"***x**", "*<strong>x</strong>"},
      {"1 < 2", "1 &lt; 2"},
      {"<b>raw</b>", "&lt;b&gt;raw&lt;/b&gt;"},
  };
  // Code spans are taken first, so bold markers inside them stay literal. A bold pair needs
  // content without a single asterisk, and in "***x**" the leftmost extra asterisk stays as text.
  // An empty `` pair is left alone, and in "``x`" the second backtick opens the span closed by the
  // third.
  for (const auto& c : cases) EXPECT_EQ(render_inline_markdown(c.in), c.out) << c.in;
  // Text that looks like a placeholder for a code span is plain text.
  const std::string nul_in("\0CODE0\0 `x`", 11);
  EXPECT_EQ(render_inline_markdown(nul_in), std::string("\0CODE0\0 <code>x</code>", 22));
}

TEST(Markdown, Blocks) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "<p>（无内容）</p>"},
      {" \n\u3000\r\n\t", "<p>（无内容）</p>"},
      {"# Title", "<h2>Title</h2>"},
      {"#### Deep", "<h5>Deep</h5>"},
      {"##### five", "<p>##### five</p>"},
      {"#word", "<p>#word</p>"},
      {"#", "<p>#</p>"},
      {"#\u3000全角", "<h2>全角</h2>"},
      {"## **b** `c`", "<h3><strong>b</strong> <code>c</code></h3>"},
      {"1) one\n- two\n3. three", "<ul>\n<li>one</li>\n<li>two</li>\n<li>three</li>\n</ul>"},
      {"- a\n\n- b", "<ul>\n<li>a</li>\n</ul>\n<ul>\n<li>b</li>\n</ul>"},
      {"**bold** line", "<p><strong>bold</strong> line</p>"},
      {"* item", "<ul>\n<li>item</li>\n</ul>"},
      {"-", "<p>-</p>"},
      {"-x", "<p>-x</p>"},
      {"12.x", "<p>12.x</p>"},
      {"１２. 全角数字", "<ul>\n<li>全角数字</li>\n</ul>"},
      {"  indented line  ", "<p>indented line</p>"},
      {"line one\r\nline two\rthree", "<p>line one</p>\n<p>line two</p>\n<p>three</p>"},
      {"- a\n# H\n- b", "<ul>\n<li>a</li>\n</ul>\n<h2>H</h2>\n<ul>\n<li>b</li>\n</ul>"},
      {"- a\ntext", "<ul>\n<li>a</li>\n</ul>\n<p>text</p>"},
      {"```\ncode\n```", "<p>```</p>\n<p>code</p>\n<p>```</p>"},
      {"> quote <i>", "<p>&gt; quote &lt;i&gt;</p>"},
  };
  // One to four # followed by whitespace, the full-width space included, make a heading one level
  // down, h2 to h5. Items start with -, *, or digits (full-width too) followed by "." or ")" and a
  // space. A blank line or any other block closes the list. Every other line is trimmed into its
  // own paragraph, with CR, LF and CRLF each ending a line. Fences and quotes get no special
  // handling.
  for (const auto& c : cases) EXPECT_EQ(render_markdown(c.in), c.out) << c.in;
}

// Only &emsp;, &ensp; and &nbsp;, spelled in lower case with the semicolon, become characters;
// anything else is escaped as usual. The replacement happens before the line is trimmed, so a
// leading &emsp; disappears.
TEST(Markdown, ReportsShowTheSpacesTheirReferencesName) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"**岗位**：工程师&emsp;&emsp;&emsp;&emsp;**部门**：研发部",
       "<p><strong>岗位</strong>：工程师\u2003\u2003\u2003\u2003<strong>部门</strong>：研发部</p>"},
      {"a&ensp;b&nbsp;c", "<p>a\u2002b\u00a0c</p>"},
      {"&emsp;缩进", "<p>缩进</p>"},  // line edges are trimmed as always
      {"&amp;emsp; &emsp &EMSP; <x>", "<p>&amp;amp;emsp; &amp;emsp &amp;EMSP; &lt;x&gt;</p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_report_markdown(c.in), c.out) << c.in;
}

// Length is counted in characters, not bytes: 2050 three-byte characters keep 2048 and report 2
// folded. Arrays and objects are walked, and non-string values pass through unchanged.
TEST(JsonView, ShortensLongStrings) {
  const std::string exact(2048, 'a');
  const std::string over = std::string(2048, 'a') + "b";
  std::string chinese;
  for (int i = 0; i < 2050; ++i) chinese += "中";
  std::string cut_chinese;
  for (int i = 0; i < 2048; ++i) cut_chinese += "中";
  const std::string short_url = "data:image/png;base64,iVBORw0KGgo=";

  Json in = {{"exact", exact},
             {"over", over},
             {"zh", chinese},
             {"url", short_url},
             {"nested", {{"list", {1, true, nullptr, over}}}},
             {"n", 1.5}};
  Json out = compact_json_for_view(in);
  EXPECT_EQ(out["exact"], exact);
  EXPECT_EQ(out["over"], exact + "<已折叠 1 个字符>");
  EXPECT_EQ(out["zh"], cut_chinese + "<已折叠 2 个字符>");
  EXPECT_EQ(out["url"], short_url);
  EXPECT_EQ(out["nested"]["list"][3], exact + "<已折叠 1 个字符>");
  EXPECT_EQ(out["nested"]["list"][1], true);
  EXPECT_EQ(out["n"], 1.5);
  // Member order is kept.
  std::vector<std::string> keys;
  for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"exact", "over", "zh", "url", "nested", "n"}));
}

// An image data URL keeps its prefix, and its payload is replaced by the payload's length and the
// first 16 hex digits of its digest.
TEST(JsonView, FoldsImageDataUrls) {
  // 3000 "A"s; the digest prefix was computed with sha256sum.
  const std::string payload(3000, 'A');
  Json out = compact_json_for_view("data:image/png;base64," + payload);
  EXPECT_EQ(out.get<std::string>(),
            "data:image/png;base64,<已折叠 3000 个 base64 字符，sha256前16位=" +
                std::string("f2eb889620bb1c00") + "；完整内容见本地日志 JSON 文件>");
  // Non-ASCII characters count in the length but not in the digest.
  Json mixed = compact_json_for_view("data:image/jpeg;base64," + payload + "中");
  EXPECT_EQ(mixed.get<std::string>(),
            "data:image/jpeg;base64,<已折叠 3001 个 base64 字符，sha256前16位=" +
                std::string("f2eb889620bb1c00") + "；完整内容见本地日志 JSON 文件>");
  // Long text that is not an image URL is cut like any other.
  Json text = compact_json_for_view("data:text/plain;base64," + payload);
  // The 23-character prefix plus 2025 "A"s fills the 2048-character limit, and 3023 - 2048 = 975
  // characters are folded.
  EXPECT_EQ(text.get<std::string>(),
            "data:text/plain;base64," + std::string(2025, 'A') + "<已折叠 975 个字符>");
}

}  // namespace
}  // namespace kestrel
