#pragma once
// UTF-8 helpers: validation, decoding to scalar values, and the Unicode
// White_Space property (the trimming rule many stored formats use).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvex::unicode {

bool is_white_space(char32_t c);
bool is_valid_utf8(std::string_view text);
// Offset of the first byte that does not start a valid UTF-8 sequence, or the
// text's size when all of it is valid.
std::size_t valid_utf8_prefix(std::string_view text);

// Decodes valid UTF-8; nullopt when the text is not valid UTF-8.
std::optional<std::u32string> decode(std::string_view text);
// Decodes, replacing every invalid sequence with U+FFFD.
std::u32string decode_lossy(std::string_view text);
// Valid UTF-8 from any bytes: each maximal ill-formed subpart (the longest
// prefix of a well-formed sequence, or one stray byte) becomes one U+FFFD,
// the usual replacement practice of web text decoders.
std::string to_utf8_lossy(std::string_view bytes);
void append_utf8(std::string& out, char32_t c);
std::string encode(std::u32string_view text);

// Number of scalar values in valid UTF-8 text (invalid bytes count one each).
std::size_t scalar_count(std::string_view text);
// The first `n` scalar values of the text (all of it when shorter); never
// splits a sequence.
std::string_view first_scalars(std::string_view text, std::size_t n);

// Trims White_Space at both ends (or one) of valid UTF-8 text.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
bool is_blank(std::string_view text);

}  // namespace talvex::unicode
