#include "dictation/chars.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "common/unicode.h"

namespace talvex::dictation::detail {

namespace {

bool is_ascii_alphanumeric(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

using CaseMap = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// Maps one scalar on its own, with the root locale, so no neighbour or
// language rule changes the result.
void append_mapped(std::u32string& out, char32_t c, CaseMap map) {
  UChar src[2];
  int32_t src_len = 0;
  UBool error = false;
  U16_APPEND(src, src_len, 2, static_cast<UChar32>(c), error);
  if (error) {
    out.push_back(c);
    return;
  }
  UChar dest[16];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t len = map(dest, 16, src, src_len, "", &status);
  if (U_FAILURE(status) || len > 16) {
    out.push_back(c);
    return;
  }
  for (int32_t i = 0; i < len;) {
    UChar32 mapped;
    U16_NEXT(dest, i, len, mapped);
    out.push_back(static_cast<char32_t>(mapped));
  }
}

}  // namespace

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return is_ascii_alphanumeric(c);
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_letter(char32_t c) {
  if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= U'A' && c <= U'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

bool has_alphanumeric(std::u32string_view text) {
  for (char32_t c : text) {
    if (is_alphanumeric(c)) return true;
  }
  return false;
}

void append_lower(std::u32string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(c >= U'A' && c <= U'Z' ? c + 32 : c);
    return;
  }
  append_mapped(out, c, u_strToLower);
}

void append_upper(std::u32string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(c >= U'a' && c <= U'z' ? c - 32 : c);
    return;
  }
  append_mapped(out, c, u_strToUpper);
}

std::u32string to_lower(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : text) append_lower(out, c);
  return out;
}

std::vector<Scalar> scan_utf8(std::string_view text) {
  std::vector<Scalar> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    if (b0 >= 0xF0) {
      len = 4;
    } else if (b0 >= 0xE0) {
      len = 3;
    } else if (b0 >= 0xC0) {
      len = 2;
    }
    if (b0 >= 0x80) {
      const auto decoded = len <= text.size() - i ? unicode::decode(text.substr(i, len)) : std::nullopt;
      if (decoded && decoded->size() == 1) {
        out.push_back({(*decoded)[0], i, len});
      } else {
        out.push_back({U'\uFFFD', i, 1});
        len = 1;
      }
    } else {
      out.push_back({b0, i, 1});
    }
    i += len;
  }
  return out;
}

PunctuationRuns punctuation_runs(std::u32string_view word) {
  std::size_t first = 0;
  while (first < word.size() && !is_alphanumeric(word[first])) ++first;
  if (first == word.size()) return {word.size(), 0};
  std::size_t end = word.size();
  while (!is_alphanumeric(word[end - 1])) --end;
  return {first, word.size() - end};
}

std::vector<std::u32string_view> split_on_space(std::u32string_view text) {
  std::vector<std::u32string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == U' ') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace talvex::dictation::detail
