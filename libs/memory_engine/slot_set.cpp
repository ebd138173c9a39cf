#include "memory_engine/slot_set.h"

#include <algorithm>

namespace talvex::memory {

using persistent::Generation;
using persistent::writable;

const SlotSet::Block* SlotSet::find_block(std::uint32_t base) const {
  const std::size_t g = base >> kGroupBits;
  if (g >= groups_.size() || !groups_[g]) return nullptr;
  return groups_[g]->blocks[base & (kGroupSize - 1)].get();
}

std::shared_ptr<SlotSet::Block>& SlotSet::block_place(std::uint32_t base, Generation gen) {
  const std::size_t g = base >> kGroupBits;
  if (groups_.size() <= g) groups_.resize(g + 1);
  if (!groups_[g]) groups_[g] = std::make_shared<Group>(Group{gen, 0, {}});
  return writable(groups_[g], gen).blocks[base & (kGroupSize - 1)];
}

void SlotSet::drop_block(std::uint32_t base, Generation gen) {
  const std::size_t g = base >> kGroupBits;
  Group& group = writable(groups_[g], gen);
  group.blocks[base & (kGroupSize - 1)].reset();
  if (--group.used != 0) return;
  groups_[g].reset();
  while (!groups_.empty() && !groups_.back()) groups_.pop_back();
}

bool SlotSet::contains(std::uint32_t slot) const {
  if (groups_.empty()) return std::find(inline_.begin(), inline_.begin() + count_, slot) != inline_.begin() + count_;
  const Block* b = find_block(slot >> kBlockBits);
  if (!b) return false;
  const auto offset = static_cast<std::uint16_t>(slot & ((1u << kBlockBits) - 1));
  if (!b->bits.empty()) return (b->bits[offset / 64] >> (offset % 64)) & 1u;
  return std::binary_search(b->offsets.begin(), b->offsets.end(), offset);
}

void SlotSet::to_blocks(Generation gen) {
  for (std::uint32_t i = 0; i < count_; ++i) {
    const std::uint32_t slot = inline_[i];
    std::shared_ptr<Block>& place = block_place(slot >> kBlockBits, gen);
    if (!place) {
      place = std::make_shared<Block>(Block{gen, 0, {}, {}});
      ++groups_[slot >> kBlockBits >> kGroupBits]->used;
    }
    place->offsets.push_back(static_cast<std::uint16_t>(slot & ((1u << kBlockBits) - 1)));
    ++place->count;
  }
}

bool SlotSet::insert(std::uint32_t slot, Generation gen) {
  if (groups_.empty()) {
    auto* end = inline_.begin() + count_;
    auto* at = std::lower_bound(inline_.begin(), end, slot);
    if (at != end && *at == slot) return false;
    if (count_ < kInline) {
      std::copy_backward(at, end, end + 1);
      *at = slot;
      ++count_;
      return true;
    }
    to_blocks(gen);
  } else if (contains(slot)) {
    return false;
  }
  const std::uint32_t base = slot >> kBlockBits;
  const auto offset = static_cast<std::uint16_t>(slot & ((1u << kBlockBits) - 1));
  std::shared_ptr<Block>& place = block_place(base, gen);
  ++count_;
  if (!place) {
    place = std::make_shared<Block>(Block{gen, 1, {offset}, {}});
    ++groups_[base >> kGroupBits]->used;
    return true;
  }
  Block& b = writable(place, gen);
  if (b.bits.empty()) {
    b.offsets.insert(std::lower_bound(b.offsets.begin(), b.offsets.end(), offset), offset);
    if (b.offsets.size() > kListMax) {
      b.bits.assign(kBlockWords, 0);
      for (std::uint16_t o : b.offsets) b.bits[o / 64] |= std::uint64_t{1} << (o % 64);
      b.offsets.clear();
      b.offsets.shrink_to_fit();
    }
  } else {
    b.bits[offset / 64] |= std::uint64_t{1} << (offset % 64);
  }
  ++b.count;
  return true;
}

bool SlotSet::erase(std::uint32_t slot, Generation gen) {
  if (!contains(slot)) return false;
  --count_;
  if (groups_.empty()) {
    auto* end = inline_.begin() + count_ + 1;
    auto* at = std::find(inline_.begin(), end, slot);
    std::copy(at + 1, end, at);
    return true;
  }
  const std::uint32_t base = slot >> kBlockBits;
  const auto offset = static_cast<std::uint16_t>(slot & ((1u << kBlockBits) - 1));
  if (find_block(base)->count == 1) {
    drop_block(base, gen);
  } else {
    Block& b = writable(block_place(base, gen), gen);
    --b.count;
    if (b.bits.empty()) {
      b.offsets.erase(std::lower_bound(b.offsets.begin(), b.offsets.end(), offset));
    } else {
      b.bits[offset / 64] &= ~(std::uint64_t{1} << (offset % 64));
      // Back to a list well below the switch, so a set near it does not flap.
      if (b.count <= kListMax / 2) {
        for (std::size_t w = 0; w < b.bits.size(); ++w) {
          for (std::uint64_t word = b.bits[w]; word != 0; word &= word - 1) {
            b.offsets.push_back(static_cast<std::uint16_t>(w * 64 + static_cast<unsigned>(__builtin_ctzll(word))));
          }
        }
        b.bits.clear();
        b.bits.shrink_to_fit();
      }
    }
  }
  if (count_ <= kInline) {
    std::uint32_t i = 0;
    for_each([&](std::uint32_t s) { inline_[i++] = s; });
    groups_.clear();
    groups_.shrink_to_fit();
  }
  return true;
}

void SlotSet::set_bits(std::uint64_t* bits) const {
  if (groups_.empty()) {
    for (std::uint32_t i = 0; i < count_; ++i) bits[inline_[i] / 64] |= std::uint64_t{1} << (inline_[i] % 64);
    return;
  }
  for_each_block([&](std::uint32_t first, const Block& b) {
    std::uint64_t* out = bits + first / 64;
    if (b.bits.empty()) {
      for (std::uint16_t o : b.offsets) out[o / 64] |= std::uint64_t{1} << (o % 64);
    } else {
      // Words holding no slot are left alone: the caller's bitmap need not
      // reach the end of the last block.
      for (std::size_t w = 0; w < b.bits.size(); ++w) {
        if (b.bits[w]) out[w] |= b.bits[w];
      }
    }
  });
}

void EmbeddingValues::put(std::size_t d, std::uint32_t slot, float value, Generation gen) {
  const auto offset = static_cast<std::uint16_t>(slot & ((1u << kBlockBits) - 1));
  std::shared_ptr<Block>& place = blocks_.at(std::size_t{slot >> kBlockBits} * dimensions_ + d, gen);
  if (!place) {
    place = std::make_shared<Block>(Block{gen, {offset}, {value}});
    return;
  }
  Block& b = writable(place, gen);
  const auto at = std::lower_bound(b.offsets.begin(), b.offsets.end(), offset);
  const auto i = at - b.offsets.begin();
  if (at != b.offsets.end() && *at == offset) {
    b.values[static_cast<std::size_t>(i)] = value;
    return;
  }
  b.offsets.insert(at, offset);
  b.values.insert(b.values.begin() + i, value);
}

void EmbeddingValues::erase(std::size_t d, std::uint32_t slot, Generation gen) {
  const auto offset = static_cast<std::uint16_t>(slot & ((1u << kBlockBits) - 1));
  const std::size_t index = std::size_t{slot >> kBlockBits} * dimensions_ + d;
  // Looked up first: only a real removal copies anything.
  const Block* found = index < blocks_.size() ? blocks_[index].get() : nullptr;
  if (!found) return;
  const auto at = std::lower_bound(found->offsets.begin(), found->offsets.end(), offset);
  if (at == found->offsets.end() || *at != offset) return;
  const auto i = at - found->offsets.begin();
  std::shared_ptr<Block>& place = blocks_.at(index, gen);
  if (place->offsets.size() == 1) {
    place.reset();
    return;
  }
  Block& b = writable(place, gen);
  b.offsets.erase(b.offsets.begin() + i);
  b.values.erase(b.values.begin() + i);
}

}  // namespace talvex::memory
