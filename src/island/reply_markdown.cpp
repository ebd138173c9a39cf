#include "island/reply_markdown.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/unicode.h"
#include "island/island_shape.h"
#include "island/markdown_inline.h"

namespace talvex::island {
namespace {

namespace vk = viewkit;

constexpr const char* kNbsp = "\xC2\xA0";
constexpr std::size_t kCacheLimit = 12;

struct Entry {
  vk::StyledText text;
  std::map<double, double> heights;
};

std::map<std::string, Entry>& cache() {
  static std::map<std::string, Entry> entries;
  return entries;
}

// Tab and the space separators: the white space lines are trimmed of.
bool is_blank_char(char32_t c) { return c == 0x09 || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

std::string trim_blanks(std::string_view text) {
  const std::u32string s = unicode::decode_lossy(text);
  std::size_t a = 0;
  std::size_t b = s.size();
  while (a < b && is_blank_char(s[a])) ++a;
  while (b > a && is_blank_char(s[b - 1])) --b;
  return unicode::encode(std::u32string_view(s).substr(a, b - a));
}

// The length in bytes of what the pattern matches at the start of the text,
// none when it does not.
std::optional<std::size_t> match_at_start(const icu::RegexPattern& pattern, std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(u, status));
  if (U_FAILURE(status) || !m->lookingAt(status) || U_FAILURE(status)) return std::nullopt;
  const int32_t end = m->end(status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string head;
  u.tempSubString(0, end).toUTF8String(head);
  return head.size();
}

const icu::RegexPattern& pattern(const char* source) {
  // Each pattern is compiled once; the set is fixed.
  static std::map<std::string, std::unique_ptr<icu::RegexPattern>> compiled;
  auto& slot = compiled[source];
  if (!slot) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError error;
    slot.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source), error, status));
  }
  return *slot;
}

const icu::RegexPattern& heading_pattern() { return pattern("^#{1,6}\\s+"); }

bool is_heading(std::string_view trimmed) { return match_at_start(heading_pattern(), trimmed).has_value(); }

void append(vk::StyledText& to, vk::StyledText more) {
  for (vk::TextRun& r : more.runs) to.runs.push_back(std::move(r));
}

vk::StyledText plain(std::string text) { return vk::StyledText::plain(std::move(text)); }

void set_font(vk::StyledText& t, const vk::Font& font) {
  for (vk::TextRun& r : t.runs) r.font = font;
}

void set_color(vk::StyledText& t, const vk::Color& color) {
  for (vk::TextRun& r : t.runs) r.color = color;
}

// Neighbouring runs with the same attributes become one; empty runs go.
vk::StyledText merged(vk::StyledText t) {
  vk::StyledText out;
  for (vk::TextRun& r : t.runs) {
    if (r.text.empty()) continue;
    if (!out.runs.empty()) {
      vk::TextRun& last = out.runs.back();
      std::string text = std::move(r.text);
      r.text = last.text;
      if (r == last) {
        last.text += text;
        continue;
      }
      r.text = std::move(text);
    }
    out.runs.push_back(std::move(r));
  }
  return out;
}

bool is_line_break(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

void strip_trailing_breaks(vk::StyledText& t) {
  while (!t.runs.empty()) {
    std::u32string s = unicode::decode_lossy(t.runs.back().text);
    while (!s.empty() && is_line_break(s.back())) s.pop_back();
    if (s.empty()) {
      t.runs.pop_back();
      continue;
    }
    t.runs.back().text = unicode::encode(s);
    return;
  }
}

bool thematic_break(std::string_view trimmed) {
  const std::u32string s = unicode::decode_lossy(trimmed);
  if (s.size() < 3 || (s[0] != '-' && s[0] != '*' && s[0] != '_')) return false;
  for (char32_t c : s) {
    if (c != s[0]) return false;
  }
  return true;
}

bool delimiter_row(std::string_view trimmed) {
  if (trimmed.find('-') == std::string_view::npos || trimmed.find('|') == std::string_view::npos) return false;
  for (char c : trimmed) {
    if (c != '|' && c != '-' && c != ':' && c != ' ') return false;
  }
  return true;
}

}  // namespace

vk::TextStyle reply_text_style() {
  vk::TextStyle s;
  s.font.size = 12;
  s.font.weight = 400;
  s.color = {1, 1, 1, 0.92};
  s.line_spacing = 2;
  return s;
}

vk::View reply_text(const std::string& markdown) {
  return vk::text(ReplyMarkdown::attributedText(markdown), reply_text_style());
}

vk::StyledText ReplyMarkdown::attributedText(const std::string& markdown) {
  auto& entries = cache();
  if (auto it = entries.find(markdown); it != entries.end()) return it->second.text;
  vk::StyledText text = parseBlocks(markdown);
  if (entries.size() >= kCacheLimit) entries.clear();
  entries.emplace(markdown, Entry{text, {}});
  return text;
}

