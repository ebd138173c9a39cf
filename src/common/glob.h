#pragma once
// Glob matching of labels and URL patterns: "*" (or a run of them, so "**"
// too) matches any run of characters, "?" any one character.

#include <string_view>

namespace talvex {

bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace talvex
