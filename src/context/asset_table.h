#pragma once
// The shape of a packed asset table as the build generates it, and the
// perfect-hash function shared by the generator and the run-time look-up.
// Kept free of any dependency: the host tool includes it as well.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace talvex::context {

struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

// One asset: its path and its brotli stream inside the program's read-only data.
struct AssetSlot {
  std::string_view path;
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

// Extra content-security hashes of one page.
struct PageHashSlot {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

// A perfect-hash map: `slots[index_of(...)]` is the only slot a key may be in.
template <typename Slot>
struct PerfectMap {
  std::uint64_t key = 0;
  std::span<const Displacement> displacements;
  std::span<const Slot> slots;
};

struct AssetTable {
  PerfectMap<AssetSlot> assets;
  // "'sha256-...'" of every script, in the order the folder was walked.
  std::span<const std::string_view> script_hashes;
  PerfectMap<PageHashSlot> page_hashes;
};

namespace perfect_hash {

struct Hashes {
  std::uint32_t g;
  std::uint32_t f1;
  std::uint32_t f2;
};

constexpr std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// Two independent keyed lanes over the bytes, finalised; three 32-bit values
// come out of them: the bucket selector and the two slot hashes.
constexpr Hashes hash(std::string_view text, std::uint64_t key) {
  std::uint64_t a = mix(key ^ 0x9e3779b97f4a7c15ULL);
  std::uint64_t b = mix(key + 0x632be59bd9b4e019ULL);
  for (char ch : text) {
    const auto c = static_cast<std::uint64_t>(static_cast<unsigned char>(ch));
    a = (a ^ c) * 0x100000001b3ULL;
    b = (b ^ c) * 0xff51afd7ed558ccdULL;
  }
  a = mix(a ^ text.size());
  b = mix(b + 0xc4ceb9fe1a85ec53ULL);
  return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a),
          static_cast<std::uint32_t>(b >> 32)};
}

constexpr std::size_t slot_index(const Hashes& h, Displacement d, std::size_t slot_count) {
  const std::uint64_t v = static_cast<std::uint64_t>(d.d1) * h.f1 + d.d2 + h.f2;
  return static_cast<std::size_t>(v % slot_count);
}

// The only slot `text` can occupy, or nullptr for an empty map.
template <typename Slot>
const Slot* candidate(const PerfectMap<Slot>& map, std::string_view text) {
  if (map.slots.empty() || map.displacements.empty()) return nullptr;
  const Hashes h = hash(text, map.key);
  const Displacement d = map.displacements[h.g % map.displacements.size()];
  return &map.slots[slot_index(h, d, map.slots.size())];
}

// Exact, case-sensitive look-up: one hash, one comparison, no allocation.
template <typename Slot>
const Slot* find(const PerfectMap<Slot>& map, std::string_view text) {
  const Slot* slot = candidate(map, text);
  return slot != nullptr && slot->path == text ? slot : nullptr;
}

}  // namespace perfect_hash
}  // namespace talvex::context
