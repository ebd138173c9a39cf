#include "dictation/vocabulary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvex::dictation {
namespace {

TEST(SplitWordPunctuation, SlicesPrefixCoreSuffix) {
  struct Case {
    std::string word, prefix, core, suffix;
  };
  const std::vector<Case> cases = {
      {"(hello),", "(", "hello", "),"},
      {"it's", "", "it's", ""},
      {"...", "...", "", ""},
      {"", "", "", ""},
      {"\u00ABZ\u00FCrich\u00BB", "\u00AB", "Z\u00FCrich", "\u00BB"},
      {"\"a-b\"!", "\"", "a-b", "\"!"},
      {"\xFFok\xFF", "\xFF", "ok", "\xFF"},
      {"x", "", "x", ""},
  };
  for (const Case& c : cases) {
    const WordParts parts = split_word_punctuation(c.word);
    EXPECT_EQ(parts.prefix, c.prefix) << c.word;
    EXPECT_EQ(parts.core, c.core) << c.word;
    EXPECT_EQ(parts.suffix, c.suffix) << c.word;
  }
}

TEST(VocabularyKey, KeepsAlphanumericLowerCased) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Git Hub", "github"},
      {"!!!", ""},
      {"Z\u00FCrich-2", "z\u00FCrich2"},
      {"\u0130stanbul", "i\u0307stanbul"},  // full mapping: one character becomes two
      {"\u00BD \u2163", "\u00BD\u2173"},     // numeric categories No and Nl count
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(vocabulary_key(text), key) << text;
}

TEST(VocabularyEntries, SkipsEmptyKeysAndKeepsOrder) {
  const std::vector<VocabularyEntry> entries = vocabulary_entries({"B-Team", "?!", "alpha"});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].key, "bteam");
  EXPECT_EQ(entries[0].term, "B-Team");
  EXPECT_EQ(entries[1].key, "alpha");
  EXPECT_EQ(entries[1].term, "alpha");
}

TEST(ApplyVocabulary, MatchingRules) {
  struct Case {
    std::vector<std::string> terms;
    std::string text, expected;
  };
  const std::vector<Case> cases = {
      // The earlier entry wins even when a later one matches exactly.
      {{"Quillbax", "Quillbox"}, "quillbox", "Quillbax"},
      // Within one entry list, a longer span beats a shorter one.
      {{"Box", "Quill Box"}, "quill box", "Quill Box"},
      // A replaced span is not looked at again; the next word starts afresh.
      {{"AB", "BC"}, "a b c", "a b c"},
      {{"ABCD", "EF"}, "ab cd ef", "ABCD EF"},
      // A line feed stays inside its word and takes part in the key.
      {{"Quillbox"}, "x\nquillbox done", "x\nquillbox done"},
      // Only spans of up to four words are tried.
      {{"abcde"}, "a b c d e", "a b c d e"},
      {{"abcd"}, "a b c d", "abcd"},
      // Words without any alphanumeric character never match.
      {{"Quillbox"}, "... quillbox", "... Quillbox"},
      {{"Quillbox"}, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(apply_vocabulary(c.text, vocabulary_entries(c.terms)), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace talvex::dictation
