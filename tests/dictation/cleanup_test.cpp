#include "dictation/cleanup.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/unicode.h"

namespace talvex::dictation {
namespace {

struct CleanCase {
  const char* name;
  std::string input;
  std::optional<std::string> language;
  std::vector<std::string> vocabulary;
  std::string expected;
};

void PrintTo(const CleanCase& c, std::ostream* os) { *os << c.name; }

class CleanTranscript : public testing::TestWithParam<CleanCase> {};

TEST_P(CleanTranscript, GivesExpectedText) {
  const CleanCase& c = GetParam();
  const std::optional<std::string_view> language =
      c.language ? std::optional<std::string_view>(*c.language) : std::nullopt;
  EXPECT_EQ(clean_transcript(c.input, language, c.vocabulary), c.expected);
}

const std::vector<std::string> kQuillbox = {"Quillbox"};

INSTANTIATE_TEST_SUITE_P(
    Cases, CleanTranscript,
    testing::Values(
        // Fillers follow the language tag, or the guess without one.
        CleanCase{"fillers_english", "Um, so, uh, the thing", "en", {}, "So, the thing"},
        CleanCase{"fillers_french_kept", "Um, so, uh, the thing", "fr", {}, "Um, so, uh, the thing"},
        CleanCase{"fillers_no_tag_not_english", "bonjour hmm tout le monde", std::nullopt, {},
                  "bonjour hmm tout le monde"},
        CleanCase{"filler_alone_no_tag", "uh", std::nullopt, {}, "uh"},
        CleanCase{"filler_alone_english", "uh", "en", {}, ""},
        CleanCase{"filler_guessed_english", "so um the plan is", std::nullopt, {}, "so the plan is"},
        CleanCase{"filler_keeps_marks", "uh... fine (hmm) ok", "en", {}, "... fine () ok"},
        CleanCase{"filler_line_feed_keeps_token", "um\nyes", "en", {}, "um\nyes"},
        CleanCase{"filler_capital_back", "Hmm hello", "en", {}, "Hello"},
        // Dashes.
        CleanCase{"em_dash", "hello \u2014 world", std::nullopt, {}, "hello, world"},
        CleanCase{"horizontal_bar", "hello\u2015world", std::nullopt, {}, "hello, world"},
        CleanCase{"two_em_dash", "hello \u2E3A world", std::nullopt, {}, "hello, world"},
        CleanCase{"en_dash_spaced", "a \u2013 b", std::nullopt, {}, "a, b"},
        CleanCase{"en_dash_joined", "2010\u20132020", std::nullopt, {}, "2010-2020"},
        CleanCase{"en_dash_last", "end\u2013", std::nullopt, {}, "end,"},
        CleanCase{"en_dash_beside_nbsp", "a\u00A0\u2013b", std::nullopt, {}, "a, b"},
        CleanCase{"leading_em_dash", "\u2014 hello", std::nullopt, {}, "hello"},
        // White space: runs collapse, line feeds stay.
        CleanCase{"line_break_kept", "first line\nsecond line", std::nullopt, {}, "first line\nsecond line"},
        CleanCase{"spaces_around_line_feed", "a \n b", std::nullopt, {}, "a \n b"},
        CleanCase{"crlf", "a\r\nb", std::nullopt, {}, "a \nb"},
        CleanCase{"mixed_run", "a\t\u3000 \u00A0b", std::nullopt, {}, "a b"},
        CleanCase{"outer_white_space", "\n\t hi \n", std::nullopt, {}, "hi"},
        // Punctuation spacing.
        CleanCase{"ellipsis_kept", "wait...", std::nullopt, {}, "wait..."},
        CleanCase{"double_bang", "really!!", std::nullopt, {}, "really!"},
        CleanCase{"double_question", "really??", std::nullopt, {}, "really?"},
        CleanCase{"space_before_marks", "what ?!", std::nullopt, {}, "what?!"},
        CleanCase{"soft_then_hard", "yes , .", std::nullopt, {}, "yes."},
        CleanCase{"soft_then_soft", "a,, b , ; c", std::nullopt, {}, "a, b, c"},
        CleanCase{"hard_then_soft", "done. , next", std::nullopt, {}, "done. next"},
        CleanCase{"word_space_comma", "word , next", std::nullopt, {}, "word, next"},
        CleanCase{"no_space_added", "a,b", std::nullopt, {}, "a,b"},
        // Leading trim and empty results.
        CleanCase{"only_marks", "...", std::nullopt, {}, ""},
        CleanCase{"empty", "", std::nullopt, {}, ""},
        CleanCase{"only_white_space", " \n\t", std::nullopt, {}, ""},
        CleanCase{"hard_mark_start_kept", "? what", std::nullopt, {}, "? what"},
        CleanCase{"soft_marks_start_removed", ", ; : ok", std::nullopt, {}, "ok"},
        // The capital.
        CleanCase{"lower_stays_lower", "hello there", std::nullopt, {}, "hello there"},
        CleanCase{"capital_full_mapping", "Uh, \u00DFo", "en", {}, "SSo"},
        CleanCase{"capital_non_ascii", "Um, \u00E9t\u00E9", "en", {}, "\u00C9t\u00E9"},
        CleanCase{"capital_after_digits", "42 Um apples", "en", {}, "42 Apples"},
        // Vocabulary.
        CleanCase{"vocab_two_word_span", "quill box,", std::nullopt, kQuillbox, "Quillbox,"},
        CleanCase{"vocab_deletion", "quilbox", std::nullopt, kQuillbox, "Quillbox"},
        CleanCase{"vocab_deletion_second", "qillbox", std::nullopt, kQuillbox, "Quillbox"},
        CleanCase{"vocab_possessive_dropped", "Quillbox's", std::nullopt, kQuillbox, "Quillbox"},
        CleanCase{"vocab_first_char_differs", "fuillbox", std::nullopt, kQuillbox, "fuillbox"},
        CleanCase{"vocab_transposition", "qiullbox", std::nullopt, kQuillbox, "Quillbox"},
        CleanCase{"vocab_substitution", "quillbax", std::nullopt, kQuillbox, "Quillbox"},
        CleanCase{"vocab_two_edits", "qullbax", std::nullopt, kQuillbox, "qullbax"},
        CleanCase{"vocab_no_near_for_spans", "quill bax", std::nullopt, kQuillbox, "quill bax"},
        CleanCase{"vocab_keeps_brackets", "(quillbox)!", std::nullopt, kQuillbox, "(Quillbox)!"},
        CleanCase{"vocab_short_exact", "ai", std::nullopt, {"AI"}, "AI"},
        CleanCase{"vocab_short_span_refused", "a i", std::nullopt, {"AI"}, "a i"},
        CleanCase{"vocab_earlier_near_wins", "ventor", std::nullopt, {"Vantor", "Ventor"}, "Vantor"},
        CleanCase{"vocab_span_with_suffix", "open ai.", std::nullopt, {"open AI"}, "open AI."},
        CleanCase{"vocab_five_char_exact_only", "nexia nexio", std::nullopt, {"Nexio"}, "nexia Nexio"},
        CleanCase{"vocab_longer_span_first", "new york", std::nullopt, {"York", "New York"}, "New York"},
        CleanCase{"vocab_four_words", "the new york stock exchange", std::nullopt,
                  {"New York Stock Exchange"}, "the New York Stock Exchange"},
        CleanCase{"vocab_punctuation_breaks_span", "git, hub", std::nullopt, {"GitHub"}, "git, hub"},
        CleanCase{"vocab_blank_key_ignored", "!!! ok", std::nullopt, {"!!!"}, "! ok"},
        CleanCase{"vocab_after_filler", "Um, quill box", "en", kQuillbox, "Quillbox"},
        // Keys count scalar values: five scalars in six bytes is a short key.
        CleanCase{"vocab_scalar_length_short", "\u00F6lbax", std::nullopt, {"\u00D6lbad"}, "\u00F6lbax"},
        CleanCase{"vocab_scalar_length_long", "zurich", std::nullopt, {"Z\u00FCrich"}, "Z\u00FCrich"},
        CleanCase{"vocab_non_ascii_edit", "z\u00FCrihc", std::nullopt, {"Z\u00FCrich"}, "Z\u00FCrich"},
        // Invalid bytes become U+FFFD; nothing is lost around them.
        CleanCase{"invalid_utf8", "caf\xC3 ok \xFF", std::nullopt, {}, "caf\uFFFD ok \uFFFD"},
        CleanCase{"invalid_utf8_only", "\xFF\xFE", std::nullopt, {}, ""},
        CleanCase{"invalid_byte_token", "Um \xFF so", "en", {}, "\uFFFD So"}),
    [](const testing::TestParamInfo<CleanCase>& info) { return std::string(info.param.name); });

TEST(CleanTranscriptLong, HandlesLargeInput) {
  std::string input;
  std::string expected;
  for (int i = 0; i < 40000; ++i) {
    input += "um the quill box \u2014 ok ,  ";
    expected += i == 0 ? "" : " ";
    expected += "the Quillbox, ok,";
  }
  const std::string out = clean_transcript(input, "en", kQuillbox);
  EXPECT_EQ(out, expected);
}

struct EnglishCase {
  std::string text;
  std::optional<std::string> language;
  bool english;
};

TEST(LooksEnglish, TagDecidesWhenGivenElseGuess) {
  const std::vector<EnglishCase> cases = {
      {"bonjour", "en", true},
      {"bonjour", "en-US", true},
      {"bonjour", "EN_gb", true},
      {"bonjour", "english", true},
      {"bonjour", "  en ", true},
      {"the cat", "e", false},
      {"the cat", "fr", false},
      {"the cat", "   ", true},  // blank tag: guessed
      {"the", std::nullopt, true},
      {"The", std::nullopt, true},
      {"hello world", std::nullopt, false},
      {"", std::nullopt, false},
      {"123 456 !!", std::nullopt, false},
      {"it's fine", std::nullopt, false},
      {"x y z a", std::nullopt, true},                   // 4 words, 1 common
      {"a b c d e f g h", std::nullopt, true},           // 8 words, 1 common
      {"q b c d e f g h k", std::nullopt, false},        // 9 words, 0 common
      {"the b c d e f g h k", std::nullopt, false},      // 9 words, 1 common
      {"the b c d e f g h k to", std::nullopt, true},    // 10 words, 2 common
      {"42 ... the", std::nullopt, true},                 // words without letters not counted
      {"42 th3 ... x", std::nullopt, false},
  };
  for (const EnglishCase& c : cases) {
    const std::optional<std::string_view> language =
        c.language ? std::optional<std::string_view>(*c.language) : std::nullopt;
    EXPECT_EQ(looks_english(c.text, language), c.english)
        << "text «" << c.text << "» tag «" << c.language.value_or("(none)") << "»";
  }
}

TEST(RemoveFillerWords, KeepsTokensOrTheirMarks) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Um,", ","},       {"uh...", "..."},   {"(hmm)", "()"},     {"Um", std::nullopt},
      {"UHM", std::nullopt}, {"mhm!", "!"},   {"hello", "hello"},  {"", ""},
      {"um\nyes", "um\nyes"}, {"mm-hmm", "mm-hmm"}, {"umms", "umms"}, {"\"erm\"", "\"\""},
  };
  for (const auto& [token, expected] : cases) {
    EXPECT_EQ(remove_filler_words(token), expected) << "token «" << token << "»";
  }
}

}  // namespace
}  // namespace talvex::dictation
