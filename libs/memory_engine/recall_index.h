#pragma once
// The recall index of one area (tenant and namespace), published with each
// state of the mirror: what a recall needs to find the records that can
// reach its top without scoring every record.
//
// Slots number the area's records. Per slot: the facts the filters and the
// score bounds read. Per word of the records' lowered texts (split at white
// space): the slots holding it, with every suffix of every word in order, so
// a query term finds each word it occurs in; long words (paths, addresses)
// are listed apart and searched through instead, since each would add a
// suffix per character and nearly every one is a record's own. Per
// dimension of the deterministic embedding: the slots with a value there.
// The records in the blank-query order. The area's actors, conversations,
// sessions, sources and label lists, each kept once and named by number.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "memory_engine/persistent.h"
#include "memory_engine/ranking.h"
#include "memory_engine/slot_set.h"

namespace talvex::memory {

struct MirrorEntry;

enum SlotFlag : std::uint8_t { kHasEpisode = 1, kHasConflict = 2, kHasExpiry = 4 };

// What the filter chain and the cheap score key read of every record.
struct SlotHot {
  std::uint64_t updated = 0;
  std::uint32_t actor = 0;  // 0: the slot is free
  std::uint32_t labels = 0;  // number of the label set
  // Trust level, kind, quality state, historical state and flags, packed
  // (see slot_code).
  std::uint16_t code = 0;
  float importance = 0.0f;
  float salience = 0.0f;  // the episode's salience score
  // The deterministic embedding's norm: 0 exactly when its squared norm is.
  // Kept here so a similarity reads one place per slot.
  float norm = 0.0f;

  std::uint8_t trust() const { return code & 7u; }
  std::uint8_t kind() const { return (code >> 3) & 7u; }
  std::uint8_t quality() const { return (code >> 6) & 7u; }
  std::uint8_t historical() const { return (code >> 9) & 3u; }
  std::uint8_t flags() const { return static_cast<std::uint8_t>(code >> 11); }
};
static_assert(sizeof(SlotHot) == 32, "hot facts stay two to a cache line");
// Words of at least this many bytes are kept out of the suffix tree.
inline constexpr std::size_t kLongWordBytes = 32;
inline bool is_long_word(std::string_view word) { return word.size() >= kLongWordBytes; }
static_assert(kLongWordBytes <= 32, "a suffix's offset has five bits");

inline constexpr std::size_t kSlotCodes = std::size_t{1} << 14;
inline std::uint16_t slot_code(std::uint8_t trust, std::uint8_t kind, std::uint8_t quality, std::uint8_t historical,
                               std::uint8_t flags) {
  return static_cast<std::uint16_t>(trust | kind << 3 | quality << 6 | historical << 9 | flags << 11);
}

// The rest of a record's facts.
struct SlotFacts {
  const MirrorEntry* entry = nullptr;  // null: the slot is free
  std::uint64_t timeline = 0;
  std::uint64_t expires = 0;  // with kHasExpiry
  // Numbers into the index's tables; 0 = absent.
  std::uint32_t conversation = 0;
  std::uint32_t session = 0;
  std::uint32_t source = 0;
};

struct IndexedWord {
  persistent::Generation gen = 0;
  std::string text;
  SlotSet slots;
};

struct IndexedSource {
  std::string raw;
  std::string lowered;
};

struct IndexedLabels {
  std::vector<std::string> raw;
  std::vector<std::string> lowered;
};

// Trust level, quality state and historical state of a record in one number.
inline constexpr std::size_t kRecordClasses = 5 * 6 * 3;
inline std::size_t record_class(std::uint8_t trust, std::uint8_t quality, std::uint8_t historical) {
  return (std::size_t{trust} * 6 + quality) * 3 + historical;
}

class RecallIndex {
 public:
  // A suffix with its first bytes kept beside it, so ordering suffixes
  // seldom reads the word texts, which lie all over the heap. Twelve bytes:
  // the first seven bytes of the text (big-endian, zero-padded), its length
  // up to seven, and the offset in the word, which is short.
  struct SuffixRef {
    std::uint32_t head_high;
    std::uint32_t head_low;
    std::uint32_t word;

