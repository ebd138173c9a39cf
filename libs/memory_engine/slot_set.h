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

// Slots with a float each, in blocks of 1024 slots, the blocks in groups of
// 16 under a directory. A write copies its block, its group and the
// directory, which holds one pointer per 16,384 slots: what an upsert
// copies stays about the same as the store grows. (Blocks of 4096 slots in
// one list made each write copy a list that grew with the store.) The
// directory is shared, so copying a set (as the array of them does, a
// chunk at a time) copies one pointer.
class ValueSet {
 public:
  static constexpr unsigned kBlockBits = 10;
  struct BlockView {
    const std::uint16_t* offsets;  // sorted
    const float* values;
    std::size_t size;  // 0: no slot in the block
  };
  // Block numbers (slot >> kBlockBits) at or past it hold no slot.
  std::uint32_t block_end() const {
    return dir_ ? static_cast<std::uint32_t>(dir_->groups.size()) << kGroupBits : 0;
  }
  BlockView block(std::uint32_t base) const {
    const std::size_t g = base >> kGroupBits;
    if (!dir_ || g >= dir_->groups.size() || !dir_->groups[g]) return {nullptr, nullptr, 0};
    const Block* b = dir_->groups[g]->blocks[base & (kGroupSize - 1)].get();
    if (!b) return {nullptr, nullptr, 0};
    return {b->offsets.data(), b->values.data(), b->offsets.size()};
  }
  void put(std::uint32_t slot, float value, persistent::Generation gen);
  void erase(std::uint32_t slot, persistent::Generation gen);
  template <typename F>
  void for_each(F&& f) const {
    for (std::uint32_t base = 0; base < block_end(); ++base) {
      const BlockView b = block(base);
      for (std::size_t i = 0; i < b.size; ++i) f((base << kBlockBits) + b.offsets[i], b.values[i]);
    }
  }

 private:
  static constexpr unsigned kGroupBits = 4;
  static constexpr std::size_t kGroupSize = std::size_t{1} << kGroupBits;
  struct Block {
    persistent::Generation gen;
    std::vector<std::uint16_t> offsets;  // sorted, never empty
    std::vector<float> values;
  };
  struct Group {
    persistent::Generation gen;
    std::uint32_t used = 0;  // blocks present
    std::array<std::shared_ptr<Block>, kGroupSize> blocks{};
  };
  struct Directory {
    persistent::Generation gen;
    std::vector<std::shared_ptr<Group>> groups;  // by block >> kGroupBits; null: none there
  };
  std::shared_ptr<Directory> dir_;  // null: no slot
};

}  // namespace talvex::memory
