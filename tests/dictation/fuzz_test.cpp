// Randomised inputs built from the pieces the clean-up treats specially, with
// a fixed seed so a failure reproduces.

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/unicode.h"
#include "dictation/cleanup.h"
#include "dictation/vocabulary.h"

namespace talvex::dictation {
namespace {

constexpr std::array<std::string_view, 40> kPieces = {
    " ",      "  ",     "\n",      "\r\n",   "\t",     "\u00A0", "\u3000", ",",
    ";",      ":",      ".",       "!",      "?",      "...",    "\u2014", "\u2013",
    "\u2015", "\u2E3A", "um",      "Uh",     "hmm,",   "(erm)",  "the",    "so",
    "quill",  "box",    "Quillbox", "it's",  "\u00DF", "\u0130", "\u00E9t\u00E9", "42",
    "\xFF",   "\xC3",   "\xE2\x80", "\xF0\x9F\x98\x80", "open",  "ai",    "\u03A3",  "x"};

constexpr std::array<std::string_view, 8> kTerms = {
    "Quillbox", "AI", "open AI", "Vantor", "\u00DFtra\u00DFe", "\u0130zmir", "C++", "x"};

std::string random_text(std::mt19937& rng, bool raw_bytes) {
  std::uniform_int_distribution<int> length(0, 24);
  std::string out;
  const int n = length(rng);
  for (int i = 0; i < n; ++i) {
    if (raw_bytes) {
      out.push_back(static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng)));
    } else {
      out += kPieces[std::uniform_int_distribution<std::size_t>(0, kPieces.size() - 1)(rng)];
    }
  }
  return out;
}

std::vector<std::string> random_vocabulary(std::mt19937& rng) {
  std::vector<std::string> terms;
  for (std::string_view term : kTerms) {
    if (rng() % 3 == 0) terms.emplace_back(term);
  }
  return terms;
}

TEST(CleanupFuzz, NeverBreaksItsInvariants) {
  std::mt19937 rng(20261215);
  const std::array<std::optional<std::string_view>, 3> languages = {std::nullopt, "en", "fr"};
  for (int round = 0; round < 20000; ++round) {
    const std::string input = random_text(rng, round % 4 == 0);
    const auto language = languages[round % languages.size()];
    const std::vector<std::string> vocabulary = random_vocabulary(rng);
    const std::string out = clean_transcript(input, language, vocabulary);

    ASSERT_TRUE(unicode::is_valid_utf8(out)) << "input «" << input << "»";
    if (out.empty()) continue;
    const std::u32string decoded = *unicode::decode(out);
    ASSERT_FALSE(unicode::is_white_space(decoded.front())) << "input «" << input << "»";
    ASSERT_FALSE(unicode::is_white_space(decoded.back())) << "input «" << input << "»";
    ASSERT_EQ(out.find("  "), std::string::npos) << "input «" << input << "»";

    // The word-level pieces stay total on the same inputs.
    ASSERT_TRUE(unicode::is_valid_utf8(vocabulary_key(input)));
    const WordParts parts = split_word_punctuation(input);
    ASSERT_EQ(std::string(parts.prefix) + std::string(parts.core) + std::string(parts.suffix), input);
    if (auto kept = remove_filler_words(input)) {
      ASSERT_TRUE(unicode::is_valid_utf8(*kept));
    }
  }
}

}  // namespace
}  // namespace talvex::dictation
