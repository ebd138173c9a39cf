#include "island/reply_markdown.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "island/markdown_inline.h"

namespace talvex::island {
namespace {

namespace vk = viewkit;

// A run as its tags and text: h heading font, m code font, b strong,
// i emphasis, c code, s strike, q quote colour, L:url link; NBSP shows as
// "°"; runs are split by "|".
std::string describe(const std::vector<vk::TextRun>& runs) {
  std::string out;
  for (const vk::TextRun& r : runs) {
    if (!out.empty()) out += "|";
    std::vector<std::string> tags;
    if (r.font && r.font->size == 13 && r.font->weight == 600) tags.push_back("h");
    if (r.font && r.font->mono) tags.push_back("m");
    if (r.strong) tags.push_back("b");
    if (r.emphasis) tags.push_back("i");
    if (r.code) tags.push_back("c");
    if (r.strike) tags.push_back("s");
    if (r.color) tags.push_back("q");
    if (r.link) tags.push_back("L:" + *r.link);
    if (!tags.empty()) {
      out += "<";
      for (std::size_t i = 0; i < tags.size(); ++i) out += (i ? "," : "") + tags[i];
      out += ">";
    }
    std::string text = r.text;
    for (std::size_t p; (p = text.find("\xC2\xA0")) != std::string::npos;) text.replace(p, 2, "\xC2\xB0");
    out += text;
  }
  return out;
}

std::string blocks(const std::string& md) { return describe(ReplyMarkdown::parseBlocks(md).runs); }

TEST(ReplyMarkdown, LinesByTheirOwnRules) {
  struct Case {
    const char* md;
    const char* runs;
  };
  const std::vector<Case> cases = {
      // headings
      {"# word", "<h>word"},
      {"###### word", "<h>word"},
      {"#word", "#word"},
      {"####### word", "####### word"},
      // list items and their indent
      {"  - word", "°°•°°word"},
      {"    * word", "°°°°•°°word"},
      {"\t- word", "•°°word"},
      {"3) word", "3)°word"},
      {"10. word", "10.°word"},
      // quotes and tables
      {"> a **b** c", "<q>a |<b,q>b|<q> c"},
      {">> x", "<q>> x"},
      {"| a | b |", "a  \xC2\xB7  b"},
      {"| a |  | c |", "a  \xC2\xB7  c"},
      {"x\n|---|:-:|\ny", "x\ny"},
      // breaks act as blank lines
      {"p\n---\nq", "p\n\nq"},
      {"p\n***\nq", "p\n\nq"},
      {"p\n___\nq", "p\n\nq"},
      {"p\n-----\nq", "p\n\nq"},
      {"- - -", "•°°- -"},
      {"--", "--"},
      // blank-line spacing
      {"p\n\n\nq", "p\n\nq"},
      {"\n\np", "p"},
      {"# h\n\np", "<h>h|\np"},
      {"a\n\n\n", "a"},
      {"a  \n", "a  "},
      // fenced code keeps its lines; the fences vanish
      {"```python\ncode\n\n  x\n```\nafter", "<m>code|\n|<m> |\n|<m>  x|\nafter"},
      {"```\nopen to the end\n# not a heading", "<m>open to the end|\n|<m># not a heading"},
      {"~~~\nx", "~~~\nx"},
      // links: only http, https and mailto stay
      {"[x](https://a.example)", "<L:https://a.example>x"},
      {"[x](javascript:alert(1))", "x"},
      {"[x](file:///etc/passwd)", "x"},
      {"[x](docs/readme.md)", "x"},
      {"[x](MAILTO:a@b.example)", "<L:MAILTO:a@b.example>x"},
      // CR LF does not cut: one line, a heading by its start
      {"# a\r\nb", "<h>a\r\nb"},
      {"a\r\n\r\nb", "a\r\n\r\nb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.md);
    EXPECT_EQ(blocks(c.md), c.runs);
  }
}

TEST(InlineMarkdown, CommonMarksInlineRules) {
  struct Case {
    const char* text;
    const char* runs;
  };
  const std::vector<Case> cases = {
      {"a *b **c** d* e", "a |<i>b |<b,i>c|<i> d| e"},
      {"**a*", "*|<i>a"},
      {"*a **b*", "*a *|<i>b"},
      {"snake_case_name and *intra*word", "snake_case_name and |<i>intra|word"},
      {"_a_b_ c", "<i>a_b| c"},
      {"a `b` c", "a |<c>b| c"},
      {"``a`b``", "<c>a`b"},
      {"`` `x` ``", "<c>`x`"},
      {"`open", "`open"},
      {"\\*not\\* \\q", "*not* \\q"},
      {"&amp; &copy; &#35; &#x1F600; &#0; &#xD800; &bogus; &#1234567;",
       "& \xC2\xA9 # \xF0\x9F\x98\x80 \xEF\xBF\xBD \xEF\xBF\xBD &bogus; \xEF\xBF\xBD"},
      {"~~s~~ and ~t~ and ~~~u~~~", "<s>s| and ~t~ and ~~~u~~~"},
      {"[a *b*](https://x.example)", "<L:https://x.example>a |<i,L:https://x.example>b"},
      {"[a](<https://x.example/a b>) [c](/d \"title\")", "<L:https://x.example/a b>a| |<L:/d>c"},
      {"[a [b](https://x.example) c](https://y.example)", "[a |<L:https://x.example>b| c](https://y.example)"},
      {"[no link] [x]()", "[no link] |<L:>x"},
      {"<https://a.example/c?d> <me@x.example> <not a link>",
       "<L:https://a.example/c?d>https://a.example/c?d| |<L:mailto:me@x.example>me@x.example| <not a link>"},
      {"![alt *x*](img.png)", "alt |<i>x"},
      {"<b>html</b> stays", "<b>html</b> stays"},
      {"  spaces  kept  ", "  spaces  kept  "},
      {"line\\\nbreak", "line\nbreak"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(describe(markdown::parse_inline(c.text)), c.runs);
  }
  EXPECT_EQ(markdown::link_scheme("HTTPS://x"), "https");
  EXPECT_EQ(markdown::link_scheme("a/b:c"), "");
  EXPECT_EQ(markdown::link_scheme("1http:x"), "");
}

TEST(InlineMarkdown, LongUnbalancedInputParsesWithoutDeepRecursion) {
  for (char c : {'[', '*', '_', '`', '<'}) {
    const std::string text(100000, c);
    const auto runs = markdown::parse_inline(text);
    ASSERT_EQ(runs.size(), 1u) << c;
    EXPECT_EQ(runs[0].text, text);
  }
  // Raw HTML openers that never close stay text. The library looks for the
  // end of each again (time grows with the square of the text), which the
  // island's cut pieces keep small.
  for (const char* opener : {"<?", "<!--", "<![CDATA[", "<!A ", "<a b=\"", "<a b='", "<a b='\""}) {
    std::string text;
    while (text.size() < 20000) text += opener;
    const auto runs = markdown::parse_inline(text);
    ASSERT_EQ(runs.size(), 1u) << opener;
    EXPECT_EQ(runs[0].text, text);
  }
  const std::string nested = std::string(50000, '*') + "a" + std::string(50000, '*');
  const auto runs = markdown::parse_inline(nested);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].text, "a");
  EXPECT_TRUE(runs[0].strong);
  // Invalid UTF-8 is read as repaired text.
  EXPECT_EQ(markdown::parse_inline("a\xff*b*")[0].text, "a\xEF\xBF\xBD");
}

TEST(ReplyMarkdown, CacheHoldsTwelveTextsAndTheirHeights) {
  ReplyMarkdown::clear_cache();
  for (int i = 0; i < 12; ++i) ReplyMarkdown::attributedText("text " + std::to_string(i));
  EXPECT_EQ(ReplyMarkdown::cache_size(), 12u);
  EXPECT_TRUE(ReplyMarkdown::cached("text 0"));
  ReplyMarkdown::attributedText("text 0");  // a hit adds nothing
  EXPECT_EQ(ReplyMarkdown::cache_size(), 12u);
  ReplyMarkdown::attributedText("a 13th");
  EXPECT_EQ(ReplyMarkdown::cache_size(), 1u);
  EXPECT_FALSE(ReplyMarkdown::cached("text 0"));

  const std::string reply = "A reply long enough to wrap onto a second line at a narrow width.";
  const long before = vk::text_layouts_made();
  const double wide = ReplyMarkdown::measuredHeight(reply, 372);
  const long once = vk::text_layouts_made();
  EXPECT_GT(once, before);
  EXPECT_EQ(ReplyMarkdown::measuredHeight(reply, 372), wide);
  EXPECT_EQ(vk::text_layouts_made(), once);
  const double narrow = ReplyMarkdown::measuredHeight(reply, 120);
  EXPECT_GT(vk::text_layouts_made(), once);
  EXPECT_GT(narrow, wide);
  EXPECT_EQ(wide, std::ceil(wide));
  EXPECT_EQ(wide, std::ceil(vk::fitting_size(reply_text(reply), {372, std::nullopt}).height));
}

}  // namespace
}  // namespace talvex::island
