#include "dictation/vocabulary.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "common/unicode.h"
#include "dictation/chars.h"

namespace talvex::dictation {

namespace {

using detail::is_alphanumeric;

std::u32string key_of(std::u32string_view text) {
  std::u32string key;
  for (char32_t c : text) {
    if (is_alphanumeric(c)) detail::append_lower(key, c);
  }
  return key;
}

// At most one substitution, one swap of neighbours, or one insertion or
// deletion apart.
bool within_one_edit(std::u32string_view a, std::u32string_view b) {
  if (a.size() == b.size()) {
    std::size_t first = 0;
    while (first < a.size() && a[first] == b[first]) ++first;
    if (first == a.size()) return true;
    if (a.substr(first + 1) == b.substr(first + 1)) return true;
    return first + 1 < a.size() && a[first] == b[first + 1] && a[first + 1] == b[first] &&
           a.substr(first + 2) == b.substr(first + 2);
  }
  if (a.size() < b.size()) std::swap(a, b);
  if (a.size() != b.size() + 1) return false;
  std::size_t first = 0;
  while (first < b.size() && a[first] == b[first]) ++first;
  return a.substr(first + 1) == b.substr(first);
}

struct Entry {
  std::u32string key;
  std::u32string term;
};

struct Word {
  std::u32string_view text;
  std::u32string key;
  std::size_t prefix;
  std::size_t suffix;
  // Can stand before another word of a span: has a core and ends in it.
  bool joins;
};

const Entry* find_match(const std::vector<Entry>& entries, std::u32string_view key, std::size_t n) {
  for (const Entry& entry : entries) {
    if (entry.key == key && (n == 1 || key.size() >= 4)) return &entry;
    if (n == 1 && entry.key.size() >= 6 && entry.key.front() == key.front() &&
        within_one_edit(entry.key, key)) {
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace

std::string vocabulary_key(std::string_view text) {
  return unicode::encode(key_of(unicode::decode_lossy(text)));
}

std::vector<VocabularyEntry> vocabulary_entries(const std::vector<std::string>& terms) {
  std::vector<VocabularyEntry> entries;
  entries.reserve(terms.size());
  for (const std::string& term : terms) {
    std::string key = vocabulary_key(term);
    if (!key.empty()) entries.push_back({std::move(key), term});
  }
  return entries;
}

WordParts split_word_punctuation(std::string_view word) {
  const std::vector<detail::Scalar> scalars = detail::scan_utf8(word);
  std::u32string decoded;
  decoded.reserve(scalars.size());
  for (const auto& s : scalars) decoded.push_back(s.value);
  const detail::PunctuationRuns runs = detail::punctuation_runs(decoded);
  const auto offset_of = [&](std::size_t index) {
    return index == scalars.size() ? word.size() : scalars[index].offset;
  };
  const std::size_t core_begin = offset_of(runs.prefix);
  const std::size_t core_end = offset_of(scalars.size() - runs.suffix);
  return {word.substr(0, core_begin), word.substr(core_begin, core_end - core_begin),
          word.substr(core_end)};
}

std::string apply_vocabulary(std::string_view text, const std::vector<VocabularyEntry>& entries) {
  std::vector<Entry> decoded_entries;
  decoded_entries.reserve(entries.size());
  for (const VocabularyEntry& e : entries) {
    decoded_entries.push_back({unicode::decode_lossy(e.key), unicode::decode_lossy(e.term)});
  }
  std::erase_if(decoded_entries, [](const Entry& e) { return e.key.empty(); });

  const std::u32string decoded = unicode::decode_lossy(text);
  if (decoded_entries.empty()) return unicode::encode(decoded);

  std::vector<Word> words;
  for (std::u32string_view piece : detail::split_on_space(decoded)) {
    const detail::PunctuationRuns runs = detail::punctuation_runs(piece);
    const bool has_core = runs.prefix < piece.size();
    words.push_back({piece, key_of(piece), runs.prefix, runs.suffix, has_core && runs.suffix == 0});
  }

  std::u32string out;
  out.reserve(decoded.size());
  bool first_item = true;
  std::u32string key;
  for (std::size_t i = 0; i < words.size();) {
    if (!first_item) out.push_back(U' ');
    first_item = false;
    std::size_t taken = 0;
    for (std::size_t n = std::min<std::size_t>(4, words.size() - i); n >= 1 && taken == 0; --n) {
      bool joinable = true;
      for (std::size_t k = i; k + 1 < i + n; ++k) joinable = joinable && words[k].joins;
      if (!joinable) continue;
      key.clear();
      for (std::size_t k = i; k < i + n; ++k) key += words[k].key;
      if (key.empty()) continue;
      if (const Entry* entry = find_match(decoded_entries, key, n)) {
        const Word& first = words[i];
        const Word& last = words[i + n - 1];
        out += first.text.substr(0, first.prefix);
        out += entry->term;
        out += last.text.substr(last.text.size() - last.suffix);
        taken = n;
      }
    }
    if (taken == 0) {
      out += words[i].text;
      taken = 1;
    }
    i += taken;
  }
  return unicode::encode(out);
}

}  // namespace talvex::dictation
