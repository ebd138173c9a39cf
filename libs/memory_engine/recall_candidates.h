#pragma once
// What a recall works out from its area's index before it scores a record:
// which slots pass the filter chain, which hold a query term or a positive
// similarity, and bounds on the scores of those it has not scored yet.
// Internal to the engine.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "memory_engine/mirror.h"
#include "memory_engine/query.h"
#include "memory_engine/recall_index.h"
#include "memory_engine/scoring.h"
#include "memory_engine/scoring_core.h"

namespace talvex::memory {

struct Anchors {
  std::optional<std::uint64_t> after_time;
  std::optional<std::uint64_t> before_time;
};

// The filter chain on one record, in its fixed order.
bool keep_record(const MirrorRecord& r, std::uint64_t timeline, const RecallQuery& q, const Anchors& anchors,
                 std::optional<std::uint64_t> now_ms);

// The set bits of a word, in a few instructions: without a population
// count instruction in the target, std::popcount is a library call.
inline unsigned bit_count(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555ULL;
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<unsigned>((x * 0x0101010101010101ULL) >> 56);
}

// One bit per slot.
class Bitmap {
 public:
  explicit Bitmap(std::uint32_t slots) : words_((std::size_t{slots} + 63) / 64, 0) {}
  // Every slot below `slots`.
  static Bitmap first(std::uint32_t slots) {
    Bitmap b(slots);
    std::fill(b.words_.begin(), b.words_.end(), ~std::uint64_t{0});
    if (slots % 64 != 0) b.words_.back() = (std::uint64_t{1} << (slots % 64)) - 1;
    return b;
  }
  std::uint64_t count() const {
    std::uint64_t n = 0;
    for (std::uint64_t w : words_) n += bit_count(w);
    return n;
  }
  void set(std::uint32_t s) { words_[s / 64] |= std::uint64_t{1} << (s % 64); }
  bool test(std::uint32_t s) const { return (words_[s / 64] >> (s % 64)) & 1u; }
  std::uint64_t* data() { return words_.data(); }
  const std::vector<std::uint64_t>& words() const { return words_; }
  std::vector<std::uint64_t>& words() { return words_; }
  template <typename F>
  void for_each(F&& f) const {
    for (std::size_t w = 0; w < words_.size(); ++w) {
      for (std::uint64_t word = words_[w]; word != 0; word &= word - 1) {
        f(static_cast<std::uint32_t>(w * 64 + static_cast<unsigned>(__builtin_ctzll(word))));
      }
    }
  }

 private:
  std::vector<std::uint64_t> words_;
};

// The filter chain over an index's slots: the slot facts answer the scope
// and the common filters; the chain runs on the record itself only for the
// filters they do not cover.
class SlotFilter {
 public:
  SlotFilter(const RecallIndex& index, const RecallQuery& query, const Anchors& anchors,
             std::optional<std::uint64_t> now_ms);
  bool operator()(std::uint32_t slot) const;
  // Marks in `out` the slots of `in` that pass; answers how many.
  // `in_use`: `in` holds only slots in use.
  std::uint64_t select(const Bitmap& in, Bitmap& out, bool in_use) const;
  // Every record of the area passes: the query names its only actor and no
  // filter turns away any kind of record it holds.
  bool passes_all() const { return passes_all_; }

 private:
  bool expiry_passes(std::uint32_t slot) const;
  // The part of the chain the slot's hot facts answer: 0 fails, 1 passes,
  // 2 passes if the rest of the chain does.
  std::int8_t hot_answer(const SlotHot& h) const;
  // The rest of the chain, for a slot whose hot facts answered 2.
  bool rest_passes(std::uint32_t slot) const;

  // What a record's code alone answers: 0 fails, 1 passes, 2 passes
  // unless expired; -1 not yet known.
  std::int8_t code_answer(std::uint16_t code) const;

  const RecallIndex& index_;
  const RecallQuery& query_;
  const Anchors& anchors_;
  std::optional<std::uint64_t> now_ms_;
  bool none_ = false;  // no record of the area can pass
  std::uint32_t actor_ = 0;
  std::uint32_t conversation_ = 0;
  std::uint32_t session_ = 0;
  std::uint32_t source_ = 0;  // with a source filter
  std::uint32_t trust_mask_ = 0;
  std::uint32_t kind_mask_ = 0;
  bool allowed_[8][4] = {};  // by quality and historical state
  float min_importance_ = 0.0f;  // -infinity without the filter
  std::uint64_t updated_after_ = 0;
  std::uint64_t updated_before_ = 0;
  bool on_record_ = false;   // some filter needs the record itself
  bool cold_ = false;        // some filter reads more than the hot facts
  bool passes_all_ = false;
  // Every record of the area passes but for the importance and time
  // filters: one actor, and no filter turns away any kind of record or
  // label set it holds.
  bool numbers_only_ = false;
  // Of those, only the importance can turn a record away; or nothing can.
  bool importance_only_ = false;
  bool numbers_pass_ = false;
  std::uint8_t needs_flags_ = 0;
  mutable std::vector<std::int8_t> codes_ = std::vector<std::int8_t>(kSlotCodes, -1);
  std::vector<std::int8_t> labels_ok_;  // by label set
};

// The similarity of the query to each slot: dot products with the
// deterministic embedding, whose cosine is worked out on demand, or a custom
// embedder's similarities.
class Similarities {
 public:
  Similarities() = default;
  Similarities(const RecallIndex* index, const std::vector<float>* values, bool dots, float squared_norm, float norm,
               float ceiling)
      : index_(index), values_(values), dots_(dots), squared_norm_(squared_norm), norm_(norm), ceiling_(ceiling) {}
  bool empty() const { return !values_; }
  float of(std::uint32_t slot) const { return values_ ? of(slot, index_->hot(slot)) : 0.0f; }
  // The same with the slot's hot facts at hand.
  float of(std::uint32_t slot, const SlotHot& hot) const {
    if (!values_) return 0.0f;
    const float v = (*values_)[slot];
    if (!dots_ || v == 0.0f) return v;
    // The record's norm stands for its squared norm in the zero test: one
    // is 0 exactly when the other is.
    return scoring_core::cosine(v, squared_norm_, hot.norm, norm_, hot.norm);
  }
  // No similarity is above it.
  float ceiling() const { return ceiling_; }
  // A cosine, give or take its rounding, is below it.
  static constexpr float kCosineCeiling = 2.0f;

