// Strict base64. Properties: every accepted text is the one spelling of what
// it decodes to; the two decoders agree; anything encoded decodes back.

#include <cstddef>
#include <cstdint>

#include "common/base64.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = talvex::fuzz::as_text(data, size);
  const auto decoded = talvex::base64::decode(text);
  const auto checked = talvex::base64::decode_checked(text);
  TALVEX_FUZZ_CHECK(decoded.has_value() == checked.ok(), talvex::fuzz::shown(text));
  if (decoded) {
    TALVEX_FUZZ_CHECK(*decoded == *checked);
    TALVEX_FUZZ_CHECK(talvex::base64::encode(*decoded) == text, talvex::fuzz::shown(text));
  } else {
    TALVEX_FUZZ_CHECK(!checked.error().empty());
  }
  const std::string encoded = talvex::base64::encode(text);
  TALVEX_FUZZ_CHECK(encoded.size() % 4 == 0);
  const auto back = talvex::base64::decode(encoded);
  TALVEX_FUZZ_CHECK(back && *back == text, encoded);
  return 0;
}
