#include "memory/text_keys.h"

#include <cstring>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "common/unicode.h"

namespace talvex::memory {

std::string slugify(std::string_view text) {
  const std::string_view trimmed = unicode::trim(text);
  icu::UnicodeString folded = icu::UnicodeString::fromUTF8(
      icu::StringPiece(trimmed.data(), static_cast<std::int32_t>(trimmed.size())));
  folded.toLower(icu::Locale::getRoot());
  std::string lower;
  folded.toUTF8String(lower);

  std::string out;
  bool pending = false;
  for (unsigned char c : lower) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!keep) {
      pending = !out.empty();
      continue;
    }
    // A multi-byte character is one separator, however many bytes it has.
    if (pending) out += '-';
    pending = false;
    out += static_cast<char>(c);
  }
  return out;
}

namespace {

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
};

std::uint64_t read_le(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

}  // namespace

std::uint64_t siphash(const unsigned char key[16], std::string_view bytes, int c, int d) {
  const std::uint64_t k0 = read_le(key, 8), k1 = read_le(key + 8, 8);
  SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
             k1 ^ 0x7465646279746573ull};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t full = bytes.size() / 8 * 8;
  const auto compress = [&](std::uint64_t m) {
    s.v3 ^= m;
    for (int i = 0; i < c; ++i) s.round();
    s.v0 ^= m;
  };
  for (std::size_t i = 0; i < full; i += 8) compress(read_le(p + i, 8));
  compress(read_le(p + full, bytes.size() - full) | (std::uint64_t{bytes.size() & 0xff} << 56));
  s.v2 ^= 0xff;
  for (int i = 0; i < d; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string text_hash_hex(std::string_view text) {
  static constexpr unsigned char kZeroKey[16] = {};
  std::string bytes(text);
  bytes += '\xff';
  return fmt::format("{:x}", siphash(kZeroKey, bytes, 1, 3));
}

}  // namespace talvex::memory
