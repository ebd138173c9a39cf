// The recall index's persistent containers against the standard ones, under
// random changes, with every earlier version kept and checked unchanged.

#include <array>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "generator.h"
#include "memory_engine/mirror.h"
#include "memory_engine/persistent.h"
#include "memory_engine/recall_index.h"
#include "memory_engine/slot_set.h"

namespace talvex::memory {
namespace {

using persistent::Array;
using persistent::Generation;
using testing::Generator;

const auto kLess = [](int a, int b) { return a < b; };

std::vector<int> forward(const persistent::Tree<int>& t) {
  std::vector<int> out;
  for (auto c = t.begin(); c.valid(); c.next()) out.push_back(*c);
  return out;
}

std::vector<int> backward(const persistent::Tree<int>& t) {
  std::vector<int> out;
  for (auto c = t.last(); c.valid(); c.prev()) out.insert(out.begin(), *c);
  return out;
}

TEST(PersistentTree, BuiltAtOnceItTakesLaterChangesLikeOneBuiltByInserts) {
  for (int n : {0, 1, 47, 48, 49, 97, 3000, 20000}) {
    SCOPED_TRACE(n);
    std::vector<int> items;
    for (int i = 0; i < n; ++i) items.push_back(2 * i);
    auto tree = persistent::Tree<int>::from_sorted(items, 1);
    EXPECT_EQ(tree.size(), items.size());
    EXPECT_EQ(forward(tree), items);
    EXPECT_EQ(backward(tree), items);
    const auto before = [](int item, int key) { return item < key; };
    // The first even number not below n - 1.
    if (n > 0) {
      EXPECT_EQ(*tree.lower_bound(n - 1, before), (n - 1) % 2 == 0 ? n - 1 : n);
    }
    // Odd numbers in, every third even number out, in a later generation.
    std::set<int> model(items.begin(), items.end());
    for (int i = 0; i < n; ++i) {
      tree.insert(2 * i + 1, kLess, 2);
      model.insert(2 * i + 1);
      if (i % 3 == 0) {
        tree.erase(2 * i, kLess, 2);
        model.erase(2 * i);
      }
    }
    EXPECT_EQ(forward(tree), std::vector<int>(model.begin(), model.end()));
    EXPECT_EQ(tree.size(), model.size());
  }
}

TEST(PersistentTree, MatchesAnOrderedSetAndKeepsOldVersions) {
  Generator gen(7);
  persistent::Tree<int> tree;
  std::set<int> model;
  std::vector<std::pair<persistent::Tree<int>, std::set<int>>> versions;
  Generation g = 1;
  for (int round = 0; round < 60; ++round) {
    // Bursts of inserts and of erases, so nodes split, thin out and merge.
    const bool growing = round % 3 != 2;
    for (int i = 0; i < 150; ++i) {
      const int v = static_cast<int>(gen.below(3000));
      if (growing || gen.chance(10)) {
        EXPECT_EQ(tree.insert(v, kLess, g), model.insert(v).second);
      } else {
        EXPECT_EQ(tree.erase(v, kLess, g), model.erase(v) == 1);
      }
    }
    ASSERT_EQ(tree.size(), model.size());
    versions.emplace_back(tree, model);
    ++g;  // published: later changes must copy what they touch
  }
  for (const auto& [t, m] : versions) {
    const std::vector<int> want(m.begin(), m.end());
    EXPECT_EQ(forward(t), want);
    EXPECT_EQ(backward(t), want);
    for (int key : {-1, 0, 17, 1500, 2999, 3000}) {
      const auto c = t.lower_bound(key, kLess);
      const auto it = m.lower_bound(key);
      ASSERT_EQ(c.valid(), it != m.end()) << key;
      if (c.valid()) {
        EXPECT_EQ(*c, *it);
      }
    }
  }
  // Erasing everything leaves an empty tree.
  for (int v : std::set<int>(model)) ASSERT_TRUE(tree.erase(v, kLess, g));
  EXPECT_EQ(tree.size(), 0u);
  EXPECT_FALSE(tree.begin().valid());
  EXPECT_FALSE(tree.erase(5, kLess, g));
}

// Words whose suffixes tie in their first bytes, are prefixes of each other,
// hold zero bytes (which the kept heads pad with) or several-byte
// characters, and sit on either side of the long-word length.
const std::vector<std::string> kTrickyWords = {
    "meet", "meeting", "meetings", "meetingroom", "meetinghouse", "abcdefg", "abcdefgh", "abcdefgg",
    "bcdefgh", "ab", std::string("ab\0", 3), std::string("ab\0\0\0\0\0x", 8), std::string("ab\0\0\0\0\0", 7),
    "x", "xx", "xxxxxxxx", "xxxxxxxxx", "café", "cafés", "naïveté", "ü", "üü",
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "0123456", "123456", "23456"};

// Every term a query could bring: each character-aligned piece of each
// word, and a few found nowhere.
std::vector<std::string> probe_terms() {
  std::set<std::string> terms = {"zzz", "meetingz", std::string("ab\0\0\0\0\0\0", 8), "abcdefgi"};
  for (const auto& w : kTrickyWords) {
    for (std::size_t i = 0; i < w.size(); ++i) {
      if ((static_cast<unsigned char>(w[i]) & 0xC0) == 0x80) continue;
      for (std::size_t n = 1; i + n <= w.size(); ++n) terms.insert(w.substr(i, n));
    }
  }
  return {terms.begin(), terms.end()};
}

std::set<std::string> containing(const RecallIndex& index, const std::string& term) {
  std::set<std::string> out;
  index.words_containing(term, [&](const IndexedWord& w) { EXPECT_TRUE(out.insert(w.text).second) << w.text; });
  return out;
}

TEST(RecallIndexWords, FindsWhatABruteForceSearchFindsAndKeepsOldVersions) {
  Generator gen(11);
  RecallIndexWriter writer(false);
  RecallIndex index;
  std::map<std::string, EntryPtr> live;  // by id
  std::vector<EntryPtr> kept;  // what earlier versions point to
  std::vector<std::pair<RecallIndex, std::multiset<std::string>>> versions;
  const auto words_of = [](const std::map<std::string, EntryPtr>& entries) {
    std::multiset<std::string> words;
    for (const auto& [id, e] : entries) {
      for (std::string_view w : entry_words(*e, false)) words.insert(std::string(w));
    }
    return words;
  };
  const auto make = [&](const std::string& id, std::uint32_t slot) {
    MemoryRecord r = testing::base_record(id);
    r.content.clear();
    for (std::size_t n = 1 + gen.below(5); n > 0; --n) r.content += gen.pick(kTrickyWords) + " ";
    kept.push_back(make_mirror_entry(StoredRecord{std::move(r), std::nullopt}, MirrorSettings{}, slot));
    return kept.back();
  };
  Generation g = 1;
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < 6; ++i) {
      const std::string id = "r" + std::to_string(gen.below(12));
      const auto it = live.find(id);
      if (it == live.end()) {
        EntryPtr e = make(id, writer.reserve_slot());
        writer.add(index, *e, g);
        live.emplace(id, std::move(e));
      } else if (gen.chance(50)) {
        EntryPtr e = make(id, it->second->slot);
        writer.replace(index, *it->second, *e, g);
        it->second = std::move(e);
      } else {
        writer.remove(index, *it->second, g);
        live.erase(it);
      }
    }
    versions.emplace_back(index, words_of(live));
    ++g;
  }
  const auto terms = probe_terms();
  for (const auto& [version, words] : versions) {
    for (const auto& term : terms) {
      std::set<std::string> want;
      for (const auto& w : words) {
        if (w.find(term) != std::string::npos) want.insert(w);
      }
      ASSERT_EQ(containing(version, term), want) << "term '" << term << "'";
    }
  }
}