    static SuffixRef of(std::string_view suffix, std::uint32_t word, std::uint32_t offset) {
      const std::uint64_t h = text_head(suffix) << kOffsetBits | offset;
      return {static_cast<std::uint32_t>(h >> 32), static_cast<std::uint32_t>(h), word};
    }
    std::uint32_t offset() const { return head_low & ((1u << kOffsetBits) - 1); }
    // The text's part: heads that differ order their texts as the bytes
    // do, and equal ones below seven in the low three bits are equal texts.
    std::uint64_t head() const { return (std::uint64_t{head_high} << 32 | head_low) >> kOffsetBits; }
  };
  static std::uint64_t text_head(std::string_view text) {
    std::uint64_t head = 0;
    for (std::size_t i = 0; i < kHeadBytes; ++i) {
      head = head << 8 | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
    }
    return head << 3 | std::min(text.size(), kHeadBytes);
  }
  // The order of the suffix texts, then offset, then word; text(ref) is the
  // suffix's text.
  template <typename Text>
  static bool suffix_less(const SuffixRef& a, const SuffixRef& b, Text&& text) {
    if (a.head() != b.head()) return a.head() < b.head();
    if ((a.head() & 7) == kHeadBytes) {
      if (const int c = text(a).substr(kHeadBytes).compare(text(b).substr(kHeadBytes)); c != 0) return c < 0;
    }
    if (a.offset() != b.offset()) return a.offset() < b.offset();
    return a.word < b.word;
  }
  bool suffix_less(const SuffixRef& a, const SuffixRef& b) const {
    return suffix_less(a, b, [this](const SuffixRef& ref) { return suffix(ref); });
  }
  // Whether the suffix's text sorts before the key, whose text_head is given.
  bool suffix_before(const SuffixRef& ref, std::string_view key, std::uint64_t key_head) const {
    if (ref.head() != key_head) return ref.head() < key_head;
    return (key_head & 7) == kHeadBytes && suffix(ref).substr(kHeadBytes) < key.substr(kHeadBytes);
  }
  // Blank-query order: newest timeline first, then the more important (IEEE
  // total order), then the smaller id.
  struct ViewRef {
    std::uint64_t timeline;
    std::uint32_t importance;  // total_order_key
    std::uint32_t slot;
    const MirrorEntry* entry;
  };

  // Every slot in use is below it.
  std::uint32_t slot_end() const { return static_cast<std::uint32_t>(hot_.size()); }
  const SlotHot& hot(std::uint32_t slot) const { return hot_[slot]; }
  // The hot facts of slots c << kHotBits on, for loops over many slots.
  static constexpr unsigned kHotBits = 10;
  static constexpr std::size_t kWordsPerChunk = (std::size_t{1} << kHotBits) / 64;
  const SlotHot* hot_chunk(std::uint32_t c) const { return hot_.chunk(c); }
  const SlotFacts& facts(std::uint32_t slot) const { return facts_[slot]; }
  // The importance scores of slots c << kHotBits on, alone: a loop that
  // reads only them reads less.
  const float* importance_chunk(std::uint32_t c) const { return importance_.chunk(c); }
  // The same for the 64 slots of a bitmap's word w: w * 64 on.
  const SlotHot* hot_of_word(std::size_t w) const {
    return hot_chunk(static_cast<std::uint32_t>(w / kWordsPerChunk)) + (w % kWordsPerChunk) * 64;
  }
  const float* importance_of_word(std::size_t w) const {
    return importance_chunk(static_cast<std::uint32_t>(w / kWordsPerChunk)) + (w % kWordsPerChunk) * 64;
  }

  // The number naming the text in its table, if the area has it.
  std::optional<std::uint32_t> actor_id(std::string_view actor) const { return find(actors_, actor); }
  std::optional<std::uint32_t> conversation_id(std::string_view c) const { return find(conversations_, c); }
  std::optional<std::uint32_t> session_id(std::string_view s) const { return find(sessions_, s); }
  std::size_t source_count() const { return sources_.size(); }
  const IndexedSource* source(std::uint32_t id) const { return sources_[id].get(); }
  std::size_t label_set_count() const { return label_sets_.size(); }
  const IndexedLabels* label_set(std::uint32_t id) const { return label_sets_[id].get(); }

