#pragma once
// The texts the activity bridge builds record ids and labels from.

#include <cstdint>
#include <string>
#include <string_view>

namespace talvex::memory {

// Trimmed, lower-cased by Unicode's full rules (root locale), every
// character but an ASCII letter or digit a separator, runs of separators one
// "-", none at either end.
std::string slugify(std::string_view text);

// SipHash with `c` compression and `d` finalisation rounds.
std::uint64_t siphash(const unsigned char key[16], std::string_view bytes, int c, int d);
// SipHash-1-3 under a zero key of the UTF-8 bytes followed by 0xFF, in
// lower-case hexadecimal without leading zeros.
std::string text_hash_hex(std::string_view text);

}  // namespace talvex::memory
