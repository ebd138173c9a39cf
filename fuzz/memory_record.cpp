// The stored memory record. Properties: every record that decodes encodes
// again, the encoded text decodes to the same record, and encoding is then a
// fixed point; the archived outline reader takes only what decodes, as an
// archived record with the same outline, and takes every archived record's
// encoded text.

#include <cstddef>
#include <cstdint>

#include "fuzz/check.h"
#include "memory_engine/record.h"

namespace m = talvex::memory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = talvex::fuzz::as_text(data, size);
  const auto decoded = m::decode_stored_record(text);
  const auto outline = m::read_archived_outline(text);
  if (outline) {
    TALVEX_FUZZ_CHECK(decoded.ok() && decoded->record.quality_state == m::MemoryQualityState::kArchived,
                      talvex::fuzz::shown(text));
    TALVEX_FUZZ_CHECK(*outline == m::archived_outline(*decoded), talvex::fuzz::shown(text));
  }
  if (!decoded.ok()) {
    TALVEX_FUZZ_CHECK(decoded.error().detail.starts_with("failed to decode stored record: "), decoded.error().detail);
    return 0;
  }
  const auto encoded = m::encode_stored_record(*decoded);
  TALVEX_FUZZ_CHECK(encoded.ok(), talvex::fuzz::shown(text) + ": " + encoded.error().display());
  const auto again = m::decode_stored_record(*encoded);
  TALVEX_FUZZ_CHECK(again.ok(), *encoded + ": " + again.error().display());
  TALVEX_FUZZ_CHECK(*again == *decoded, talvex::fuzz::shown(text) + " encoded as " + *encoded);
  const auto twice = m::encode_stored_record(*again);
  TALVEX_FUZZ_CHECK(twice.ok() && *twice == *encoded, *encoded);
  if (decoded->record.quality_state == m::MemoryQualityState::kArchived) {
    TALVEX_FUZZ_CHECK(m::read_archived_outline(*encoded) == m::archived_outline(*decoded), *encoded);
  }
  return 0;
}
