#pragma once
// The user's vocabulary: match keys for terms, and rewriting words and short
// phrases of a transcript into the terms as the user writes them.

#include <string>
#include <string_view>
#include <vector>

namespace talvex::dictation {

struct VocabularyEntry {
  std::string key;   // vocabulary_key of the term
  std::string term;  // the term as the user wrote it
};

// The alphanumeric characters of the text, each lower-cased, in order.
std::string vocabulary_key(std::string_view text);

// One entry per term in list order; a term without any alphanumeric
// character has an empty key and yields none.
std::vector<VocabularyEntry> vocabulary_entries(const std::vector<std::string>& terms);

// Slices of one word: the leading run of non-alphanumeric characters, the
// trailing run, and what lies between. A word with no alphanumeric character
// is all prefix.
struct WordParts {
  std::string_view prefix;
  std::string_view core;
  std::string_view suffix;
};
WordParts split_word_punctuation(std::string_view word);

// Rewrites spans of up to four space-separated words whose joined key
// matches an entry; single words also match a near spelling of a long key.
std::string apply_vocabulary(std::string_view text, const std::vector<VocabularyEntry>& entries);

}  // namespace talvex::dictation