  // Calls f(const IndexedWord&) once for each word the term occurs in.
  template <typename F>
  void words_containing(std::string_view term, F&& f) const {
    std::vector<std::uint32_t> found;
    const std::uint64_t head = text_head(term);
    const auto before = [&](const SuffixRef& ref, std::string_view key) { return suffix_before(ref, key, head); };
    for (auto c = suffixes_.lower_bound(term, before); c.valid() && suffix(*c).starts_with(term); c.next()) {
      found.push_back(c->word);
    }
    // A term starts a character, so any byte match of it does too, as a
    // suffix would.
    for (std::uint32_t i = 0; i < long_count_; ++i) {
      const std::uint32_t w = long_words_[i];
      if (words_[w]->text.find(term) != std::string::npos) found.push_back(w);
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    for (std::uint32_t w : found) f(*words_[w]);
  }

  std::size_t dimensions() const { return dimensions_.dimensions(); }
  const EmbeddingValues& embedding_values() const { return dimensions_; }
  const persistent::Tree<ViewRef>& view() const { return view_; }

  // Over the records in use: the largest importance score, whether each
  // record class occurs, and how many have an episode.
  float max_importance() const { return max_importance_; }
  // The smallest in the IEEE total order.
  float min_importance() const { return min_importance_; }
  // No record in use was updated before the first or after the second.
  std::uint64_t min_updated() const { return min_updated_; }
  std::uint64_t max_updated() const { return max_updated_; }
  bool has_class(std::size_t c) const { return class_counts_[c] != 0; }
  std::uint32_t episode_records() const { return episode_records_; }
  // The records in use, the slot codes they have, and how many actors.
  std::uint32_t records() const { return records_; }
  const std::map<std::uint16_t, std::uint32_t>& codes() const { return code_counts_; }
  std::uint32_t actors() const { return actor_count_; }

 private:
  friend class RecallIndexWriter;
  template <typename T>
  static std::optional<std::uint32_t> find(const persistent::Array<std::shared_ptr<const T>, 4>& table,
                                           std::string_view text) {
    for (std::size_t i = 1; i < table.size(); ++i) {
      if (table[i] && *table[i] == text) return static_cast<std::uint32_t>(i);
    }
    return std::nullopt;
  }
  static constexpr std::size_t kHeadBytes = 7;
  // Offsets below kLongWordBytes.
  static constexpr unsigned kOffsetBits = 5;
  std::string_view suffix(const SuffixRef& ref) const {
    return std::string_view(words_[ref.word]->text).substr(ref.offset());
  }

  persistent::Array<SlotHot, kHotBits> hot_;
  persistent::Array<float, kHotBits> importance_;
  persistent::Array<SlotFacts, 7> facts_;
  persistent::Array<std::shared_ptr<IndexedWord>, 5> words_;
  persistent::Tree<SuffixRef> suffixes_;  // of the words that are not long
  persistent::Array<std::uint32_t, 8> long_words_;  // the long words: the first long_count_
  std::uint32_t long_count_ = 0;
  persistent::Tree<ViewRef> view_;
  EmbeddingValues dimensions_;
  persistent::Array<std::shared_ptr<const std::string>, 4> actors_;
  persistent::Array<std::shared_ptr<const std::string>, 4> conversations_;
  persistent::Array<std::shared_ptr<const std::string>, 4> sessions_;
  persistent::Array<std::shared_ptr<const IndexedSource>, 4> sources_;
  persistent::Array<std::shared_ptr<const IndexedLabels>, 4> label_sets_;
  float max_importance_ = 0.0f;
  float min_importance_ = 0.0f;
  // Widened as records come, never narrowed as they go.
  std::uint64_t min_updated_ = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t max_updated_ = 0;
  std::vector<std::uint32_t> class_counts_ = std::vector<std::uint32_t>(kRecordClasses);
  std::uint32_t episode_records_ = 0;
  std::uint32_t records_ = 0;
  std::uint32_t actor_count_ = 0;
  std::map<std::uint16_t, std::uint32_t> code_counts_;
};

// The words of an entry's lowered record text (content, summary and, in
// full mode, the source), split at White_Space, sorted, each once.
std::vector<std::string_view> entry_words(const MirrorEntry& entry, bool full_mode);

// Keeps the index of one area up to date. It lives with the store's writer,
// under its lock, and changes a draft of the index in the writer's current
// generation.
class RecallIndexWriter {
 public:
  // `dimensions`: the deterministic embedding's, which every entry's
  // vector has; 0 without one.
  explicit RecallIndexWriter(bool full_mode, std::size_t dimensions = 0)
      : full_mode_(full_mode), dimensions_(dimensions) {}

