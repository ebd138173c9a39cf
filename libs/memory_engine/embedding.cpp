#include "memory_engine/embedding.h"

#include <cmath>
#include <string>

#include <unicode/uchar.h>

#include "common/unicode.h"

namespace talvex::memory {
namespace {

constexpr std::uint64_t kFnvPrime = 0x100000001B3ULL;
constexpr std::uint64_t kIndexStart = 0x14650FB0739D0383ULL;
constexpr std::uint64_t kSecondaryStart = 0x100000001B3ULL;
constexpr std::uint64_t kSignStart = 0x6C62272E07BB0142ULL;

std::uint64_t fnv1a(std::uint64_t h, std::string_view bytes) {
  for (unsigned char b : bytes) h = (h ^ b) * kFnvPrime;
  return h;
}

// A Unicode letter or number: the Alphabetic property or a numeric category.
bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const auto cp = static_cast<UChar32>(c);
  if (u_isUAlphabetic(cp)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

void add_token(std::vector<float>& v, std::u32string_view word) {
  std::size_t begin = 0;
  std::size_t end = word.size();
  while (begin < end && !is_alphanumeric(word[begin])) ++begin;
  while (end > begin && !is_alphanumeric(word[end - 1])) --end;
  if (begin == end) return;
  std::string token = unicode::encode(word.substr(begin, end - begin));
  for (char& ch : token) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  const std::uint64_t d = v.size();
  const std::uint64_t h1 = fnv1a(kIndexStart, token);
  const std::uint64_t h2 = fnv1a(kSecondaryStart, token);
  const std::uint64_t h3 = fnv1a(kSignStart, token);
  const float sign = (h3 & 1) != 0 ? -1.0f : 1.0f;
  v[h1 % d] += sign;
  if (d != 1) v[h2 % d] += sign * 0.5f;
}

}  // namespace

std::vector<float> deterministic_embedding(std::string_view text, std::uint64_t dimensions) {
  std::vector<float> v(dimensions, 0.0f);
  if (dimensions == 0) return v;
  const std::u32string scalars = unicode::decode_lossy(text);
  std::size_t i = 0;
  while (i < scalars.size()) {
    while (i < scalars.size() && unicode::is_white_space(scalars[i])) ++i;
    const std::size_t start = i;
    while (i < scalars.size() && !unicode::is_white_space(scalars[i])) ++i;
    if (i > start) add_token(v, std::u32string_view(scalars).substr(start, i - start));
  }
  float sum = 0.0f;
  for (float x : v) sum += x * x;
  if (sum > 0.0f) {
    const float norm = std::sqrt(sum);
    for (float& x : v) x /= norm;
  }
  return v;
}

std::vector<float> embed(const EmbeddingProvider& provider, std::string_view text) {
  if (const auto* local = std::get_if<EmbeddingProvider::DeterministicLocal>(&provider.value)) {
    return deterministic_embedding(text, local->dimensions);
  }
  if (const auto* custom = std::get_if<EmbeddingProvider::Custom>(&provider.value)) {
    return custom->embedder ? custom->embedder->embed(text) : std::vector<float>{};
  }
  return {};
}

}  // namespace talvex::memory
