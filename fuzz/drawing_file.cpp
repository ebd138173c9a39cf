// A file of `overlay-drawings/` as the store reads it back. Properties: a
// drawing read is written and read again unchanged (fixed point), its id and
// turn id survive, and no nesting, however deep, stops the reader.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "overlay/drawing_store.h"

namespace o = talvex::overlay;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = talvex::fuzz::as_text(data, size);
  const auto read = o::parse_drawing(text);
  if (!read) return 0;
  const std::string written = o::serialize_drawing(*read);
  const auto back = o::parse_drawing(written);
  TALVEX_FUZZ_CHECK(back.has_value(), written);
  TALVEX_FUZZ_CHECK(back->id == read->id && back->turn_id == read->turn_id, written);
  TALVEX_FUZZ_CHECK(o::serialize_drawing(*back) == written, written);
  return 0;
}
