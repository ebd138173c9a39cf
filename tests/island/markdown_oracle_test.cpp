// Our reading of one piece's inline content against the library's reading
// of the same text as a whole document, with its "~~" strikethrough, run by
// run. Every input begins and ends with a letter and starts no block, so the
// document is one paragraph and neither side has edge white space or block
// syntax to disagree on.

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "island/markdown_inline.h"

namespace talvex::island::markdown {
namespace {

namespace vk = viewkit;

struct Style {
  bool strong = false;
  bool emphasis = false;
  bool strike = false;
  std::optional<std::string> link;
};

void append(std::vector<vk::TextRun>& out, const std::string& text, const Style& style, bool code) {
  if (text.empty()) return;
  vk::TextRun r;
  r.text = text;
  r.strong = style.strong;
  r.emphasis = style.emphasis;
  r.strike = style.strike;
  r.code = code;
  r.link = style.link;
  if (!out.empty()) {
    vk::TextRun& last = out.back();
    if (last.strong == r.strong && last.emphasis == r.emphasis && last.strike == r.strike && last.code == r.code &&
        last.link == r.link) {
      last.text += r.text;
      return;
    }
  }
  out.push_back(std::move(r));
}

// The paragraph's inline nodes as runs: raw HTML as its literal text, an
// image as its description without a link; of nested links the innermost,
// the one a click opens.
void flatten(cmark_node* node, Style style, std::vector<vk::TextRun>& out) {
  const std::string type = cmark_node_get_type_string(node);
  if (type == "text" || type == "html_inline") {
    append(out, cmark_node_get_literal(node), style, false);
    return;
  }
  if (type == "code") {
    append(out, cmark_node_get_literal(node), style, true);
    return;
  }
  if (type == "softbreak" || type == "linebreak") {
    append(out, "\n", style, false);
    return;
  }
  if (type == "emph") style.emphasis = true;
  if (type == "strong") style.strong = true;
  if (type == "strikethrough") style.strike = true;
  if (type == "link") style.link = cmark_node_get_url(node);
  for (cmark_node* c = cmark_node_first_child(node); c; c = cmark_node_next(c)) flatten(c, style, out);
}

std::vector<vk::TextRun> reference_runs(const std::string& text) {
  cmark_gfm_core_extensions_ensure_registered();
  const int options = CMARK_OPT_DEFAULT | CMARK_OPT_STRIKETHROUGH_DOUBLE_TILDE;
  std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser(cmark_parser_new(options), cmark_parser_free);
  cmark_syntax_extension* strike = cmark_find_syntax_extension("strikethrough");
  EXPECT_NE(strike, nullptr);
  if (strike) cmark_parser_attach_syntax_extension(parser.get(), strike);
  cmark_parser_feed(parser.get(), text.data(), text.size());
  std::unique_ptr<cmark_node, decltype(&cmark_node_free)> doc(cmark_parser_finish(parser.get()), cmark_node_free);
  std::vector<vk::TextRun> out;
  cmark_node* paragraph = cmark_node_first_child(doc.get());
  EXPECT_TRUE(paragraph && std::strcmp(cmark_node_get_type_string(paragraph), "paragraph") == 0 && !cmark_node_next(paragraph))
      << "not one paragraph: " << text;
  if (paragraph) flatten(paragraph, {}, out);
  return out;
}

std::string describe(const std::vector<vk::TextRun>& runs) {
  std::string out;
  for (const vk::TextRun& r : runs) {
    out += "[";
    if (r.strong) out += "b";
    if (r.emphasis) out += "i";
    if (r.strike) out += "s";
    if (r.code) out += "c";
    if (r.link) out += "L:" + *r.link;
    out += "]" + r.text;
  }
  return out;
}

TEST(InlineOracle, RunsMatchTheReferenceLibrary) {
  const std::vector<std::string> inputs = {
      // emphasis and strong, nested and unbalanced
      "a *b* c", "a **b** c", "a ***b*** c", "a *b **c** d* e", "a **b *c* d** e", "a ***b* c** d", "a ***b** c* d",
      "a **b* c", "a *b** c", "a **a*", "x **a*", "a *b **c* d", "a ****b**** c", "a *foo**bar**baz* c",
      "a *foo**bar* c", "a **foo*bar*baz** c", "a *(*b*)* c", "a *\"b\"* c", "a * b * c", "a*b*c", "a**b**c",
      // the rule of three
      "a *b**c* d", "a **b***c d", "a *b***c** d",
      // underscores and intraword
      "a _b_ c", "a __b__ c", "snake_case_name x", "a_b_c", "a __b__c d", "a _b _c_ d_ e", "a *b _c* d_ e",
      "a _(_b_)_ c", "a __b _c_ d__ e",
      // punctuation and Unicode around delimiters
      "a*\xE2\x80\x94" "b*\xE2\x80\x94" "c", "a \xC2\xA0*b*\xC2\xA0 c", "a *\xC3\xA9t\xC3\xA9* c", "a **\xE2\x80\x9C" "b\xE2\x80\x9D** c",
      "a*\xE2\x82\xAC" "b*\xE2\x82\xAC" "c", "a*\xC2\xA9" "b*\xC2\xA9" "c", "a*\xC2\xAB" "b\xC2\xBB*c",
      "a_\xC2\xAB" "b\xC2\xBB_c", "a *b*\xE3\x80\x82" "c", "a\xE2\x80\x83*b*\xE2\x80\x83" "c",
      // backtick runs
      "a `b` c", "a ``b ` c`` d", "a `` `b` `` c", "a ` b ` c", "a `  ` c", "a ```b`` c", "a `b``` c``` d `e` f",
      "a `*b*` c", "a *`b`* c", "a `<b>` c", "a `[b](c)` d",
      // escapes
      "a \\*b\\* c", "a \\\\*b* c", "a \\_b_ c", "a \\` c", "a \\q c", "a \\[b](c) d", "a \\~~b~~ c",
      // entity and numeric references
      "a &amp; b", "a &copy; &nbsp; &ngE; b", "a &#35; &#x1F600; b", "a &#0; b", "a &#x110000; b", "a &#xD800; b",
      "a &bogus; b", "a &amp b", "a &#; &#x; b", "a *&ast;b* c",
      // strikethrough by exactly two tildes
      "a ~~s~~ b", "a ~s~ b", "a ~~~s~~~ b", "a ~~s~ b", "a~~s~~b", "a ~~s *t* u~~ b", "a *s ~~t~~ u* b",
      "a ~~ s ~~ b", "a ~~s~~~~t~~ b",
      // links, with emphasis inside and around
      "a [b](http://x.org) c", "a [*b* **c**](https://x.org/p) d", "a *[b](http://x.org)* c", "a [b *c](http://x.org) d*",
      "a *b [c*](http://x.org) d", "a [b](<http://x.org/a b>) c", "a [b](http://x.org \"t\") c", "a [b](http://x.org 't') c",
      "a [b](http://x.org (t)) c", "a [b]( http://x.org ) c", "a [b](c(d)e) f", "a [b](c\\)d) e", "a [b](c&amp;d) e",
      "a [b](<c>) d", "a [b]() c", "a [b] c", "a [b][c] d", "a [b [c](d) e](f) g", "a [b](c) [d](e) f",
      "a [b](c\"t\") d", "a [`b]`](c) d", "a [b](MAILTO:me@x.org) c", "a [b](javascript:alert(1)) c",
      // images show their description
      "a ![b](c.png) d", "a ![b *c*](d.png) e", "a [![b](c.png)](http://x.org) d",
      // autolinks and literal angle brackets
      "a <http://x.org/p?q=1> b", "a <me@x.org> b", "a <MAILTO:me@x.org> b", "a <x:y> b", "a <http://x y> b",
      "a <b> c", "a < b > c", "a <me@x> b", "a <me@-x.org> b", "a <irc://x.org> b",
      // precedence: code spans, autolinks and raw HTML over links and emphasis
      "a [b `c](d)` e", "a *b <http://x.org/*> c", "a [b <http://x.org/]> c](d) e", "a *b `c*` d", "a `b <c` d> e",
      "a <span>*b*</span> c", "a <a href=\"*b*\">c</a> d", "a <!-- *b* --> c", "a <?x *b* ?> c", "a <!X *b*> c",
      "a <![CDATA[*b*]]> c", "a </b *c*> d", "a <b c=*d*> e", "a <b\nc> d",
      "a <!-- b --> c", "a <!--> b", "a <!---> b", "a <!-- b -- c --> d", "a <!-- b ---> c", "a <!-- *b* c",
      "a <b/> c", "a <b /> c", "a <b c> d", "a <b c='*d*'> e", "a <b c=\"d\"e> f", "a <b c = *d*> e", "a <b c=> d",
      "a <1b> *c* d", "a <b-1 c_d:e.f-g=h> i", "a </b c> d", "a </b > c", "a <b\t\nc=*d*> e", "a <?b *c* d",
      "a <![CDATA[*b* c", "a <!b *c*> d", "a <!B*c*> d", "a <b c=`*d*`> e", "a <b 'c'> *d* e", "a <_b> *c* d",
      "a <b _c=*d*> e", "a <b c=\"*d*> e", "a <b>*c*</b> d",
      // more links
      "a [b](c \"t\" d) e", "a [b](c 't\"') d", "a [b](c \"t\\\"u\") d", "a [[b]](c) d", "a [b]](c) d", "a [b\\]](c) d",
      "a ![[b](c)](d) e", "a [b ![c](d)](e) f", "a *b [c](d) e* f", "a **b [c** d](e) f", "a __b [c__ d](e) f",
      "a [b](c) *d [e](f)* g", "a [b](c)(d) e", "a [b](<c) d", "a [b](c d) e", "a [b](\\(c\\)) d", "a [b](c((((d)))) e",
      "a [b](" + std::string(32, '(') + "c" + std::string(32, ')') + ") d",
      "a [b](" + std::string(33, '(') + "c" + std::string(33, ')') + ") d", "a [b](http://x.org/\xC3\xA9) c",
      "a [b](x%20y) c", "a [b](<c>\"t\") d", "a [b](c\t\"t\") d", "a [b](<c\\>d>) e", "a [b]\n(c) d",
      // more references and escapes
      "a &#X41; b", "a &#x41 b", "a &#12345678; b", "a &Auml; &auml b", "a &CounterClockwiseContourIntegral; b", "a &MadeUpName; b",
      "a `b\\`c` d", "a \\&amp; b", "a *b\\*c* d", "a `&amp;` b", "a \\\\ b",
      // more delimiters
      "a _b_\xCE\xB1 c", "a __init__ b", "a *_b_* c", "a _*b*_ c", "a **_b_** c", "a ~~b~~~~ c", "a ~~~~b~~~~ c",
      "a ~~b c", "a *b~~c*~~ d", "a ~~b [c~~](d) e", "a ~~*b*~~ c", "a **b** **c** d", "a *b* *c* d", "a _b_ _c_ d",
      "a ****b c", "a *b **c d", "a **b *c d", "a _b* c", "a *b_ c", "a *b*c*d e", "a **b**c**d e",
      // more autolinks
      "a <mailto:foo@bar.baz> b", "a <foo+special@Bar.baz-bar0.com> b", "a <foo\\+@bar.example.com> b",
      "a <http://foo.bar/baz bim> b", "a <http://example.com/\\[\\> b", "a <a+b+c:d> b", "a <made-up-scheme://foo,bar> b",
      "a <localhost:5001/foo> b", "a <> b", "a <http://x.org/\xC3\xA9> b", "a <a@b.c> and <http://a.b> c",
      "a <" + std::string(64, 'x') + "@y.org> b", "a <x@" + std::string(63, 'y') + ".org> b",
      "a <x@" + std::string(64, 'y') + ".org> b", "a <" + std::string(33, 'x') + ":y> b",
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    EXPECT_EQ(describe(parse_inline(input)), describe(reference_runs(input)));
  }
}

}  // namespace
}  // namespace talvex::island::markdown
