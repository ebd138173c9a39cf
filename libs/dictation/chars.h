#pragma once
// Character classes and case mappings shared by the clean-up steps. Text is
// handled as scalar values so lengths and edits never count bytes.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace talvex::dictation::detail {

// Alphabetic or numeric (general category Nd, Nl or No).
bool is_alphanumeric(char32_t c);
// An ASCII letter or an Alphabetic character.
bool is_letter(char32_t c);
bool is_uppercase(char32_t c);
bool has_alphanumeric(std::u32string_view text);

// Full, context-free case mappings: one character may become several.
void append_lower(std::u32string& out, char32_t c);
void append_upper(std::u32string& out, char32_t c);
std::u32string to_lower(std::u32string_view text);

// One decoded scalar and where it sits in the UTF-8 text. An invalid byte
// becomes U+FFFD spanning that one byte.
struct Scalar {
  char32_t value;
  std::size_t offset;
  std::size_t length;
};
std::vector<Scalar> scan_utf8(std::string_view text);

// Lengths of the leading and trailing runs of non-alphanumeric characters;
// a text without any alphanumeric character is all leading run.
struct PunctuationRuns {
  std::size_t prefix;
  std::size_t suffix;
};
PunctuationRuns punctuation_runs(std::u32string_view word);

std::vector<std::u32string_view> split_on_space(std::u32string_view text);

}  // namespace talvex::dictation::detail
