#pragma once
// Sets of record slots for the recall index, persistent like the containers
// of persistent.h: a few slots inline, more in blocks of 4096 slots, each a
// sorted list of offsets while it holds few, a bitmap once it holds many.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "memory_engine/persistent.h"

namespace talvex::memory {

class SlotSet {
 public:
  std::uint32_t size() const { return count_; }
  bool contains(std::uint32_t slot) const;
  bool insert(std::uint32_t slot, persistent::Generation gen);
  bool erase(std::uint32_t slot, persistent::Generation gen);
  // Sets the bit of each slot in a bitmap of 64-bit words, slot s at word
  // s / 64, bit s % 64; the bitmap covers every slot of the set.
  void set_bits(std::uint64_t* bits) const;
  template <typename F>
  void for_each(F&& f) const {
    if (blocks_.empty()) {
      for (std::uint32_t i = 0; i < count_; ++i) f(inline_[i]);
      return;
    }
    for (const auto& b : blocks_) {
      const std::uint32_t base = b->base << kBlockBits;
      if (b->bits.empty()) {
        for (std::uint16_t o : b->offsets) f(base + o);
        continue;
      }
      for (std::size_t w = 0; w < b->bits.size(); ++w) {
        for (std::uint64_t word = b->bits[w]; word != 0; word &= word - 1) {
          f(base + static_cast<std::uint32_t>(w * 64 + static_cast<unsigned>(__builtin_ctzll(word))));
        }
      }
    }
  }

 private:
  static constexpr std::uint32_t kInline = 4;
  static constexpr unsigned kBlockBits = 12;
  static constexpr std::size_t kBlockWords = (std::size_t{1} << kBlockBits) / 64;
  // A list this long takes the room of a bitmap.
  static constexpr std::size_t kListMax = 256;

  struct Block {
    persistent::Generation gen;
    std::uint32_t base;  // slot >> kBlockBits
    std::uint32_t count;
    std::vector<std::uint16_t> offsets;  // sorted; empty once `bits` is in use
    std::vector<std::uint64_t> bits;
  };
  std::vector<std::shared_ptr<Block>>::iterator block_of(std::uint32_t base);
  void to_blocks(persistent::Generation gen);

  std::uint32_t count_ = 0;
  std::array<std::uint32_t, kInline> inline_{};  // sorted; in use while `blocks_` is empty
  std::vector<std::shared_ptr<Block>> blocks_;   // ascending base, none empty
};

// Slots with a float each, in blocks of 4096 slots. Smaller blocks make a
// write copy less of its block but more of the block list, which at 200,000
// records costs more than it saves.
class ValueSet {
 public:
  static constexpr unsigned kBlockBits = 12;
  struct BlockView {
    std::uint32_t base;  // first slot >> kBlockBits
    const std::uint16_t* offsets;  // sorted
    const float* values;
    std::size_t size;
  };
  std::size_t block_count() const { return blocks_.size(); }
  BlockView block(std::size_t i) const {
    const Block& b = *blocks_[i];
    return {b.base, b.offsets.data(), b.values.data(), b.offsets.size()};
  }
  void put(std::uint32_t slot, float value, persistent::Generation gen);
  void erase(std::uint32_t slot, persistent::Generation gen);
  template <typename F>
  void for_each(F&& f) const {
    for (const auto& b : blocks_) {
      const std::uint32_t base = b->base << kBlockBits;
      for (std::size_t i = 0; i < b->offsets.size(); ++i) f(base + b->offsets[i], b->values[i]);
    }
  }

 private:
  struct Block {
    persistent::Generation gen;
    std::uint32_t base;
    std::vector<std::uint16_t> offsets;  // sorted
    std::vector<float> values;
  };
  std::vector<std::shared_ptr<Block>> blocks_;
};

}  // namespace talvex::memory
