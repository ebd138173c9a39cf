// One standard-output line of the agent tool, as the stdio reader routes
// it. Properties: only text a conforming JSON parser accepts is read as
// JSON, never nested deeper than the limit; what is read writes back as
// compact JSON that reads back the same; the run id is "main" or a
// non-empty text.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/stdio_protocol.h"
#include "common/unicode.h"
#include "fuzz/check.h"

namespace a = talvex::agent;

namespace {

std::size_t depth(const nlohmann::json& value) {
  std::size_t deepest = 0;
  if (value.is_object() || value.is_array()) {
    for (const auto& item : value) deepest = std::max(deepest, depth(item));
    return deepest + 1;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The line reader hands over lossily decoded lines without their line end.
  const std::string line = talvex::unicode::to_utf8_lossy(talvex::fuzz::as_text(data, size));
  if (line.find('\n') != std::string::npos) return 0;
  const auto parsed = a::parse_agent_line(line);
  if (!parsed) return 0;
  TALVEX_FUZZ_CHECK(nlohmann::json::accept(line), talvex::fuzz::shown(line));
  TALVEX_FUZZ_CHECK(depth(*parsed) <= 129, talvex::fuzz::shown(line));
  const std::string written = a::compact_json(*parsed);
  const auto again = a::parse_agent_line(written);
  TALVEX_FUZZ_CHECK(again && *again == *parsed, written);
  TALVEX_FUZZ_CHECK(a::compact_json(*again) == written, written);
  const std::string run_id = a::event_run_id(*parsed);
  TALVEX_FUZZ_CHECK(!run_id.empty(), written);
  return 0;
}