 private:
  const RecallIndex* index_ = nullptr;
  const std::vector<float>* values_ = nullptr;
  bool dots_ = false;
  float squared_norm_ = 0.0f;
  float norm_ = 0.0f;
  float ceiling_ = 0.0f;
};

// The query's embedding, worked out once, and the similarity of a record.
class Scorer {
 public:
  Scorer(const ScorerSettings& settings, const MirrorSettings& mirror, const scoring_core::QueryContext& query,
         std::optional<std::uint64_t> now_ms);

  bool has_similarity() const { return semantic_ != Semantic::kNone; }
  std::vector<std::uint32_t>& matched() { return matched_; }
  float semantic(const MirrorEntry& e) const;
  // Marks in `positive` the slots whose similarity is above 0. Valid until
  // the next call on this thread: the values live in a buffer each thread
  // reuses.
  Similarities similarities(const RecallIndex& index, Bitmap& positive) const;

  bool score(const MirrorEntry& e, RecallScoreBreakdown& b);
  void graph_only(const MirrorEntry& e, float g, float policy, RecallScoreBreakdown& b) const;

 private:
  enum class Semantic { kNone, kPrecomputed, kCustom };
  static scoring_core::RecordFacts facts(const MirrorEntry& e);
  scoring_core::RecordText text(const MirrorEntry& e) const;
  std::vector<float> custom_vector(const MirrorEntry& e) const;

  const ScorerSettings& settings_;
  const scoring_core::QueryContext& q_;
  std::optional<std::uint64_t> now_ms_;
  Semantic semantic_ = Semantic::kNone;
  std::vector<float> vector_;
  float squared_norm_ = 0.0f;
  float norm_ = 0.0f;
  std::vector<std::uint32_t> matched_;
};

// Which slots hold each query term, and how many terms (repeats included)
// a slot holds.
class TermMatches {
 public:
  TermMatches(const RecallIndex& index, const std::vector<std::string>& terms);
  const Bitmap& any() const { return any_; }
  std::uint32_t count(std::uint32_t slot) const;
  // The slots of `slots` by how many terms they hold: group m at index m,
  // null when empty.
  std::vector<std::unique_ptr<Bitmap>> groups(const Bitmap& slots) const;

 private:
  std::vector<Bitmap> sets_;            // one per distinct term
  std::vector<std::uint32_t> repeats_;  // how often each distinct term occurs
  Bitmap any_;
};

// Upper bounds on a candidate's total for a non-blank query. The bound of
// a slot is worked out with the same float operations as its score, so it
// is never below it; a record without an episode gets its exact total.
// Cheaper, looser bounds come from a key per slot: the weighted similarity,
// salience, curation and importance, which with the number of matched terms
// and the largest values of the other terms bounds every slot of a smaller
// or equal key.
class ScoreBounds {
 public:
  ScoreBounds(const ScorerSettings& settings, const RecallIndex& index, const scoring_core::QueryContext& query,
              bool continuity_aware, std::optional<std::uint64_t> now_ms);
  // Of the slot with `matched` terms and similarity `semantic`.
  float slot(std::uint32_t slot, std::uint32_t matched, float semantic) const;
  float key(const SlotHot& hot, float semantic) const;
  // No key of a slot with at most this similarity is larger.
  float key_ceiling(float semantic) const;
  // Of any candidate with `matched` terms and a key at most `key`.
  float loose(std::uint32_t matched, float key) const;

 private:
  float total(RecallScoreBreakdown& b, float policy) const;

  const ScorerSettings& settings_;
  const RecallIndex& index_;
  std::optional<std::uint64_t> now_ms_;
  bool continuity_aware_;
  bool historical_only_;
  std::uint64_t window_;
  scoring_core::Weights weights_{};
  std::vector<std::uint32_t> label_hits_;   // by label set
  std::vector<std::uint32_t> source_hits_;  // by source
  std::vector<char> source_match_;          // by source
  float bonus_ = 0.0f;     // cue bonus of any record with an episode
  float episodic_ = 0.0f;  // episode match of any record with an episode
  float most_key_rest_ = 0.0f;  // salience, curation and importance at their largest
  double rest_ = 0.0;      // the terms a key leaves out, at their largest
  double rest_magnitude_ = 0.0;
};

}  // namespace talvex::memory
