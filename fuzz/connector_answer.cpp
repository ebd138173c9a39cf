// What a connector printed, as the connector action reads it. Properties:
// the object found starts at the first "{" and ends with "}"; an answer is
// read only from "{}" or text a conforming JSON parser accepts; a failed
// answer always says why; the answer writes back as JSON that reads back.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/connectors.h"
#include "common/unicode.h"
#include "fuzz/check.h"

namespace a = talvex::agent;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Outputs are decoded lossily before they are read.
  const std::string text = talvex::unicode::to_utf8_lossy(talvex::fuzz::as_text(data, size));
  const bool exit_ok = size > 0 && (data[0] & 1);
  if (const auto found = a::first_json_object(text)) {
    TALVEX_FUZZ_CHECK(found->data() == text.data() + text.find('{'), talvex::fuzz::shown(text));
    TALVEX_FUZZ_CHECK(found->ends_with('}'), talvex::fuzz::shown(*found));
  }
  const auto read = a::parse_connector_result(text, exit_ok, "");
  if (!read.ok()) return 0;
  TALVEX_FUZZ_CHECK(talvex::unicode::trim(text) == "{}" || nlohmann::ordered_json::accept(text),
                    talvex::fuzz::shown(text));
  TALVEX_FUZZ_CHECK(read->success || (read->error && !talvex::unicode::is_blank(*read->error)),
                    talvex::fuzz::shown(text));
  const std::string written = a::to_json(*read).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  const auto back = a::parse_connector_result(written, true, "");
  TALVEX_FUZZ_CHECK(back.ok() && back->success == read->success, written);
  return 0;
}