std::vector<std::uint32_t> members(const SlotSet& s) {
  std::vector<std::uint32_t> out;
  s.for_each([&](std::uint32_t slot) { out.push_back(slot); });
  return out;
}

TEST(SlotSet, MatchesASetThroughEveryShape) {
  // Few slots stay inline; many in one block turn it into a bitmap and back.
  struct Case {
    const char* name;
    std::uint32_t range;
    int changes;
  };
  for (const Case& c : {Case{"inline", 6, 40}, Case{"lists", 40000, 600}, Case{"bitmaps", 5000, 6000},
                        Case{"groups", 140000, 2000}}) {
    SCOPED_TRACE(c.name);
    Generator gen(c.range);
    SlotSet set;
    std::set<std::uint32_t> model;
    std::vector<std::pair<SlotSet, std::set<std::uint32_t>>> versions;
    Generation g = 1;
    for (int i = 0; i < c.changes; ++i) {
      const auto slot = static_cast<std::uint32_t>(gen.below(c.range));
      // Grow for the first two thirds, then shrink.
      if (i < c.changes * 2 / 3 ? gen.chance(80) : gen.chance(15)) {
        EXPECT_EQ(set.insert(slot, g), model.insert(slot).second);
      } else {
        EXPECT_EQ(set.erase(slot, g), model.erase(slot) == 1);
      }
      if (i % 50 == 0) {
        versions.emplace_back(set, model);
        ++g;
      }
    }
    versions.emplace_back(set, model);
    for (const auto& [s, m] : versions) {
      ASSERT_EQ(s.size(), m.size());
      EXPECT_EQ(members(s), std::vector<std::uint32_t>(m.begin(), m.end()));
      std::vector<std::uint64_t> bits((c.range + 63) / 64, 0);
      s.set_bits(bits.data());
      for (std::uint32_t slot = 0; slot < c.range; ++slot) {
        const bool in = m.contains(slot);
        ASSERT_EQ(((bits[slot / 64] >> (slot % 64)) & 1u) != 0, in) << slot;
        ASSERT_EQ(s.contains(slot), in) << slot;
      }
    }
  }
}

