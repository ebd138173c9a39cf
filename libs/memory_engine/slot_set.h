#pragma once
// Sets of record slots for the recall index, persistent like the containers
// of persistent.h: a few slots inline, more in blocks of 4096 slots, each a
// sorted list of offsets while it holds few, a bitmap once it holds many.
// Blocks sit in groups of 16 under a directory, so a write copies its
// block, its group and one pointer per 65,536 slots, however many slots the
// set holds.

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
    if (groups_.empty()) {
      for (std::uint32_t i = 0; i < count_; ++i) f(inline_[i]);
      return;
    }
    for_each_block([&](std::uint32_t base, const Block& b) {
      if (b.bits.empty()) {
        for (std::uint16_t o : b.offsets) f(base + o);
        return;
      }
      for (std::size_t w = 0; w < b.bits.size(); ++w) {
        for (std::uint64_t word = b.bits[w]; word != 0; word &= word - 1) {
          f(base + static_cast<std::uint32_t>(w * 64 + static_cast<unsigned>(__builtin_ctzll(word))));
        }
      }
    });
  }

 private:
  static constexpr std::uint32_t kInline = 4;
  static constexpr unsigned kBlockBits = 12;
  static constexpr std::size_t kBlockWords = (std::size_t{1} << kBlockBits) / 64;
  // A list this long takes the room of a bitmap.
  static constexpr std::size_t kListMax = 256;
  static constexpr unsigned kGroupBits = 4;
  static constexpr std::size_t kGroupSize = std::size_t{1} << kGroupBits;

  struct Block {
    persistent::Generation gen;
    std::uint32_t count;
    std::vector<std::uint16_t> offsets;  // sorted; empty once `bits` is in use
    std::vector<std::uint64_t> bits;
  };
  struct Group {
    persistent::Generation gen;
    std::uint32_t used = 0;  // blocks present
    std::array<std::shared_ptr<Block>, kGroupSize> blocks{};
  };
  // Calls visit(first slot, block) for every block in slot order.
  template <typename Visit>
  void for_each_block(Visit&& visit) const {
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      if (!groups_[g]) continue;
      for (std::size_t k = 0; k < kGroupSize; ++k) {
        if (const Block* b = groups_[g]->blocks[k].get()) {
          visit(static_cast<std::uint32_t>((g << kGroupBits | k) << kBlockBits), *b);
        }
      }
    }
  }
  const Block* find_block(std::uint32_t base) const;
  // The block's place, its group made writable first; the block may be null.
  std::shared_ptr<Block>& block_place(std::uint32_t base, persistent::Generation gen);
  void drop_block(std::uint32_t base, persistent::Generation gen);
  void to_blocks(persistent::Generation gen);

  std::uint32_t count_ = 0;
  std::array<std::uint32_t, kInline> inline_{};  // sorted; in use while `groups_` is empty
  std::vector<std::shared_ptr<Group>> groups_;   // by block >> kGroupBits; null: no slot there
};

// Each slot's value in each dimension of the deterministic embedding, in
// blocks of 1024 slots of one dimension, each a sorted list. The blocks of
// one range of slots lie side by side, one per dimension, in a persistent
// array: a record's write copies the array's chunk for its range once and
// then only the blocks of its own dimensions, however many slots there are.
// (A set per dimension, each with its own directory, copied a directory and
// a group for every dimension a record has.)
class EmbeddingValues {
 public:
  static constexpr unsigned kBlockBits = 10;
  struct BlockView {
    const std::uint16_t* offsets;  // sorted
    const float* values;
    std::size_t size;  // 0: no slot in the block
  };
  EmbeddingValues() = default;
  explicit EmbeddingValues(std::size_t dimensions) : dimensions_(dimensions) {}

  std::size_t dimensions() const { return dimensions_; }
  // Block numbers (slot >> kBlockBits) at or past it hold no slot.
  std::uint32_t block_end() const {
    return dimensions_ == 0 ? 0 : static_cast<std::uint32_t>((blocks_.size() + dimensions_ - 1) / dimensions_);
  }
  BlockView block(std::size_t d, std::uint32_t base) const {
    const std::size_t i = std::size_t{base} * dimensions_ + d;
    const Block* b = i < blocks_.size() ? blocks_[i].get() : nullptr;
    if (!b) return {nullptr, nullptr, 0};
    return {b->offsets.data(), b->values.data(), b->offsets.size()};
  }
  // Asks for the block's own record, ahead of block(d, base).
  void prefetch(std::size_t d, std::uint32_t base) const {
    const std::size_t i = std::size_t{base} * dimensions_ + d;
    if (i < blocks_.size()) __builtin_prefetch(blocks_[i].get());
  }
  // d is below dimensions().
  void put(std::size_t d, std::uint32_t slot, float value, persistent::Generation gen);
  void erase(std::size_t d, std::uint32_t slot, persistent::Generation gen);
  template <typename F>
  void for_each(std::size_t d, F&& f) const {
    for (std::uint32_t base = 0; base < block_end(); ++base) {
      const BlockView b = block(d, base);
      for (std::size_t i = 0; i < b.size; ++i) f((base << kBlockBits) + b.offsets[i], b.values[i]);
    }
  }

 private:
  struct Block {
    persistent::Generation gen;
    std::vector<std::uint16_t> offsets;  // sorted, never empty
    std::vector<float> values;
  };
  std::size_t dimensions_ = 0;
  persistent::Array<std::shared_ptr<Block>, 6> blocks_;  // by base * dimensions_ + d; null: none there
};

}  // namespace talvex::memory
