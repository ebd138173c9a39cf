#pragma once
// The agent's replies as styled text: a line reader of its own (fenced code,
// headings, list items, quotes, thematic breaks, pipe tables, blank lines)
// with inline Markdown inside each line, and a small cache of converted
// texts with the heights measured for them. Main thread only.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "viewkit/view.h"

namespace talvex::island {

struct ReplyMarkdown {
  // The cached conversion; the cache is emptied whole before a 13th text.
  static viewkit::StyledText attributedText(const std::string& markdown);
  // The height a ReplyText of the text takes at exactly `width`, rounded up;
  // cached per text and width.
  static double measuredHeight(const std::string& markdown, double width);

  static viewkit::StyledText parseBlocks(std::string_view markdown);
  static viewkit::StyledText styleLine(std::string_view line, std::string_view trimmed);
  // Inline Markdown; links keep only the schemes http, https and mailto.
  static viewkit::StyledText inlineText(std::string_view text);

  static std::size_t cache_size();
  static bool cached(const std::string& markdown);
  static void clear_cache();
};

// Size 12 regular, white 92 %, 2 points between lines.
viewkit::TextStyle reply_text_style();
// A text view of the converted Markdown that wraps at the width offered.
viewkit::View reply_text(const std::string& markdown);
// The text cut at every line feed that is not the second half of a CR LF.
std::vector<std::string_view> reply_lines(std::string_view text);

}  // namespace talvex::island