  // Slots are handed out before a record is written, and given back when
  // the write does not happen.
  std::uint32_t reserve_slot();
  void release_slot(std::uint32_t slot);

  void add(RecallIndex& index, const MirrorEntry& entry, persistent::Generation gen);
  // Every entry into an index with none yet: the same index as adding them
  // one by one, with the words' suffixes sorted once.
  void add_all(RecallIndex& index, const std::vector<const MirrorEntry*>& entries, persistent::Generation gen);
  void remove(RecallIndex& index, const MirrorEntry& entry, persistent::Generation gen);
  // The entry of a slot replaced by another of the same id.
  void replace(RecallIndex& index, const MirrorEntry& old, const MirrorEntry& entry, persistent::Generation gen);

 private:
  template <typename Key, typename Hash = std::hash<Key>>
  struct Interner {
    std::unordered_map<Key, std::pair<std::uint32_t, std::uint32_t>, Hash> ids;  // number, uses
    std::vector<std::uint32_t> free;
    std::uint32_t next = 1;
  };
  struct LabelsHash {
    std::size_t operator()(const std::vector<std::string>& labels) const;
  };
  template <typename Key, typename Hash, typename T, typename Make>
  std::uint32_t acquire(Interner<Key, Hash>& interner, persistent::Array<std::shared_ptr<const T>, 4>& table,
                        const Key& key, persistent::Generation gen, Make&& make);
  template <typename Key, typename Hash, typename T>
  void release(Interner<Key, Hash>& interner, persistent::Array<std::shared_ptr<const T>, 4>& table,
               const Key& key, persistent::Generation gen);

  void put_facts(RecallIndex& index, const MirrorEntry& entry, persistent::Generation gen);
  void drop_facts(RecallIndex& index, const MirrorEntry& entry, persistent::Generation gen);
  void add_word(RecallIndex& index, std::string_view word, std::uint32_t slot, persistent::Generation gen);
  // A number for a new word, and the long word's place in the index's list.
  std::uint32_t new_word(RecallIndex& index, std::string_view word, persistent::Generation gen);
  void add_long_word(RecallIndex& index, std::string word, std::uint32_t id, persistent::Generation gen);
  void remove_word(RecallIndex& index, std::string_view word, std::uint32_t slot, persistent::Generation gen);
  void put_dimensions(RecallIndex& index, const MirrorEntry& entry, bool add, persistent::Generation gen);
  static RecallIndex::ViewRef view_ref(const MirrorEntry& entry);
  static std::uint16_t code_of(const MirrorEntry& entry);

  bool full_mode_;
  std::size_t dimensions_;
  std::vector<std::uint32_t> free_slots_;
  std::uint32_t next_slot_ = 0;
  std::vector<std::uint32_t> free_words_;
  struct LongWord {
    std::uint32_t id;
    std::uint32_t at;  // in the index's list
  };
  std::unordered_map<std::string, LongWord> long_words_;
  Interner<std::string> actors_;
  Interner<std::string> conversations_;
  Interner<std::string> sessions_;
  Interner<std::string> sources_;
  Interner<std::vector<std::string>, LabelsHash> label_sets_;
  struct TotalOrderLess {
    bool operator()(float a, float b) const { return total_order_key(a) < total_order_key(b); }
  };
  std::map<float, std::uint32_t, TotalOrderLess> importance_counts_;  // records by importance
};

}  // namespace talvex::memory
