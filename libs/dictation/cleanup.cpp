#include "dictation/cleanup.h"

#include <array>
#include <cstddef>

#include "common/unicode.h"
#include "dictation/chars.h"
#include "dictation/vocabulary.h"

namespace talvex::dictation {

namespace {

using detail::is_alphanumeric;
using detail::is_letter;
using unicode::is_white_space;

constexpr std::array<std::u32string_view, 9> kFillers = {
    U"um", U"umm", U"uh", U"uhh", U"uhm", U"erm", U"hmm", U"mhm", U"mm"};

constexpr std::array<std::u32string_view, 24> kCommonEnglish = {
    U"the", U"and", U"to",   U"of",  U"is",   U"in",  U"it",  U"you",
    U"that", U"for", U"this", U"with", U"are", U"was", U"have", U"not",
    U"but", U"on",  U"be",   U"can", U"i",    U"a",   U"we",  U"so"};

template <std::size_t N>
bool contains(const std::array<std::u32string_view, N>& list, std::u32string_view word) {
  for (std::u32string_view w : list) {
    if (w == word) return true;
  }
  return false;
}

bool is_soft(char32_t c) { return c == U',' || c == U':' || c == U';'; }
bool is_hard(char32_t c) { return c == U'.' || c == U'!' || c == U'?'; }

bool looks_english_text(std::u32string_view text, std::optional<std::string_view> language) {
  if (language) {
    const std::string_view tag = unicode::trim(*language);
    if (!tag.empty()) {
      if (tag.size() < 2) return false;
      const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
      return lower(tag[0]) == 'e' && lower(tag[1]) == 'n';
    }
  }
  std::size_t counted = 0;
  std::size_t common = 0;
  std::u32string letters;
  const auto count_word = [&] {
    if (letters.empty()) return;
    ++counted;
    if (contains(kCommonEnglish, detail::to_lower(letters))) ++common;
    letters.clear();
  };
  for (char32_t c : text) {
    if (is_white_space(c)) {
      count_word();
    } else if (is_letter(c) || c == U'\'') {
      letters.push_back(c);
    }
  }
  count_word();
  return counted > 0 && common > 0 && (counted < 5 || counted <= 8 * common);
}

std::optional<std::u32string> filter_filler(std::u32string_view token) {
  const detail::PunctuationRuns runs = detail::punctuation_runs(token);
  const std::u32string core =
      detail::to_lower(token.substr(runs.prefix, token.size() - runs.prefix - runs.suffix));
  if (!contains(kFillers, core)) return std::u32string(token);
  std::u32string rest;
  for (char32_t c : token) {
    if (!is_alphanumeric(c)) rest.push_back(c);
  }
  if (rest.empty()) return std::nullopt;
  return rest;
}

std::u32string replace_dashes(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (c == U'\u2014' || c == U'\u2015' || c == U'\u2E3A') {
      out += U", ";
    } else if (c == U'\u2013') {
      const bool joined = i > 0 && i + 1 < text.size() && !is_white_space(text[i - 1]) &&
                          !is_white_space(text[i + 1]);
      out += joined ? U"-" : U", ";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::u32string collapse_white_space(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  bool in_run = false;
  for (char32_t c : text) {
    if (c != U'\n' && is_white_space(c)) {
      if (!in_run) out.push_back(U' ');
      in_run = true;
    } else {
      out.push_back(c);
      in_run = false;
    }
  }
  return out;
}

std::u32string drop_fillers(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  bool first = true;
  for (std::u32string_view piece : detail::split_on_space(text)) {
    std::optional<std::u32string> kept = filter_filler(piece);
    if (!kept) continue;
    if (!first) out.push_back(U' ');
    first = false;
    out += *kept;
  }
  return out;
}

std::u32string space_punctuation(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c == U' ') {
      if (out.empty() || out.back() != U' ') out.push_back(c);
      continue;
    }
    if (!is_soft(c) && !is_hard(c)) {
      out.push_back(c);
      continue;
    }
    while (!out.empty() && out.back() == U' ') out.pop_back();
    if (out.empty()) {
      out.push_back(c);
      continue;
    }
    const char32_t p = out.back();
    if (is_soft(p) && is_soft(c)) continue;
    if (is_soft(p) && is_hard(c)) {
      out.back() = c;
      continue;
    }
    if (is_hard(p) && is_soft(c)) continue;
    if (c == p && c != U'.') continue;
    out.push_back(c);
  }
  return out;
}

// Empty when nothing alphanumeric is left.
std::u32string trim_leading(std::u32string_view text) {
  std::size_t start = 0;
  while (start < text.size() && (is_soft(text[start]) || text[start] == U' ')) ++start;
  text.remove_prefix(start);
  if (!detail::has_alphanumeric(text)) return {};
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  return std::u32string(text);
}

void restore_capital(std::u32string& cleaned, std::u32string_view received) {
  std::size_t i = 0;
  while (i < received.size() && !is_letter(received[i])) ++i;
  if (i == received.size() || !detail::is_uppercase(received[i])) return;
  std::size_t j = 0;
  while (j < cleaned.size() && !is_letter(cleaned[j])) ++j;
  if (j == cleaned.size()) return;
  std::u32string upper;
  detail::append_upper(upper, cleaned[j]);
  cleaned.replace(j, 1, upper);
}

}  // namespace

bool looks_english(std::string_view text, std::optional<std::string_view> language) {
  return looks_english_text(unicode::decode_lossy(text), language);
}

std::optional<std::string> remove_filler_words(std::string_view token) {
  std::optional<std::u32string> kept = filter_filler(unicode::decode_lossy(token));
  if (!kept) return std::nullopt;
  return unicode::encode(*kept);
}

std::string clean_transcript(std::string_view text, std::optional<std::string_view> language,
                             const std::vector<std::string>& vocabulary) {
  const std::u32string received = unicode::decode_lossy(text);
  const bool english = looks_english_text(received, language);
  std::u32string work = collapse_white_space(replace_dashes(received));
  if (english) work = drop_fillers(work);
  work = trim_leading(space_punctuation(work));
  if (work.empty()) return {};
  restore_capital(work, received);
  std::string cleaned = unicode::encode(work);
  const std::vector<VocabularyEntry> entries = vocabulary_entries(vocabulary);
  if (entries.empty()) return cleaned;
  return apply_vocabulary(cleaned, entries);
}

}  // namespace talvex::dictation