TEST(EmbeddingValues, MatchesAMapPerDimensionAndKeepsOldVersions) {
  // Slots over many blocks, in three dimensions side by side; at the end
  // everything goes.
  constexpr std::size_t kDims = 3;
  Generator gen(11);
  EmbeddingValues set(kDims);
  using Model = std::array<std::map<std::uint32_t, float>, kDims>;
  Model model;
  std::vector<std::pair<EmbeddingValues, Model>> versions;
  Generation g = 1;
  const auto values = [](const EmbeddingValues& s, std::size_t d) {
    std::map<std::uint32_t, float> got;
    s.for_each(d, [&](std::uint32_t slot, float v) { got.emplace(slot, v); });
    return got;
  };
  for (int i = 0; i < 6000; ++i) {
    const std::size_t d = gen.below(kDims);
    auto& m = model[d];
    const auto slot = static_cast<std::uint32_t>(gen.below(i % 2 ? 20000 : 200000));
    // Growing for three quarters, then shrinking.
    if (i < 4500 && gen.chance(70)) {
      const float v = gen.unit();
      set.put(d, slot, v, g);
      m[slot] = v;
    } else {
      const std::uint32_t gone =
          i < 4500 || m.empty() ? slot : std::next(m.begin(), static_cast<std::ptrdiff_t>(gen.below(m.size())))->first;
      set.erase(d, gone, g);
      m.erase(gone);
    }
    if (i % 100 == 0) {
      versions.emplace_back(set, model);
      ++g;
    }
  }
  for (std::size_t d = 0; d < kDims; ++d) {
    for (auto& [slot, v] : std::map<std::uint32_t, float>(model[d])) {
      set.erase(d, slot, g);
      model[d].erase(slot);
    }
  }
  versions.emplace_back(set, model);
  for (const auto& [s, m] : versions) {
    for (std::size_t d = 0; d < kDims; ++d) {
      EXPECT_EQ(values(s, d), m[d]);
      // Block by block, as recall reads them.
      std::map<std::uint32_t, float> blocks;
      for (std::uint32_t base = 0; base < s.block_end(); ++base) {
        const EmbeddingValues::BlockView b = s.block(d, base);
        for (std::size_t k = 0; k < b.size; ++k) {
          blocks.emplace((base << EmbeddingValues::kBlockBits) + b.offsets[k], b.values[k]);
        }
      }
      EXPECT_EQ(blocks, m[d]);
    }
  }
  for (std::uint32_t base = 0; base < set.block_end() + 2; ++base) {
    for (std::size_t d = 0; d < kDims; ++d) EXPECT_EQ(set.block(d, base).size, 0u);
  }
}

