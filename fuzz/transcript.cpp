// Transcript clean-up. Properties: any bytes give valid UTF-8; a blank
// transcript gives nothing; the same input always gives the same text.
// The first byte picks the language tag.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/unicode.h"
#include "dictation/cleanup.h"
#include "fuzz/check.h"

namespace d = talvex::dictation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const std::vector<std::string> kVocabulary = {"Talvex", "O'Neill", "de la Cruz", "naïve", "e-mail"};
  static const std::optional<std::string_view> kLanguages[] = {std::nullopt, "en", "en-GB", "fr", "", " "};
  const auto language = kLanguages[data[0] % std::size(kLanguages)];
  const auto text = talvex::fuzz::as_text(data + 1, size - 1);
  const std::string cleaned = d::clean_transcript(text, language, kVocabulary);
  TALVEX_FUZZ_CHECK(talvex::unicode::is_valid_utf8(cleaned), talvex::fuzz::shown(text) + " gave " + talvex::fuzz::shown(cleaned));
  if (talvex::unicode::is_valid_utf8(text) && talvex::unicode::is_blank(text)) {
    TALVEX_FUZZ_CHECK(cleaned.empty(), talvex::fuzz::shown(cleaned));
  }
  TALVEX_FUZZ_CHECK(d::clean_transcript(text, language, kVocabulary) == cleaned);
  const std::string again = d::clean_transcript(cleaned, language, kVocabulary);
  TALVEX_FUZZ_CHECK(talvex::unicode::is_valid_utf8(again));
  return 0;
}