double ReplyMarkdown::measuredHeight(const std::string& markdown, double width) {
  if (auto it = cache().find(markdown); it != cache().end()) {
    if (auto h = it->second.heights.find(width); h != it->second.heights.end()) return h->second;
  }
  const double height = std::ceil(vk::fitting_size(reply_text(markdown), {width, std::nullopt}).height);
  if (auto it = cache().find(markdown); it != cache().end()) it->second.heights[width] = height;
  return height;
}

vk::StyledText ReplyMarkdown::parseBlocks(std::string_view markdown) {
  const std::string text = unicode::to_utf8_lossy(markdown);
  const vk::Font code_font{11, 400, true, false};
  vk::StyledText out;
  bool in_code = false;
  bool quiet = true;
  for (std::string_view line : reply_lines(text)) {
    const std::string trimmed = trim_blanks(line);
    if (trimmed.starts_with("```")) {
      in_code = !in_code;
      continue;
    }
    std::optional<vk::StyledText> piece;
    if (in_code) {
      piece = plain(line.empty() ? std::string(" ") : std::string(line));
      set_font(*piece, code_font);
    } else if (trimmed.empty() || thematic_break(trimmed)) {
      // a blank line
    } else if (delimiter_row(trimmed)) {
      continue;
    } else {
      piece = styleLine(line, trimmed);
    }
    if (piece) {
      append(out, std::move(*piece));
      append(out, plain("\n"));
      quiet = is_heading(trimmed);
    } else {
      if (!quiet) append(out, plain("\n"));
      quiet = true;
    }
  }
  strip_trailing_breaks(out);
  return merged(std::move(out));
}

vk::StyledText ReplyMarkdown::styleLine(std::string_view line, std::string_view trimmed) {
  if (auto end = match_at_start(heading_pattern(), trimmed)) {
    vk::StyledText t = inlineText(trimmed.substr(*end));
    set_font(t, {13, 600, false, false});
    return t;
  }
  std::size_t spaces = 0;
  while (spaces < line.size() && line[spaces] == ' ') ++spaces;
  std::string indent;
  for (std::size_t i = 0; i < spaces / 2; ++i) indent += std::string(kNbsp) + kNbsp;

  if (auto end = match_at_start(pattern("^[-*+]\\s+"), trimmed)) {
    vk::StyledText t = plain(indent + "\xE2\x80\xA2" + kNbsp + kNbsp);
    append(t, inlineText(trimmed.substr(*end)));
    return merged(std::move(t));
  }
  if (auto end = match_at_start(pattern("^\\d+[.)]\\s+"), trimmed)) {
    const std::string marker = trim_blanks(std::string(trimmed.substr(0, *end)));
    // The marker ends at its "." or ")"; what follows it is white space.
    const std::size_t stop = marker.find_first_of(".)");
    vk::StyledText t = plain(indent + marker.substr(0, stop + 1) + kNbsp);
    append(t, inlineText(trimmed.substr(*end)));
    return merged(std::move(t));
  }
  if (trimmed.starts_with(">")) {
    vk::StyledText t = inlineText(trim_blanks(trimmed.substr(1)));
    set_color(t, palette::white60);
    return t;
  }
  if (trimmed.starts_with("|")) {
    std::string joined;
    std::size_t start = 0;
    while (start <= trimmed.size()) {
      const std::size_t bar = trimmed.find('|', start);
      const std::string_view cell = trimmed.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
      const std::string clean = trim_blanks(cell);
      if (!clean.empty()) {
        if (!joined.empty()) joined += "  \xC2\xB7  ";
        joined += clean;
      }
      if (bar == std::string_view::npos) break;
      start = bar + 1;
    }
    return inlineText(joined);
  }
  return inlineText(line);
}

vk::StyledText ReplyMarkdown::inlineText(std::string_view text) {
  vk::StyledText t;
  t.runs = markdown::parse_inline(text);
  for (vk::TextRun& r : t.runs) {
    if (!r.link) continue;
    const std::string scheme = markdown::link_scheme(*r.link);
    if (scheme != "http" && scheme != "https" && scheme != "mailto") r.link.reset();
  }
  return merged(std::move(t));
}

std::size_t ReplyMarkdown::cache_size() { return cache().size(); }

bool ReplyMarkdown::cached(const std::string& markdown) { return cache().count(markdown) > 0; }

void ReplyMarkdown::clear_cache() { cache().clear(); }

std::vector<std::string_view> reply_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && !(i > 0 && text[i - 1] == '\r')) {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  lines.push_back(text.substr(start));
  return lines;
}

}  // namespace talvex::island
