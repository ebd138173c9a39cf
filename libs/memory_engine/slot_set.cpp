#include "memory_engine/slot_set.h"

#include <algorithm>

namespace talvex::memory {

using persistent::Generation;
using persistent::writable;

std::vector<std::shared_ptr<SlotSet::Block>>::iterator SlotSet::block_of(std::uint32_t base) {
  return std::lower_bound(blocks_.begin(), blocks_.end(), base,
                          [](const std::shared_ptr<Block>& b, std::uint32_t key) { return b->base < key; });
}

bool SlotSet::contains(std::uint32_t slot) const {
  if (blocks_.empty()) return std::find(inline_.begin(), inline_.begin() + count_, slot) != inline_.begin() + count_;
  const std::uint32_t base = slot >> kBlockBits;
  const auto it = std::lower_bound(blocks_.begin(), blocks_.end(), base,
                                   [](const std::shared_ptr<Block>& b, std::uint32_t key) { return b->base < key; });
  if (it == blocks_.end() || (*it)->base != base) return false;
  const auto offset = static_cast<std::uint16_t>(slot & ((1u << kBlockBits) - 1));
  const Block& b = **it;
  if (!b.bits.empty()) return (b.bits[offset / 64] >> (offset % 64)) & 1u;
  return std::binary_search(b.offsets.begin(), b.offsets.end(), offset);
}

void SlotSet::to_blocks(Generation gen) {
  for (std::uint32_t i = 0; i < count_; ++i) {
    const std::uint32_t slot = inline_[i];
    const std::uint32_t base = slot >> kBlockBits;
    if (blocks_.empty() || blocks_.back()->base != base) {
      blocks_.push_back(std::make_shared<Block>(Block{gen, base, 0, {}, {}}));
    }
    Block& b = *blocks_.back();
    b.offsets.push_back(static_cast<std::uint16_t>(slot & ((1u << kBlockBits) - 1)));
    ++b.count;
  }
}

bool SlotSet::insert(std::uint32_t slot, Generation gen) {
  if (blocks_.empty()) {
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
  }
  const std::uint32_t base = slot >> kBlockBits;
  const auto offset = static_cast<std::uint16_t>(slot & ((1u << kBlockBits) - 1));
  auto it = block_of(base);
  if (it == blocks_.end() || (*it)->base != base) {
    blocks_.insert(it, std::make_shared<Block>(Block{gen, base, 1, {offset}, {}}));
    ++count_;
    return true;
  }
  if (contains(slot)) return false;
  Block& b = writable(*it, gen);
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
  ++count_;
  return true;
}

bool SlotSet::erase(std::uint32_t slot, Generation gen) {
  if (!contains(slot)) return false;
  --count_;
  if (blocks_.empty()) {
    auto* end = inline_.begin() + count_ + 1;
    auto* at = std::find(inline_.begin(), end, slot);
    std::copy(at + 1, end, at);
    return true;
  }
  const std::uint32_t base = slot >> kBlockBits;
  const auto offset = static_cast<std::uint16_t>(slot & ((1u << kBlockBits) - 1));
  auto it = block_of(base);
  if ((*it)->count == 1) {
    blocks_.erase(it);
  } else {
    Block& b = writable(*it, gen);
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
    blocks_.clear();
    blocks_.shrink_to_fit();
  }
  return true;
}

void SlotSet::set_bits(std::uint64_t* bits) const {
  if (blocks_.empty()) {
    for (std::uint32_t i = 0; i < count_; ++i) bits[inline_[i] / 64] |= std::uint64_t{1} << (inline_[i] % 64);
    return;
  }
  for (const auto& b : blocks_) {
    std::uint64_t* out = bits + (std::size_t{b->base} << kBlockBits) / 64;
    if (b->bits.empty()) {
      for (std::uint16_t o : b->offsets) out[o / 64] |= std::uint64_t{1} << (o % 64);
    } else {
      // Words holding no slot are left alone: the caller's bitmap need not
      // reach the end of the last block.
      for (std::size_t w = 0; w < b->bits.size(); ++w) {
        if (b->bits[w]) out[w] |= b->bits[w];
      }
    }
  }
}

void ValueSet::put(std::uint32_t slot, float value, Generation gen) {
  const std::uint32_t base = slot >> kBlockBits;
  const auto offset = static_cast<std::uint16_t>(slot & ((1u << kBlockBits) - 1));
  auto it = std::lower_bound(blocks_.begin(), blocks_.end(), base,
                             [](const std::shared_ptr<Block>& b, std::uint32_t key) { return b->base < key; });
  if (it == blocks_.end() || (*it)->base != base) {
    blocks_.insert(it, std::make_shared<Block>(Block{gen, base, {offset}, {value}}));
    return;
  }
  Block& b = writable(*it, gen);
  const auto at = std::lower_bound(b.offsets.begin(), b.offsets.end(), offset);
  const auto i = at - b.offsets.begin();
  if (at != b.offsets.end() && *at == offset) {
    b.values[static_cast<std::size_t>(i)] = value;
    return;
  }
  b.offsets.insert(at, offset);
  b.values.insert(b.values.begin() + i, value);
}

void ValueSet::erase(std::uint32_t slot, Generation gen) {
  const std::uint32_t base = slot >> kBlockBits;
  const auto offset = static_cast<std::uint16_t>(slot & ((1u << kBlockBits) - 1));
  auto it = std::lower_bound(blocks_.begin(), blocks_.end(), base,
                             [](const std::shared_ptr<Block>& b, std::uint32_t key) { return b->base < key; });
  if (it == blocks_.end() || (*it)->base != base) return;
  const auto at = std::lower_bound((*it)->offsets.begin(), (*it)->offsets.end(), offset);
  if (at == (*it)->offsets.end() || *at != offset) return;
  if ((*it)->offsets.size() == 1) {
    blocks_.erase(it);
    return;
  }
  const auto i = at - (*it)->offsets.begin();
  Block& b = writable(*it, gen);
  b.offsets.erase(b.offsets.begin() + i);
  b.values.erase(b.values.begin() + i);
}

}  // namespace talvex::memory
