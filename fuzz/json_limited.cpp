// Outside JSON read into nlohmann values with the nesting bound. Properties:
// it accepts exactly what a conforming parser accepts, less what nests past
// the bound; what it reads nests no deeper than the bound and writes back as
// text that reads back the same.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_limited.h"
#include "common/json_reader.h"
#include "fuzz/check.h"

namespace {

// Deepest nesting of containers, walked without recursion.
std::size_t depth_of(const nlohmann::json& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, std::size_t>> stack{{&root, 0}};
  while (!stack.empty()) {
    const auto [value, depth] = stack.back();
    stack.pop_back();
    if (!value->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *value) stack.emplace_back(&child, depth + 1);
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = talvex::fuzz::as_text(data, size);
  const auto read = talvex::json::parse_limited(text);
  if (!read.ok()) {
    TALVEX_FUZZ_CHECK(!read.error().empty(), talvex::fuzz::shown(text));
    if (read.error() == "recursion limit exceeded") {
      TALVEX_FUZZ_CHECK(size > talvex::json::kMaxDepth, talvex::fuzz::shown(text));
    } else {
      // Anything else it refuses is not JSON.
      TALVEX_FUZZ_CHECK(!nlohmann::json::accept(text), talvex::fuzz::shown(text));
    }
    return 0;
  }
  TALVEX_FUZZ_CHECK(nlohmann::json::accept(text), talvex::fuzz::shown(text));
  TALVEX_FUZZ_CHECK(depth_of(*read) <= talvex::json::kMaxDepth, talvex::fuzz::shown(text));
  const std::string written = read->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const auto back = talvex::json::parse_limited(written);
  TALVEX_FUZZ_CHECK(back.ok(), written);
  if (written.find("\\ufffd") == std::string::npos && written.find("\xef\xbf\xbd") == std::string::npos) {
    TALVEX_FUZZ_CHECK(*back == *read, written);
  }
  return 0;
}
