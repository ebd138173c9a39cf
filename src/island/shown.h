#pragma once
// What the island lays out of its state. The panel is never taller than a
// screen and a preview box scrolls through a bounded text, so every text and
// list is cut to what the views can show before it is laid out: a state of
// megabytes then costs what a full screen of it costs. The state itself stays
// as sent (counts, derived flags and the copied text use all of it); only the
// views read through these cuts.

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvex::island::shown {

// Lists: a screen of the shortest row of each kind.
inline constexpr std::size_t kCards = 24;
inline constexpr std::size_t kJobs = 48;
inline constexpr std::size_t kSteps = 32;
// A card's buttons share one row.
inline constexpr std::size_t kActions = 16;
// A wrapped text without a line limit: more lines and characters than fill
// a screen at the island's smallest text.
inline constexpr std::size_t kLines = 80;
inline constexpr std::size_t kChars = 3000;
// Per line of a text limited to a few lines: more than the widest line holds,
// so the layout still ends it with its ellipsis.
inline constexpr std::size_t kLineChars = 300;
// A preview box: the lines and characters one can scroll through (a few
// boxes' worth; Copy takes all of it), and the characters of one unwrapped
// code line.
inline constexpr std::size_t kPreviewLines = 60;
inline constexpr std::size_t kPreviewChars = 4000;
inline constexpr std::size_t kCodeLineChars = 200;

// "…", which ends a text that was cut.
inline constexpr std::string_view kMore = "\xE2\x80\xA6";

// The text when it has at most `lines` lines and `chars` characters (code
// points); otherwise its beginning within both, followed by kMore. A line
// ends at a line feed, a carriage return, U+2028 or U+2029, as the layout
// breaks them (CR LF is one end). Reads only as far as it keeps.
std::string cut(std::string_view text, std::size_t lines, std::size_t chars);
// A text laid out in at most `max_lines` lines (0: no limit, wrapped).
std::string lines(std::string_view text, int max_lines);

template <class T>
std::span<const T> first(const std::vector<T>& list, std::size_t n) {
  return std::span<const T>(list).first(std::min(list.size(), n));
}

}  // namespace talvex::island::shown