TEST(PersistentArray, MatchesAVectorAndKeepsOldVersions) {
  // Chunks of four elements, so the array spans many groups of chunks.
  Generator gen(5);
  Array<int, 2> array;
  std::vector<int> model;
  std::vector<std::pair<Array<int, 2>, std::vector<int>>> versions;
  Generation g = 1;
  for (int i = 0; i < 3000; ++i) {
    const std::size_t at = gen.chance(20) ? model.size() + gen.below(40) : gen.below(model.size() + 1);
    if (at >= model.size()) model.resize(at + 1);
    model[at] = i;
    array.set(at, i, g);
    if (i % 97 == 0) {
      versions.emplace_back(array, model);
      ++g;
    }
  }
  versions.emplace_back(array, model);
  EXPECT_GT(model.size(), 1000u);
  for (const auto& [a, m] : versions) {
    ASSERT_EQ(a.size(), m.size());
    for (std::size_t i = 0; i < m.size(); ++i) {
      ASSERT_EQ(a[i], m[i]) << i;
      ASSERT_EQ(a.chunk(i / 4)[i % 4], m[i]) << i;
    }
  }
}

TEST(MirrorArea, MatchesAMapAndKeepsOldVersions) {
  // Enough entries for many chunks and groups of chunks, built at once and
  // then changed; at the end everything goes.
  Generator gen(3);
  const auto entry = [](std::string id, int n) {
    auto e = std::make_shared<MirrorEntry>();
    e->record.id = std::move(id);
    e->words = static_cast<std::uint64_t>(n);
    return EntryPtr(std::move(e));
  };
  const auto id_of = [](std::size_t n) { return "r" + std::to_string(100000 + n); };
  std::map<std::string, int> model;
  std::vector<EntryPtr> sorted;
  for (std::size_t n = 0; n < 30000; n += 3) {
    model[id_of(n)] = -1;
    sorted.push_back(entry(id_of(n), -1));
  }
  auto area = Area::from_sorted(sorted);
  const auto contents = [](const Area& a) {
    std::map<std::string, int> got;
    std::string last;
    a.for_each([&](const MirrorEntry& e) {
      EXPECT_LT(last, e.record.id);
      last = e.record.id;
      got.emplace(e.record.id, static_cast<int>(e.words));
    });
    return got;
  };
  std::vector<std::pair<std::shared_ptr<const Area>, std::map<std::string, int>>> versions;
  for (int i = 0; i < 24000; ++i) {
    const std::string id = id_of(gen.below(30000));
    if (i < 16000 && gen.chance(75)) {
      area = Area::with(area, entry(id, i));
      model[id] = i;
    } else {
      // Shrinking, the smallest id goes, so chunks empty one after another.
      const std::string gone = i < 16000 || model.empty() ? id : model.begin()->first;
      area = Area::without(area, gone);
      model.erase(gone);
    }
    if (i % 1500 == 0) versions.emplace_back(area, model);
  }
  while (!model.empty()) {
    area = Area::without(area, model.begin()->first);
    model.erase(model.begin());
  }
  versions.emplace_back(area, model);
  for (const auto& [a, m] : versions) {
    ASSERT_EQ(a->size(), m.size());
    EXPECT_EQ(contents(*a), m);
    for (std::size_t n = 0; n < 30000; n += 7) {
      const MirrorEntry* found = a->find(id_of(n));
      const auto want = m.find(id_of(n));
      ASSERT_EQ(found != nullptr, want != m.end()) << id_of(n);
      if (found) {
        EXPECT_EQ(static_cast<int>(found->words), want->second);
      }
    }
  }
  EXPECT_EQ(area->find(id_of(3)), nullptr);
}

}  // namespace
}  // namespace talvex::memory
