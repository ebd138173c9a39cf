#pragma once
// JSON from outside the program (files it did not just write, children's
// output, HTTP bodies) read into nlohmann values. Nesting deeper than
// json::kMaxDepth is refused with "recursion limit exceeded": copying,
// comparing and writing an nlohmann value recurse once per level, so a deep
// file would otherwise overflow the stack wherever its value goes next.

#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace talvex::json {

// nlohmann's own message for text that is not JSON, or a number out of range.
Result<nlohmann::json> parse_limited(std::string_view text);
Result<nlohmann::ordered_json> parse_limited_ordered(std::string_view text);

}  // namespace talvex::json
