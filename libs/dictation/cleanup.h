#pragma once
// Turns the raw text of a speech transcript into the text dictation writes:
// dashes, spacing and punctuation repaired, English fillers dropped, the
// leading capital restored and vocabulary terms applied. Pure and total:
// any input, even invalid UTF-8, gives valid UTF-8, possibly empty.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvex::dictation {

// The language tag decides when it is given and not blank; otherwise a guess
// from common English words in the text.
bool looks_english(std::string_view text, std::optional<std::string_view> language);

// The token unchanged, or for a filler word only its punctuation; nothing
// when a filler has none.
std::optional<std::string> remove_filler_words(std::string_view token);

std::string clean_transcript(std::string_view text, std::optional<std::string_view> language,
                             const std::vector<std::string>& vocabulary);

}  // namespace talvex::dictation
