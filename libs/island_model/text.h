#pragma once
// Text measures the island shares: user-perceived characters.

#include <cstddef>
#include <string_view>

namespace talvex::island_model {

// Extended grapheme clusters of UTF-8 text (invalid bytes count as U+FFFD).
std::size_t grapheme_count(std::string_view text);

}  // namespace talvex::island_model
