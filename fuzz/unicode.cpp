// The UTF-8 helpers. Properties: validation, decoding and the valid prefix
// agree; lossy conversion always gives valid UTF-8 and keeps valid text as it
// is; decoding then encoding gives the text back; trimming is idempotent and
// takes only white space.

#include <cstddef>
#include <cstdint>

#include "common/unicode.h"
#include "fuzz/check.h"

namespace u = talvex::unicode;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = talvex::fuzz::as_text(data, size);
  const bool valid = u::is_valid_utf8(text);
  const auto decoded = u::decode(text);
  TALVEX_FUZZ_CHECK(decoded.has_value() == valid, talvex::fuzz::shown(text));
  TALVEX_FUZZ_CHECK((u::valid_utf8_prefix(text) == text.size()) == valid, talvex::fuzz::shown(text));
  TALVEX_FUZZ_CHECK(u::is_valid_utf8(text.substr(0, u::valid_utf8_prefix(text))), talvex::fuzz::shown(text));

  const std::string lossy = u::to_utf8_lossy(text);
  TALVEX_FUZZ_CHECK(u::is_valid_utf8(lossy), talvex::fuzz::shown(text));
  TALVEX_FUZZ_CHECK(u::to_utf8_lossy(lossy) == lossy);
  const std::string replaced = u::encode(u::decode_lossy(text));
  TALVEX_FUZZ_CHECK(u::is_valid_utf8(replaced), talvex::fuzz::shown(text));
  if (!valid) return 0;

  TALVEX_FUZZ_CHECK(replaced == text);
  TALVEX_FUZZ_CHECK(lossy == text);
  TALVEX_FUZZ_CHECK(u::encode(*decoded) == text);
  TALVEX_FUZZ_CHECK(u::scalar_count(text) == decoded->size());
  const std::string_view trimmed = u::trim(text);
  TALVEX_FUZZ_CHECK(u::trim(trimmed) == trimmed);
  TALVEX_FUZZ_CHECK(u::trim_start(u::trim_end(text)) == trimmed);
  TALVEX_FUZZ_CHECK(u::is_blank(text) == trimmed.empty());
  TALVEX_FUZZ_CHECK(u::is_valid_utf8(trimmed), talvex::fuzz::shown(text));
  const std::size_t start = static_cast<std::size_t>(trimmed.data() - text.data());
  const auto cut = [](std::string_view s) { return u::decode(s).value_or(std::u32string(1, U'x')); };
  for (char32_t c : cut(text.substr(0, start))) TALVEX_FUZZ_CHECK(u::is_white_space(c));
  for (char32_t c : cut(text.substr(start + trimmed.size()))) TALVEX_FUZZ_CHECK(u::is_white_space(c));
  return 0;
}
