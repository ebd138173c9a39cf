// The character card reader and writer. Properties: a card that reads writes
// back as text that reads again to the same card (a non-finite
// talkativeness is written as null and so comes back 0.0), and from then on
// the text is a fixed point; both layouts hold the same card.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "character/card.h"
#include "common/unicode.h"
#include "fuzz/check.h"

namespace c = talvex::characters;

namespace {

// What a written card can hold: non-finite floats become null, which reads
// as 0.0.
c::Character as_written(c::Character card) {
  for (float* f : {&card.talkativeness, &card.data.extensions.talkativeness}) {
    if (!std::isfinite(*f)) *f = 0.0F;
  }
  return card;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = talvex::fuzz::as_text(data, size);
  const auto card = c::card_deserialize(text);
  if (!card.ok()) {
    TALVEX_FUZZ_CHECK(!card.error().empty());
    return 0;
  }
  const std::string written = c::card_to_json(*card);
  TALVEX_FUZZ_CHECK(talvex::unicode::is_valid_utf8(written));
  const auto again = c::card_deserialize(written);
  TALVEX_FUZZ_CHECK(again.ok(), talvex::fuzz::shown(text) + " written as " + written + ": " + again.error());
  TALVEX_FUZZ_CHECK(*again == as_written(*card), talvex::fuzz::shown(text) + " written as " + written);
  TALVEX_FUZZ_CHECK(c::card_to_json(*again) == c::card_to_json(as_written(*card)), written);
  TALVEX_FUZZ_CHECK(c::card_to_json(*c::card_deserialize(c::card_to_json(*again))) == c::card_to_json(*again));

  const std::string pretty = c::card_to_json_pretty(*card);
  const auto from_pretty = c::card_deserialize(pretty);
  TALVEX_FUZZ_CHECK(from_pretty.ok(), pretty + ": " + from_pretty.error());
  TALVEX_FUZZ_CHECK(*from_pretty == *again, pretty);
  return 0;
}
