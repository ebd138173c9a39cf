#include "island/shown.h"

namespace talvex::island::shown {

std::string cut(std::string_view text, std::size_t lines, std::size_t chars) {
  std::size_t line = 1;
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;  // inside a character
    bool ends = c == '\n' || (c == '\r' && !(i + 1 < text.size() && text[i + 1] == '\n'));
    // U+2028 and U+2029: E2 80 A8 and E2 80 A9.
    if (c == 0xE2 && text.substr(i, 2) == "\xE2\x80" && i + 2 < text.size() &&
        (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      ends = true;
    }
    if (count == chars || (ends && line == lines)) return std::string(text.substr(0, i)) + std::string(kMore);
    ++count;
    if (ends) ++line;
  }
  return std::string(text);
}

std::string lines(std::string_view text, int max_lines) {
  if (max_lines <= 0) return cut(text, kLines, kChars);
  // One line more than shown, so the layout knows there is more.
  const auto n = static_cast<std::size_t>(max_lines) + 1;
  return cut(text, n, n * kLineChars);
}

}  // namespace talvex::island::shown
