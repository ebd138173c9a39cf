#pragma once
// Text measures the island shares: user-perceived characters.

#include <cstddef>
#include <string_view>

namespace talvex::island_model {

// Extended grapheme clusters of UTF-8 text (invalid bytes count as U+FFFD),
// counted no further than `limit`: a huge text's only question is often
// whether it has more than a few.
std::size_t grapheme_count(std::string_view text, std::size_t limit = static_cast<std::size_t>(-1));

}  // namespace talvex::island_model
