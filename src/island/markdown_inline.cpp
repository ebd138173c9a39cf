#include "island/markdown_inline.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "common/unicode.h"

namespace talvex::island::markdown {
namespace {

struct Entity {
  std::string_view name;
  std::string_view text;
};

constexpr Entity kEntities[] = {
#include "island/html_entities.inc"
};

constexpr std::size_t kMaxLinkParens = 32;

bool is_ascii_punct(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// CommonMark's Unicode white space: Zs, tab, line feed, form feed, return.
bool is_space(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool is_punct(char32_t c) { return is_ascii_punct(c) || u_ispunct(static_cast<UChar32>(c)); }

bool ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool ascii_alnum(char32_t c) { return ascii_alpha(c) || ascii_digit(c); }
bool ascii_hex(char32_t c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

struct Piece {
  std::u32string text;
  bool strong = false;
  bool emphasis = false;
  bool strike = false;
  bool code = false;
  std::optional<std::string> link;
  bool locked = false;  // a delimiter's or bracket's own piece
};

struct Delim {
  std::size_t piece;
  char32_t ch;
  std::size_t count;
  std::size_t length;  // of the whole run
  bool can_open;
  bool can_close;
  bool removed = false;
};

struct Bracket {
  std::size_t piece;
  std::size_t delim_bottom;
  bool image;
  bool active = true;
};

class Parser {
 public:
  explicit Parser(std::u32string text) : s_(std::move(text)) {}

  std::vector<viewkit::TextRun> run() {
    const std::size_t n = s_.size();
    std::size_t i = 0;
    while (i < n) {
      const char32_t c = s_[i];
      if (c == '\\') {
        if (i + 1 < n && is_ascii_punct(s_[i + 1])) {
          literal(std::u32string(1, s_[i + 1]));
          i += 2;
        } else if (i + 1 < n && s_[i + 1] == '\n') {
          literal(U"\n");
          i += 2;
        } else {
          literal(U"\\");
          ++i;
        }
      } else if (c == '&') {
        std::size_t end = i;
        if (auto text = reference(i, end)) {
          literal(*text);
          i = end;
        } else {
          literal(U"&");
          ++i;
        }
      } else if (c == '`') {
        i = code_span(i);
      } else if (c == '*' || c == '_' || c == '~') {
        i = delimiter_run(i);
      } else if (c == '[') {
        brackets_.push_back({push_locked(U"["), delims_.size(), false});
        ++i;
      } else if (c == '!' && i + 1 < n && s_[i + 1] == '[') {
        brackets_.push_back({push_locked(U"!["), delims_.size(), true});
        i += 2;
      } else if (c == ']') {
        i = close_bracket(i);
      } else if (c == '<') {
        i = autolink(i);
      } else {
        std::size_t j = i + 1;
        while (j < n && !special(s_[j])) ++j;
        literal(s_.substr(i, j - i));
        i = j;
      }
    }
    process_emphasis(0);
    return runs();
  }

 private:
  static bool special(char32_t c) {
    return c == '\\' || c == '&' || c == '`' || c == '*' || c == '_' || c == '~' || c == '[' || c == ']' || c == '!' ||
           c == '<';
  }

  void literal(const std::u32string& text) {
    if (text.empty()) return;
    if (!pieces_.empty() && !pieces_.back().locked && !pieces_.back().code && !pieces_.back().link) {
      pieces_.back().text += text;
    } else {
      Piece p;
      p.text = text;
      pieces_.push_back(std::move(p));
    }
  }

  std::size_t push_locked(std::u32string text) {
    Piece p;
    p.text = std::move(text);
    p.locked = true;
    pieces_.push_back(std::move(p));
    return pieces_.size() - 1;
  }

  // An entity or numeric reference at `i` (the "&"); `end` past its ";".
  std::optional<std::u32string> reference(std::size_t i, std::size_t& end) const {
    const std::size_t n = s_.size();
    std::size_t j = i + 1;
    if (j < n && s_[j] == '#') {
      ++j;
      const bool hex = j < n && (s_[j] == 'x' || s_[j] == 'X');
      if (hex) ++j;
      const std::size_t start = j;
      std::uint32_t value = 0;
      while (j < n && (hex ? ascii_hex(s_[j]) : ascii_digit(s_[j])) && j - start < (hex ? 6u : 7u)) {
        const char32_t d = s_[j];
        const std::uint32_t digit = ascii_digit(d) ? d - '0' : (d | 0x20) - 'a' + 10;
        value = value * (hex ? 16 : 10) + digit;
        ++j;
      }
      if (j == start || j >= n || s_[j] != ';') return std::nullopt;
      end = j + 1;
      if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::u32string(1, 0xFFFD);
      return std::u32string(1, static_cast<char32_t>(value));
    }
    const std::size_t start = j;
    while (j < n && ascii_alnum(s_[j]) && j - start < 32) ++j;
    if (j == start || j >= n || s_[j] != ';') return std::nullopt;
    std::string name;
    for (std::size_t k = start; k < j; ++k) name.push_back(static_cast<char>(s_[k]));
    const std::string_view text = named_reference(name);
    if (text.empty()) return std::nullopt;
    end = j + 1;
    return unicode::decode_lossy(text);
  }

  std::size_t code_span(std::size_t i) {
    const std::size_t n = s_.size();
    std::size_t k = i;
    while (k < n && s_[k] == '`') ++k;
    const std::size_t len = k - i;
    // The closing run of exactly the same length.
    std::size_t j = k;
    while (j < n) {
      if (s_[j] != '`') {
        ++j;
        continue;
      }
      std::size_t e = j;
      while (e < n && s_[e] == '`') ++e;
      if (e - j == len) {
        std::u32string content = s_.substr(k, j - k);
        std::replace(content.begin(), content.end(), U'\n', U' ');
        const bool all_spaces = content.find_first_not_of(U' ') == std::u32string::npos;
        if (content.size() >= 2 && content.front() == ' ' && content.back() == ' ' && !all_spaces) {
          content = content.substr(1, content.size() - 2);
        }
        Piece p;
        p.text = std::move(content);
        p.code = true;
        pieces_.push_back(std::move(p));
        return e;
      }
      j = e;
    }
    literal(s_.substr(i, len));
    return k;
  }

  std::size_t delimiter_run(std::size_t i) {
    const std::size_t n = s_.size();
    const char32_t c = s_[i];
    std::size_t k = i;
    while (k < n && s_[k] == c) ++k;
    const std::size_t len = k - i;
    if (c == '~' && len != 2) {
      literal(s_.substr(i, len));
      return k;
    }
    const char32_t before = i == 0 ? U'\n' : s_[i - 1];
    const char32_t after = k >= n ? U'\n' : s_[k];
    const bool left = !is_space(after) && (!is_punct(after) || is_space(before) || is_punct(before));
    const bool right = !is_space(before) && (!is_punct(before) || is_space(after) || is_punct(after));
    bool can_open = left;
    bool can_close = right;
    if (c == '_') {
      can_open = left && (!right || is_punct(before));
      can_close = right && (!left || is_punct(after));
    }
    const std::size_t piece = push_locked(s_.substr(i, len));
    if (can_open || can_close) delims_.push_back({piece, c, len, len, can_open, can_close});
    return k;
  }

  static int char_index(char32_t c) { return c == '*' ? 0 : c == '_' ? 1 : 2; }

  void process_emphasis(std::size_t bottom) {
    std::array<std::array<std::array<std::size_t, 3>, 2>, 3> openers_bottom;
    for (auto& a : openers_bottom) {
      for (auto& b : a) b.fill(bottom);
    }
    std::size_t c = bottom;
    while (c < delims_.size()) {
      Delim& closer = delims_[c];
      if (closer.removed || !closer.can_close) {
        ++c;
        continue;
      }
      std::size_t& limit = openers_bottom[char_index(closer.ch)][closer.can_open][closer.length % 3];
      std::optional<std::size_t> found;
      for (std::size_t o = c; o-- > limit;) {
        const Delim& opener = delims_[o];
        if (opener.removed || opener.ch != closer.ch || !opener.can_open) continue;
        if (closer.ch == '~') {
          found = o;
          break;
        }
        const bool odd = (opener.can_close || closer.can_open) && (opener.length + closer.length) % 3 == 0 &&
                         !(opener.length % 3 == 0 && closer.length % 3 == 0);
        if (!odd) {
          found = o;
          break;
        }
      }
      if (!found) {
        limit = c;
        if (!closer.can_open) closer.removed = true;
        ++c;
        continue;
      }
      Delim& opener = delims_[*found];
      const std::size_t use = closer.ch == '~' ? 2 : (opener.count >= 2 && closer.count >= 2 ? 2 : 1);
      opener.count -= use;
      closer.count -= use;
      std::u32string& open_text = pieces_[opener.piece].text;
      open_text.erase(open_text.size() - use);
      std::u32string& close_text = pieces_[closer.piece].text;
      close_text.erase(0, use);
      for (std::size_t p = opener.piece + 1; p < closer.piece; ++p) {
        if (closer.ch == '~') pieces_[p].strike = true;
        else if (use == 2) pieces_[p].strong = true;
        else pieces_[p].emphasis = true;
      }
      for (std::size_t d = *found + 1; d < c; ++d) delims_[d].removed = true;
      if (opener.count == 0) opener.removed = true;
      if (closer.count == 0) {
        closer.removed = true;
        ++c;
      }
    }
    delims_.resize(std::min(delims_.size(), bottom));
  }

  std::size_t close_bracket(std::size_t i) {
    if (brackets_.empty()) {
      literal(U"]");
      return i + 1;
    }
    const Bracket b = brackets_.back();
    brackets_.pop_back();
    std::string destination;
    std::size_t end = i + 1;
    if (!b.active || !inline_link(i + 1, destination, end)) {
      pieces_[b.piece].locked = false;
      literal(U"]");
      return i + 1;
    }
    process_emphasis(b.delim_bottom);
    for (std::size_t p = b.piece + 1; p < pieces_.size(); ++p) {
      if (!b.image && !pieces_[p].link) pieces_[p].link = destination;
      pieces_[p].locked = true;  // later text starts a piece of its own
    }
    pieces_[b.piece].text.clear();
    if (!b.image) {
      for (Bracket& earlier : brackets_) {
        if (!earlier.image) earlier.active = false;
      }
    }
    return end;
  }

  void skip_space(std::size_t& j) const {
    while (j < s_.size() && (s_[j] == ' ' || s_[j] == '\t' || s_[j] == '\n')) ++j;
  }

  // "(destination "title")" at j; the destination with escapes and
  // references resolved.
  bool inline_link(std::size_t j, std::string& destination, std::size_t& end) const {
    const std::size_t n = s_.size();
    if (j >= n || s_[j] != '(') return false;
    ++j;
    skip_space(j);
    std::size_t dest_start = j;
    std::size_t dest_end = j;
    if (j < n && s_[j] == '<') {
      ++j;
      dest_start = j;
      while (j < n && s_[j] != '>' && s_[j] != '\n' && s_[j] != '<') j += (s_[j] == '\\' && j + 1 < n) ? 2 : 1;
      if (j >= n || s_[j] != '>') return false;
      dest_end = j;
      ++j;
    } else {
      std::size_t depth = 0;
      while (j < n && !is_space(s_[j]) && s_[j] >= 0x20 && s_[j] != 0x7F) {
        if (s_[j] == '\\' && j + 1 < n && is_ascii_punct(s_[j + 1])) {
          j += 2;
          continue;
        }
        if (s_[j] == '(') {
          if (++depth > kMaxLinkParens) return false;
        } else if (s_[j] == ')') {
          if (depth == 0) break;
          --depth;
        }
        ++j;
      }
      if (depth != 0) return false;
      dest_end = j;
    }
    const std::size_t before_title = j;
    skip_space(j);
    if (j < n && (s_[j] == '"' || s_[j] == '\'' || s_[j] == '(')) {
      if (j == before_title) return false;  // a title needs white space before it
      const char32_t close = s_[j] == '(' ? U')' : s_[j];
      ++j;
      while (j < n && s_[j] != close) {
        if (s_[j] == '\\' && j + 1 < n) ++j;
        ++j;
      }
      if (j >= n) return false;
      ++j;
      skip_space(j);
    }
    if (j >= n || s_[j] != ')') return false;
    end = j + 1;
    destination = unescape(dest_start, dest_end);
    return true;
  }

  std::string unescape(std::size_t from, std::size_t to) const {
    std::u32string out;
    for (std::size_t k = from; k < to;) {
      if (s_[k] == '\\' && k + 1 < to && is_ascii_punct(s_[k + 1])) {
        out.push_back(s_[k + 1]);
        k += 2;
      } else if (s_[k] == '&') {
        std::size_t end = k;
        if (auto text = reference(k, end); text && end <= to) {
          out += *text;
          k = end;
        } else {
          out.push_back(s_[k++]);
        }
      } else {
        out.push_back(s_[k++]);
      }
    }
    return unicode::encode(out);
  }

  std::size_t autolink(std::size_t i) {
    const std::size_t n = s_.size();
    std::size_t j = i + 1;
    // A scheme of 2 to 32 characters, ":", then no white space, "<" or ">".
    std::size_t k = j;
    if (k < n && ascii_alpha(s_[k])) {
      ++k;
      while (k < n && (ascii_alnum(s_[k]) || s_[k] == '+' || s_[k] == '.' || s_[k] == '-')) ++k;
      const std::size_t scheme = k - j;
      if (scheme >= 2 && scheme <= 32 && k < n && s_[k] == ':') {
        std::size_t e = k + 1;
        while (e < n && s_[e] > 0x20 && s_[e] != '<' && s_[e] != '>') ++e;
        if (e < n && s_[e] == '>') {
          const std::u32string uri = s_.substr(j, e - j);
          push_link(uri, unicode::encode(uri));
          return e + 1;
        }
      }
    }
    // An address.
    auto local = [](char32_t c) {
      return ascii_alnum(c) || (c < 0x80 && std::u32string_view(U".!#$%&'*+/=?^_`{|}~-").find(c) != std::u32string_view::npos);
    };
    k = j;
    while (k < n && local(s_[k])) ++k;
    if (k > j && k < n && s_[k] == '@') {
      std::size_t e = k + 1;
      bool ok = true;
      for (;;) {
        const std::size_t label = e;
        while (e < n && (ascii_alnum(s_[e]) || s_[e] == '-') && e - label < 63) ++e;
        if (e == label || s_[label] == '-' || s_[e - 1] == '-') {
          ok = false;
          break;
        }
        if (e < n && s_[e] == '.') {
          ++e;
          continue;
        }
        break;
      }
      if (ok && e < n && s_[e] == '>') {
        const std::u32string address = s_.substr(j, e - j);
        push_link(address, "mailto:" + unicode::encode(address));
        return e + 1;
      }
    }
    // Raw HTML is kept as it stands: nothing inside it is Markdown.
    if (const std::size_t e = raw_html(i); e > i) {
      literal(s_.substr(i, e - i));
      return e;
    }
    literal(U"<");
    return i + 1;
  }

  // Raw HTML at `i` (the "<"): an open or closing tag, a comment, a
  // processing instruction, a declaration or a CDATA section. Past its end,
  // or `i` when there is none.
  std::size_t raw_html(std::size_t i) const {
    const std::size_t n = s_.size();
    auto starts = [&](std::size_t at, std::u32string_view what) { return s_.compare(at, what.size(), what) == 0; };
    auto find = [&](Seek& memo, std::size_t from, std::u32string_view what) {
      const std::size_t at = seek(memo, from, what);
      return at == std::u32string::npos ? i : at + what.size();
    };
    std::size_t j = i + 1;
    if (starts(j, U"!--")) {
      // Not starting with ">" or "->", no "--" inside, not ending in "-".
      const std::size_t text = j + 3;
      if (starts(text, U">") || starts(text, U"->")) return i;
      const std::size_t close = seek(seek_dashes_, text, U"--");
      if (close == std::u32string::npos || !starts(close, U"-->")) return i;
      return close + 3;
    }
    if (starts(j, U"?")) return find(seek_pi_, j + 1, U"?>");
    if (starts(j, U"![CDATA[")) return find(seek_cdata_, j + 8, U"]]>");
    if (starts(j, U"!")) {
      std::size_t k = j + 1;
      while (k < n && s_[k] >= 'A' && s_[k] <= 'Z') ++k;
      if (k == j + 1 || k >= n || !html_space(s_[k])) return i;
      return find(seek_gt_, k, U">");
    }
    const bool closing = starts(j, U"/");
    if (closing) ++j;
    if (j >= n || !ascii_alpha(s_[j])) return i;
    while (j < n && (ascii_alnum(s_[j]) || s_[j] == '-')) ++j;
    if (closing) {
      skip_html_space(j);
      return j < n && s_[j] == '>' ? j + 1 : i;
    }
    for (;;) {
      const std::size_t before = j;
      skip_html_space(j);
      if (j < n && s_[j] == '>') return j + 1;
      if (starts(j, U"/>")) return j + 2;
      // An attribute needs white space before it.
      if (j == before || j >= n || !(ascii_alpha(s_[j]) || s_[j] == '_' || s_[j] == ':')) return i;
      ++j;
      while (j < n && (ascii_alnum(s_[j]) || s_[j] == '_' || s_[j] == '.' || s_[j] == ':' || s_[j] == '-')) ++j;
      std::size_t k = j;
      skip_html_space(k);
      if (k >= n || s_[k] != '=') continue;
      ++k;
      skip_html_space(k);
      if (k >= n) return i;
      if (s_[k] == '"' || s_[k] == '\'') {
        const std::size_t close = seek(s_[k] == '"' ? seek_double_ : seek_single_, k + 1, s_[k] == '"' ? U"\"" : U"'");
        if (close == std::u32string::npos) return i;
        j = close + 1;
      } else {
        const std::size_t start = k;
        while (k < n && !html_space(s_[k]) && std::u32string_view(U"\"'=<>`").find(s_[k]) == std::u32string_view::npos) ++k;
        if (k == start) return i;
        j = k;
      }
    }
  }

  // A forward search whose answer serves every later search from at or
  // before the match: an unclosed opener repeated is not searched again.
  struct Seek {
    std::size_t from = std::u32string::npos;
    std::size_t at = std::u32string::npos;
  };
  std::size_t seek(Seek& memo, std::size_t from, std::u32string_view what) const {
    if (memo.from != std::u32string::npos && from >= memo.from && (memo.at == std::u32string::npos || memo.at >= from)) {
      return memo.at;
    }
    memo.from = from;
    memo.at = s_.find(what, from);
    return memo.at;
  }

  static bool html_space(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

  void skip_html_space(std::size_t& j) const {
    while (j < s_.size() && html_space(s_[j])) ++j;
  }

  void push_link(const std::u32string& text, std::string url) {
    Piece p;
    p.text = text;
    p.link = std::move(url);
    pieces_.push_back(std::move(p));
  }

  std::vector<viewkit::TextRun> runs() const {
    std::vector<viewkit::TextRun> out;
    for (const Piece& p : pieces_) {
      if (p.text.empty()) continue;
      viewkit::TextRun r;
      r.text = unicode::encode(p.text);
      r.strong = p.strong;
      r.emphasis = p.emphasis;
      r.strike = p.strike;
      r.code = p.code;
      r.link = p.link;
      if (!out.empty()) {
        viewkit::TextRun& last = out.back();
        if (last.strong == r.strong && last.emphasis == r.emphasis && last.strike == r.strike && last.code == r.code &&
            last.link == r.link) {
          last.text += r.text;
          continue;
        }
      }
      out.push_back(std::move(r));
    }
    return out;
  }

  std::u32string s_;
  std::vector<Piece> pieces_;
  std::vector<Delim> delims_;
  std::vector<Bracket> brackets_;
  mutable Seek seek_dashes_, seek_pi_, seek_cdata_, seek_gt_, seek_double_, seek_single_;
};

}  // namespace

std::vector<viewkit::TextRun> parse_inline(std::string_view text) {
  return Parser(unicode::decode_lossy(text)).run();
}

std::string link_scheme(std::string_view destination) {
  const std::size_t colon = destination.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const std::string_view scheme = destination.substr(0, colon);
  if (!ascii_alpha(static_cast<unsigned char>(scheme[0]))) return {};
  std::string out;
  for (char ch : scheme) {
    const auto c = static_cast<unsigned char>(ch);
    if (!(ascii_alnum(c) || c == '+' || c == '-' || c == '.')) return {};
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  }
  return out;
}

std::string_view named_reference(std::string_view name) {
  const auto it = std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                                   [](const Entity& e, std::string_view n) { return e.name < n; });
  if (it == std::end(kEntities) || it->name != name) return {};
  return it->text;
}

}  // namespace talvex::island::markdown
