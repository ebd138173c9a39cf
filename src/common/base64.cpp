#include "common/base64.h"

#include <array>

namespace talvex::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> make_reverse() {
  std::array<int, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kReverse = make_reverse();

}  // namespace

std::string encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t n = at(i) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string encode(const std::vector<std::uint8_t>& bytes) {
  return encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace {

std::string describe_symbol(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  if (c >= 0x21 && c < 0x7F) return std::string("'") + ch + "'";
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("0x") + kHex[c >> 4] + kHex[c & 15];
}

}  // namespace

Result<std::string> decode_checked(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=' && kReverse[static_cast<unsigned char>(text[i])] < 0) {
      return fail("invalid symbol " + describe_symbol(text[i]) + " at offset " + std::to_string(i));
    }
  }
  const std::size_t first_pad = text.find('=');
  const std::size_t pad = first_pad == std::string_view::npos ? 0 : text.size() - first_pad;
  if (text.find_first_not_of('=', first_pad == std::string_view::npos ? text.size() : first_pad) != std::string_view::npos) {
    return fail("invalid padding");
  }
  if (pad > 2) return fail("invalid padding");
  // One symbol alone can never hold a whole byte, padded or not.
  if ((text.size() - pad) % 4 == 1) return fail("invalid length " + std::to_string(text.size()));
  if (text.size() % 4 != 0) return fail("invalid padding");

  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const std::size_t symbols = i + 4 == text.size() ? 4 - pad : 4;
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      n <<= 6;
      if (k < symbols) n |= static_cast<std::uint32_t>(kReverse[static_cast<unsigned char>(text[i + k])]);
    }
    const std::uint32_t unused = symbols == 2 ? (n & 0xFFFF) : symbols == 3 ? (n & 0xFF) : 0;
    if (unused != 0) {
      const std::size_t last = i + symbols - 1;
      return fail("invalid last symbol " + describe_symbol(text[last]) + " at offset " + std::to_string(last));
    }
    out += static_cast<char>((n >> 16) & 0xFF);
    if (symbols > 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (symbols > 3) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

std::optional<std::string> decode(std::string_view text) {
  auto decoded = decode_checked(text);
  if (!decoded.ok()) return std::nullopt;
  return std::move(decoded).value();
}

}  // namespace talvex::base64
