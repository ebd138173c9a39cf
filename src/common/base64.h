#pragma once
// Standard base64 (RFC 4648 alphabet with "=" padding).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace talvex::base64 {

std::string encode(std::string_view bytes);
std::string encode(const std::vector<std::uint8_t>& bytes);

// Strict decoding: only the standard alphabet, padding required to a multiple
// of four, no white space, and the unused bits of the last group must be zero
// (so every input has exactly one accepted spelling). nullopt on any fault.
std::optional<std::string> decode(std::string_view text);

// The same strict decoding, naming the first fault: "invalid symbol '-' at
// offset 2" (0x0A for unprintable bytes), "invalid padding", "invalid length 5",
// or "invalid last symbol 'h' at offset 1" when its unused bits are not zero.
Result<std::string> decode_checked(std::string_view text);

}  // namespace talvex::base64
