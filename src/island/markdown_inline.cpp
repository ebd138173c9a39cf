#include "island/markdown_inline.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "common/unicode.h"

// The library's inline pass over the text of one block. It is exported for
// syntax extensions but declared only in the library's private headers,
// which are C, not C++.
struct cmark_map;
extern "C" void cmark_parse_inlines(cmark_parser* parser, cmark_node* parent, cmark_map* refmap, int options);

namespace talvex::island::markdown {
namespace {

constexpr int kOptions = CMARK_OPT_STRIKETHROUGH_DOUBLE_TILDE;

struct ParserDeleter {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct IterDeleter {
  void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

// One parser, with strikethrough, for every text of the thread: the inline
// pass reads only its options, extensions and allocator.
cmark_parser* inline_parser() {
  thread_local std::unique_ptr<cmark_parser, ParserDeleter> parser = [] {
    static const bool registered = (cmark_gfm_core_extensions_ensure_registered(), true);
    (void)registered;
    std::unique_ptr<cmark_parser, ParserDeleter> p(cmark_parser_new(kOptions));
    if (cmark_syntax_extension* strike = cmark_find_syntax_extension("strikethrough")) {
      cmark_parser_attach_syntax_extension(p.get(), strike);
    }
    return p;
  }();
  // The extensions' marks are a table the library shares; a finished
  // document parse may take them out again.
  cmark_manage_extensions_special_characters(parser.get(), 1);
  return parser.get();
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
// The white space the library trims at the ends of a block's text.
bool is_edge_space(char c) { return is_blank(c) || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The white space around each line end of the text, as written: the library
// drops the blanks before and after a line end and gives a break, which
// takes them back here so white space stays as written.
std::vector<std::string> line_end_sites(std::string_view text) {
  std::vector<std::string> sites;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    std::size_t start = i;
    while (start > 0 && is_blank(text[start - 1])) --start;
    std::size_t end = i + 1;
    if (text[i] == '\r' && end < text.size() && text[end] == '\n') ++end;
    // After an escaping backslash the next line's blanks stay its text.
    std::size_t slashes = 0;
    while (slashes < start && text[start - 1 - slashes] == '\\') ++slashes;
    if (slashes % 2 == 0) {
      while (end < text.size() && is_blank(text[end])) ++end;
    }
    sites.emplace_back(text.substr(start, end - start));
    i = end - 1;
  }
  return sites;
}

std::size_t line_ends_in(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && !(i + 1 < text.size() && text[i + 1] == '\n'))) ++count;
  }
  return count;
}

class Runs {
 public:
  void add(std::string_view text, const viewkit::TextRun& style) {
    if (text.empty()) return;
    if (!out_.empty()) {
      viewkit::TextRun& last = out_.back();
      if (last.strong == style.strong && last.emphasis == style.emphasis && last.strike == style.strike &&
          last.code == style.code && last.link == style.link) {
        last.text += text;
        return;
      }
    }
    viewkit::TextRun r = style;
    r.text = text;
    out_.push_back(std::move(r));
  }
  std::vector<viewkit::TextRun> take() { return std::move(out_); }

 private:
  std::vector<viewkit::TextRun> out_;
};

}  // namespace

std::vector<viewkit::TextRun> parse_inline(std::string_view input) {
  std::string text = unicode::to_utf8_lossy(input);
  // U+0000 reads as U+FFFD, as CommonMark asks (and the library's text is
  // NUL-terminated).
  for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at)) text.replace(at, 1, "\xEF\xBF\xBD");

  std::size_t a = 0;
  std::size_t b = text.size();
  while (a < b && is_edge_space(text[a])) ++a;
  while (b > a && is_edge_space(text[b - 1])) --b;
  const std::string_view all(text);
  const std::string_view core = all.substr(a, b - a);

  Runs runs;
  runs.add(all.substr(0, a), {});
  if (!core.empty()) {
    cmark_parser* parser = inline_parser();
    std::unique_ptr<cmark_node, NodeDeleter> paragraph(cmark_node_new(CMARK_NODE_PARAGRAPH));
    cmark_node_set_string_content(paragraph.get(), std::string(core).c_str());
    cmark_parse_inlines(parser, paragraph.get(), nullptr, kOptions);

    const std::vector<std::string> sites = line_end_sites(core);
    std::size_t site = 0;
    // Nesting as deep as the text is held here, not on the stack.
    std::vector<viewkit::TextRun> styles{{}};
    std::unique_ptr<cmark_iter, IterDeleter> it(cmark_iter_new(paragraph.get()));
    for (cmark_event_type ev; (ev = cmark_iter_next(it.get())) != CMARK_EVENT_DONE;) {
      cmark_node* node = cmark_iter_get_node(it.get());
      if (node == paragraph.get()) continue;
      const char* type = cmark_node_get_type_string(node);
      auto is = [type](const char* name) { return std::strcmp(type, name) == 0; };
      const bool container = is("emph") || is("strong") || is("strikethrough") || is("link") || is("image");
      if (container) {
        if (ev == CMARK_EVENT_EXIT) {
          styles.pop_back();
          continue;
        }
        viewkit::TextRun style = styles.back();
        if (is("emph")) style.emphasis = true;
        if (is("strong")) style.strong = true;
        if (is("strikethrough")) style.strike = true;
        // Of nested links the innermost, the one a click opens; an image
        // shows its description.
        if (is("link")) style.link = cmark_node_get_url(node) ? cmark_node_get_url(node) : "";
        styles.push_back(std::move(style));
        continue;
      }
      const char* literal = cmark_node_get_literal(node);
      const std::string_view value = literal ? literal : "";
      if (is("text")) {
        runs.add(value, styles.back());
      } else if (is("code")) {
        viewkit::TextRun style = styles.back();
        style.code = true;
        runs.add(value, style);
      } else if (is("html_inline")) {
        // Raw HTML stays literal, line ends and all.
        runs.add(value, styles.back());
        site += line_ends_in(value);
      } else if (is("softbreak") || is("linebreak")) {
        runs.add(site < sites.size() ? std::string_view(sites[site]) : std::string_view("\n"), styles.back());
        ++site;
      }
    }
  }
  runs.add(all.substr(b), {});
  return runs.take();
}

std::string link_scheme(std::string_view destination) {
  const std::size_t colon = destination.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const std::string_view scheme = destination.substr(0, colon);
  auto alpha = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(static_cast<unsigned char>(scheme[0]))) return {};
  std::string out;
  for (char ch : scheme) {
    const auto c = static_cast<unsigned char>(ch);
    if (!(alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return {};
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  }
  return out;
}

}  // namespace talvex::island::markdown
