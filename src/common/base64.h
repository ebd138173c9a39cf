#pragma once
// Standard base64 (RFC 4648 alphabet with "=" padding).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvex::base64 {

std::string encode(std::string_view bytes);
std::string encode(const std::vector<std::uint8_t>& bytes);

// Strict decoding: only the standard alphabet, padding required to a multiple
// of four, no white space, and the unused bits of the last group must be zero
// (so every input has exactly one accepted spelling). nullopt on any fault.
std::optional<std::string> decode(std::string_view text);

}  // namespace talvex::base64
