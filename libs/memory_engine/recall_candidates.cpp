#include "memory_engine/recall_candidates.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "memory_engine/embedding.h"
#include "memory_engine/store.h"

namespace talvex::memory {
namespace {

template <typename T>
bool listed(const std::vector<T>& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool unresolved(EpisodeContinuityState s) {
  return s != EpisodeContinuityState::kResolved && s != EpisodeContinuityState::kSuperseded;
}

bool passes_quality(MemoryQualityState q, const RecallFilters& f) {
  if (!f.quality_states.empty()) return listed(f.quality_states, q);
  switch (q) {
    case MemoryQualityState::kDraft:
    case MemoryQualityState::kActive:
    case MemoryQualityState::kVerified:
      return true;
    case MemoryQualityState::kArchived:
      return f.include_archived;
    case MemoryQualityState::kSuppressed:
    case MemoryQualityState::kDeleted:
      return false;
  }
  return false;
}

bool passes_historical(MemoryHistoricalState h, RecallHistoricalMode mode) {
  switch (mode) {
    case RecallHistoricalMode::kCurrentOnly: return h == MemoryHistoricalState::kCurrent;
    case RecallHistoricalMode::kHistoricalOnly: return h != MemoryHistoricalState::kCurrent;
    case RecallHistoricalMode::kIncludeHistorical: return true;
  }
  return true;
}

// Sets in `bits` (from bit 0 of its first word) the bits of the n values
// above 0.
void mark_positive(const float* values, std::uint32_t n, std::uint64_t* bits) {
  std::uint32_t i = 0;
#if defined(__SSE2__)
  const __m128 zero = _mm_setzero_ps();
  for (; i + 64 <= n; i += 64) {
    std::uint64_t word = 0;
    for (unsigned j = 0; j < 64; j += 4) {
      const auto m = static_cast<unsigned>(_mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(values + i + j), zero)));
      word |= std::uint64_t{m} << j;
    }
    bits[i / 64] |= word;
  }
#endif
  for (; i < n; i += 64) {
    std::uint64_t word = 0;
    for (std::uint32_t j = 0; j < 64 && i + j < n; ++j) word |= std::uint64_t{values[i + j] > 0.0f} << j;
    bits[i / 64] |= word;
  }
}

// The bits of the 64 values below `limit` (a NaN is not below it).
std::uint64_t below(const float* values, float limit) {
  std::uint64_t word = 0;
#if defined(__SSE2__)
  const __m128 l = _mm_set1_ps(limit);
  for (unsigned j = 0; j < 64; j += 4) {
    const auto m = static_cast<unsigned>(_mm_movemask_ps(_mm_cmplt_ps(_mm_loadu_ps(values + j), l)));
    word |= std::uint64_t{m} << j;
  }
#else
  for (unsigned j = 0; j < 64; ++j) word |= std::uint64_t{values[j] < limit} << j;
#endif
  return word;
}

template <typename E>
std::uint32_t mask_of(const std::vector<E>& listed_values) {
  if (listed_values.empty()) return ~std::uint32_t{0};
  std::uint32_t mask = 0;
  for (E v : listed_values) mask |= std::uint32_t{1} << static_cast<unsigned>(v);
  return mask;
}

}  // namespace

bool keep_record(const MirrorRecord& r, std::uint64_t timeline, const RecallQuery& q, const Anchors& anchors,
                 std::optional<std::uint64_t> now_ms) {
  const RecallFilters& f = q.filters;
  if (!scope_matches(r.scope, q.scope)) return false;
  if (r.expires_at_unix_ms && (!now_ms || *r.expires_at_unix_ms <= *now_ms)) return false;
  // Written so that a NaN importance passes.
  if (f.min_importance && r.importance_score < *f.min_importance) return false;
  if (f.source && r.scope.source != *f.source) return false;
  if (f.updated_after_unix_ms && r.updated_at_unix_ms < *f.updated_after_unix_ms) return false;
  if (f.updated_before_unix_ms && r.updated_at_unix_ms > *f.updated_before_unix_ms) return false;
  if (anchors.after_time && !(timeline > *anchors.after_time)) return false;
  if (anchors.before_time && !(timeline < *anchors.before_time)) return false;
  if (!f.trust_levels.empty() && !listed(f.trust_levels, r.scope.trust_level)) return false;
  for (const auto& label : f.required_labels) {
    if (!listed(r.scope.labels, label)) return false;
  }
  if (!f.kinds.empty() && !listed(f.kinds, r.kind)) return false;
  const EpisodeContext* e = r.episode.get();
  if (f.episode_id && !(e && e->episode_id == *f.episode_id)) return false;
  if (!f.continuity_states.empty() && !(e && listed(f.continuity_states, e->continuity_state))) return false;
  if (f.unresolved_only && !(e && unresolved(e->continuity_state))) return false;
  if (f.lineage_record_id && r.id != *f.lineage_record_id &&
      std::none_of(r.lineage.begin(), r.lineage.end(),
                   [&](const LineageLink& l) { return l.record_id == *f.lineage_record_id; })) {
    return false;
  }
  if (!f.boundary_labels.empty() && !(e && e->boundary_label && listed(f.boundary_labels, *e->boundary_label))) {
    return false;
  }
  if (f.recurrence_key && !(e && e->recurrence_key == f.recurrence_key)) return false;
  const ConflictAnnotation* c = r.conflict.get();
  if (!f.conflict_states.empty() && !(c && listed(f.conflict_states, c->state))) return false;
  if (!f.conflict_resolutions.empty() && !(c && listed(f.conflict_resolutions, c->resolution))) return false;
  if (f.conflict_review_only &&
      !(c && (c->state == ConflictState::kPotentialConflict || c->state == ConflictState::kUnderReview))) {
    return false;
  }
  if (!passes_historical(r.historical_state, f.historical_mode)) return false;
  return passes_quality(r.quality_state, f);
}

// ---------------------------------------------------------------- the filter over slots

SlotFilter::SlotFilter(const RecallIndex& index, const RecallQuery& query, const Anchors& anchors,
                       std::optional<std::uint64_t> now_ms)
    : index_(index), query_(query), anchors_(anchors), now_ms_(now_ms) {
  const RecallFilters& f = query.filters;
  const auto number = [&](std::optional<std::uint32_t> id, std::uint32_t& out) {
    if (id) {
      out = *id;
    } else {
      none_ = true;
    }
  };
  number(index.actor_id(query.scope.actor_id), actor_);
  if (query.scope.conversation_id) number(index.conversation_id(*query.scope.conversation_id), conversation_);
  if (query.scope.session_id) number(index.session_id(*query.scope.session_id), session_);
  if (f.source) {
    std::optional<std::uint32_t> id;
    for (std::uint32_t i = 1; i < index.source_count(); ++i) {
      if (index.source(i) && index.source(i)->raw == *f.source) id = i;
    }
    number(id, source_);
  }
  trust_mask_ = mask_of(f.trust_levels);
  kind_mask_ = mask_of(f.kinds);
  for (std::size_t q = 0; q < 6; ++q) {
    for (std::size_t h = 0; h < 3; ++h) {  // other codes never occur
      allowed_[q][h] = passes_quality(static_cast<MemoryQualityState>(q), f) &&
                       passes_historical(static_cast<MemoryHistoricalState>(h), f.historical_mode);
    }
  }
  const bool episode_filters = f.episode_id || !f.continuity_states.empty() || f.unresolved_only ||
                               !f.boundary_labels.empty() || f.recurrence_key;
  const bool conflict_filters = !f.conflict_states.empty() || !f.conflict_resolutions.empty() || f.conflict_review_only;
  if (episode_filters) needs_flags_ |= kHasEpisode;
  if (conflict_filters) needs_flags_ |= kHasConflict;
  on_record_ = episode_filters || conflict_filters || f.lineage_record_id;
  if (!f.required_labels.empty()) labels_ok_.assign(index.label_set_count(), -1);
  min_importance_ = f.min_importance ? *f.min_importance : -std::numeric_limits<float>::infinity();
  updated_after_ = f.updated_after_unix_ms.value_or(0);
  updated_before_ = f.updated_before_unix_ms.value_or(std::numeric_limits<std::uint64_t>::max());
  cold_ = query.scope.conversation_id || query.scope.session_id || f.source || anchors.after_time ||
          anchors.before_time || on_record_;
  passes_all_ = !none_ && index.actors() == 1 && !cold_ && !f.min_importance && !f.updated_after_unix_ms &&
                !f.updated_before_unix_ms && labels_ok_.empty() &&
                std::all_of(index.codes().begin(), index.codes().end(),
                            [&](const auto& code) { return code_answer(code.first) == 1; });
  // Every code in use answered once, so the loops over slots read a table.
  for (const auto& code : index.codes()) code_answer(code.first);
  // A number without a set is a free slot's.
  for (std::size_t i = 0; i < labels_ok_.size(); ++i) {
    const IndexedLabels* l = index.label_set(static_cast<std::uint32_t>(i));
    labels_ok_[i] = l && std::all_of(f.required_labels.begin(), f.required_labels.end(),
                                     [&](const std::string& r) { return listed(l->raw, r); });
  }
  numbers_only_ = !none_ && index.actors() == 1 && !cold_ &&
                  std::all_of(index.codes().begin(), index.codes().end(),
                              [&](const auto& code) { return codes_[code.first] == 1; });
  for (std::size_t i = 0; i < labels_ok_.size() && numbers_only_; ++i) {
    numbers_only_ = labels_ok_[i] != 0 || !index.label_set(static_cast<std::uint32_t>(i));
  }
  // What the index's ranges of importance and times answer for every record.
  const bool times_pass = (!f.updated_after_unix_ms || index.min_updated() >= *f.updated_after_unix_ms) &&
                          (!f.updated_before_unix_ms || index.max_updated() <= *f.updated_before_unix_ms);
  const bool importance_passes = !f.min_importance || index.min_importance() >= *f.min_importance;
  importance_only_ = numbers_only_ && times_pass;
  numbers_pass_ = importance_only_ && importance_passes;
}

std::int8_t SlotFilter::code_answer(std::uint16_t code) const {
  std::int8_t& answer = codes_[code];
  if (answer < 0) {
    SlotHot h;
    h.code = code;
    const bool pass = ((trust_mask_ >> h.trust()) & 1u) && ((kind_mask_ >> h.kind()) & 1u) &&
                      (h.flags() & needs_flags_) == needs_flags_ && allowed_[h.quality()][h.historical()];
    answer = !pass ? 0 : (h.flags() & kHasExpiry) ? 2 : 1;
  }
  return answer;
}

std::int8_t SlotFilter::hot_answer(const SlotHot& h) const {
  std::int8_t code = codes_[h.code];
  if (code < 0) code = code_answer(h.code);
  // Written so that a NaN importance passes; the tests are joined without
  // branches, as they pass or fail at random across slots.
  bool pass = (h.actor == actor_) & (code > 0) & !(h.importance < min_importance_) & !(h.updated < updated_after_) &
              !(h.updated > updated_before_);
  if (!labels_ok_.empty()) {
    pass = pass && h.labels < labels_ok_.size() && labels_ok_[h.labels] != 0;
  }
  if (!pass) return 0;
  return code == 2 || cold_ ? 2 : 1;
}

bool SlotFilter::rest_passes(std::uint32_t slot) const {
  const std::int8_t answer = codes_[index_.hot(slot).code];
  if (!cold_) return expiry_passes(slot);
  const SlotFacts& s = index_.facts(slot);
  const RecallFilters& f = query_.filters;
  if (query_.scope.conversation_id && s.conversation != conversation_) return false;
  if (query_.scope.session_id && s.session != session_) return false;
  if (answer == 2 && !expiry_passes(slot)) return false;
  if (f.source && s.source != source_) return false;
  if (anchors_.after_time && !(s.timeline > *anchors_.after_time)) return false;
  if (anchors_.before_time && !(s.timeline < *anchors_.before_time)) return false;
  if (on_record_) return keep_record(s.entry->record, s.timeline, query_, anchors_, now_ms_);
  return true;
}

bool SlotFilter::operator()(std::uint32_t slot) const {
  if (none_) return false;
  const std::int8_t answer = hot_answer(index_.hot(slot));
  return answer == 1 || (answer == 2 && rest_passes(slot));
}

std::uint64_t SlotFilter::select(const Bitmap& in, Bitmap& out, bool in_use) const {
  if (none_) return 0;
  std::uint64_t count = 0;
  const std::vector<std::uint64_t>& from = in.words();
  std::vector<std::uint64_t>& to = out.words();
  if (in_use && numbers_pass_) {
    for (std::size_t w = 0; w < from.size(); ++w) {
      to[w] |= from[w];
      count += bit_count(from[w]);
    }
    return count;
  }
  const bool importance_alone = in_use && importance_only_;
  for (std::size_t w = 0; w < from.size(); ++w) {
    std::uint64_t bits = from[w];
    if (bits == 0) continue;
    if (importance_alone) {
      // All 64 compared at once: the slots of a chunk past the last in use
      // are there too, and their bits are not in `bits`.
      const std::uint64_t passed = bits & ~below(index_.importance_of_word(w), min_importance_);
      to[w] |= passed;
      count += bit_count(passed);
      continue;
    }
    const SlotHot* hot = index_.hot_of_word(w);
    std::uint64_t passed = 0;
    if (numbers_only_) {
      for (; bits != 0; bits &= bits - 1) {
        const auto bit = static_cast<unsigned>(__builtin_ctzll(bits));
        const SlotHot& h = hot[bit];
        const bool ok = (h.actor == actor_) & !(h.importance < min_importance_) & !(h.updated < updated_after_) &
                        !(h.updated > updated_before_);
        passed |= std::uint64_t{ok} << bit;
      }
      to[w] |= passed;
      count += bit_count(passed);
      continue;
    }
    for (; bits != 0; bits &= bits - 1) {
      const auto bit = static_cast<unsigned>(__builtin_ctzll(bits));
      const std::int8_t answer = hot_answer(hot[bit]);
      const bool ok = answer == 1 || (answer == 2 && rest_passes(static_cast<std::uint32_t>(w * 64 + bit)));
      passed |= std::uint64_t{ok} << bit;
    }
    to[w] |= passed;
    count += bit_count(passed);
  }
  return count;
}

bool SlotFilter::expiry_passes(std::uint32_t slot) const {
  return now_ms_ && index_.facts(slot).expires > *now_ms_;
}

// ---------------------------------------------------------------- similarity and scoring

Scorer::Scorer(const ScorerSettings& settings, const MirrorSettings& mirror, const scoring_core::QueryContext& query,
               std::optional<std::uint64_t> now_ms)
    : settings_(settings), q_(query), now_ms_(now_ms) {
  if (q_.blank) return;
  const auto kind = settings.embedding.kind();
  if (kind == EmbeddingProvider::Kind::kDeterministicLocal && mirror.embedding_dimensions != 0) {
    semantic_ = Semantic::kPrecomputed;
    vector_ = deterministic_embedding(query.query.query_text, mirror.embedding_dimensions);
  } else if (kind == EmbeddingProvider::Kind::kCustom) {
    const auto& embedder = std::get<EmbeddingProvider::Custom>(settings.embedding.value).embedder;
    if (embedder && embedder->dimensions() != 0) {
      semantic_ = Semantic::kCustom;
      vector_ = embedder->embed(query.query.query_text);
    }
  }
  for (float x : vector_) squared_norm_ += x * x;
  norm_ = std::sqrt(squared_norm_);
}

std::vector<float> Scorer::custom_vector(const MirrorEntry& e) const {
  const auto& embedder = std::get<EmbeddingProvider::Custom>(settings_.embedding.value).embedder;
  return embedder->embed(record_text(e, settings_.curation_scoring));
}

float Scorer::semantic(const MirrorEntry& e) const {
  switch (semantic_) {
    case Semantic::kNone:
      return 0.0f;
    case Semantic::kPrecomputed: {
      // Zero elements of the record add nothing to the dense sums.
      float dot = 0.0f;
      for (const auto& [index, value] : e.texts->embedding) dot += vector_[index] * value;
      return scoring_core::cosine(dot, squared_norm_, e.texts->embedding_squared_norm, norm_, e.texts->embedding_norm);
    }
    case Semantic::kCustom:
      // The vector kept with the record, unless the embedder had no
      // dimensions when it was written.
      if (e.texts && e.texts->custom_vector) return scoring_core::dense_similarity(vector_, *e.texts->custom_vector);
      return scoring_core::dense_similarity(vector_, custom_vector(e));
  }
  return 0.0f;
}

Similarities Scorer::similarities(const RecallIndex& index, Bitmap& positive) const {
  // Large, and needed on every recall: kept rather than given back. Every
  // element is written below.
  thread_local std::vector<float> values;
  const std::uint32_t end = index.slot_end();
  values.resize(end);
  if (semantic_ == Semantic::kPrecomputed) {
    // Per slot, the products are summed in dimension order, as the
    // record's own pass does; dimensions the query lacks add only zeros
    // there.
    struct Dimension {
      float q;
      std::size_t d;
    };
    std::vector<Dimension> dims;
    for (std::size_t d = 0; d < std::min(vector_.size(), index.dimensions()); ++d) {
      if (vector_[d] != 0.0f) dims.push_back({vector_[d], d});
    }
    const EmbeddingValues& by_dimension = index.embedding_values();
    // One block of slots at a time, summed in place while it is in the
    // nearest cache.
    constexpr std::uint32_t kBlock = std::uint32_t{1} << EmbeddingValues::kBlockBits;
    static_assert(kBlock % 64 == 0);
    // The blocks of the range after next are asked for, those of the next
    // looked up and their lists asked for, while this one is summed: each
    // list is a small allocation of its own, which the hardware does not
    // fetch ahead across.
    std::vector<EmbeddingValues::BlockView> current(dims.size());
    std::vector<EmbeddingValues::BlockView> ahead(dims.size());
    const auto look_up = [&](std::uint32_t base, std::vector<EmbeddingValues::BlockView>& views) {
      for (std::size_t k = 0; k < dims.size(); ++k) {
        const EmbeddingValues::BlockView b = by_dimension.block(dims[k].d, base);
        views[k] = b;
        for (std::size_t i = 0; i < b.size; i += 32) __builtin_prefetch(b.offsets + i);
        for (std::size_t i = 0; i < b.size; i += 16) __builtin_prefetch(b.values + i);
      }
    };
    look_up(0, current);
    for (std::uint32_t base = 0; std::uint64_t{base} * kBlock < end; ++base) {
      const std::uint32_t first = base * kBlock;
      const std::uint32_t n = std::min(kBlock, end - first);
      if (std::uint64_t{first} + 2 * kBlock < end) {
        for (const Dimension& d : dims) by_dimension.prefetch(d.d, base + 2);
      }
      if (std::uint64_t{first} + kBlock < end) look_up(base + 1, ahead);
      float* __restrict out = values.data() + first;
      std::fill_n(out, n, 0.0f);
      bool any = false;
      for (std::size_t k = 0; k < dims.size(); ++k) {
        const float q = dims[k].q;
        const std::uint16_t* __restrict offsets = current[k].offsets;
        const float* __restrict v = current[k].values;
        const std::size_t size = current[k].size;
#pragma GCC unroll 4
        for (std::size_t i = 0; i < size; ++i) out[offsets[i]] += q * v[i];
        any = any || size != 0;
      }
      if (any) mark_positive(out, n, positive.data() + first / 64);
      current.swap(ahead);
    }
    return Similarities(&index, &values, true, squared_norm_, norm_, Similarities::kCosineCeiling);
  }
  if (semantic_ == Semantic::kCustom) {
    float most = 0.0f;
    for (std::uint32_t s = 0; s < end; ++s) {
      const MirrorEntry* e = index.facts(s).entry;
      values[s] = e ? semantic(*e) : 0.0f;
      if (values[s] > 0.0f) {
        most = std::max(most, values[s]);
        positive.set(s);
      }
    }
    return Similarities(&index, &values, false, 0.0f, 0.0f, most);
  }
  return {};
}

scoring_core::RecordFacts Scorer::facts(const MirrorEntry& e) {
  const MirrorRecord& r = e.record;
  return {r.scope, r.episode.get(), r.quality_state, r.importance_score, r.updated_at_unix_ms};
}

scoring_core::RecordText Scorer::text(const MirrorEntry& e) const {
  scoring_core::RecordText t;
  t.pieces[0] = e.content_lower();
  t.pieces[1] = e.summary_lower();
  t.pieces[2] = e.source_lower();
  t.piece_count = settings_.curation_scoring ? 3 : 2;
  t.labels = &e.labels_lower();
  t.source = e.source_lower();
  t.episode_text = e.episode_text();
  return t;
}

bool Scorer::score(const MirrorEntry& e, RecallScoreBreakdown& b) {
  return scoring_core::score(settings_, facts(e), text(e), q_, now_ms_, [&] { return semantic(e); }, b, matched_);
}

void Scorer::graph_only(const MirrorEntry& e, float g, float policy, RecallScoreBreakdown& b) const {
  scoring_core::graph_only(settings_, facts(e), text(e), q_, now_ms_, g, policy, b);
}

// ---------------------------------------------------------------- terms

TermMatches::TermMatches(const RecallIndex& index, const std::vector<std::string>& terms) : any_(index.slot_end()) {
  std::map<std::string_view, std::uint32_t> distinct;
  for (const auto& t : terms) ++distinct[t];
  for (const auto& [term, repeats] : distinct) {
    Bitmap& set = sets_.emplace_back(index.slot_end());
    repeats_.push_back(repeats);
    index.words_containing(term, [&](const IndexedWord& w) { w.slots.set_bits(set.data()); });
    for (std::size_t i = 0; i < set.words().size(); ++i) any_.words()[i] |= set.words()[i];
  }
}

std::vector<std::unique_ptr<Bitmap>> TermMatches::groups(const Bitmap& slots) const {
  std::uint32_t total = 0;
  for (std::uint32_t r : repeats_) total += r;
  std::vector<std::unique_ptr<Bitmap>> out(total + 1);
  const auto group = [&](std::uint32_t m) -> std::vector<std::uint64_t>& {
    if (!out[m]) out[m] = std::make_unique<Bitmap>(static_cast<std::uint32_t>(slots.words().size() * 64));
    return out[m]->words();
  };
  if (total > 16) {
    slots.for_each([&](std::uint32_t s) { group(count(s))[s / 64] |= std::uint64_t{1} << (s % 64); });
    return out;
  }
  if (sets_.size() <= 2) {
    // One or two distinct terms, the common query: the groups in a few
    // operations per 64 slots.
    const std::uint32_t r0 = sets_.empty() ? 0 : repeats_[0];
    const std::uint32_t r1 = sets_.size() < 2 ? 0 : repeats_[1];
    const auto put = [&](std::uint32_t m, std::size_t w, std::uint64_t bits) {
      if (bits) group(m)[w] |= bits;
    };
    for (std::size_t w = 0; w < slots.words().size(); ++w) {
      const std::uint64_t in = slots.words()[w];
      if (in == 0) continue;
      const std::uint64_t a = sets_.empty() ? 0 : sets_[0].words()[w];
      const std::uint64_t b = sets_.size() < 2 ? 0 : sets_[1].words()[w];
      put(0, w, in & ~(a | b));
      put(r0, w, in & a & ~b);
      put(r1, w, in & b & ~a);
      put(r0 + r1, w, in & a & b);
    }
    return out;
  }
  // 64 slots at a time: each slot's count in binary, one bit plane per
  // binary digit, then the slots of each count.
  const auto planes = static_cast<unsigned>(std::bit_width(total));
  std::vector<std::uint64_t> plane(planes);
  for (std::size_t w = 0; w < slots.words().size(); ++w) {
    const std::uint64_t in = slots.words()[w];
    if (in == 0) continue;
    std::fill(plane.begin(), plane.end(), 0);
    for (std::size_t i = 0; i < sets_.size(); ++i) {
      const std::uint64_t x = sets_[i].words()[w] & in;
      if (x == 0) continue;
      for (unsigned j = 0; j < planes; ++j) {
        if (!((repeats_[i] >> j) & 1u)) continue;
        std::uint64_t carry = x;
        for (unsigned k = j; k < planes && carry; ++k) {
          const std::uint64_t next = plane[k] & carry;
          plane[k] ^= carry;
          carry = next;
        }
      }
    }
    for (std::uint32_t m = 0; m <= total; ++m) {
      std::uint64_t eq = in;
      for (unsigned k = 0; k < planes; ++k) eq &= ((m >> k) & 1u) ? plane[k] : ~plane[k];
      if (eq) group(m)[w] |= eq;
    }
  }
  return out;
}

std::uint32_t TermMatches::count(std::uint32_t slot) const {
  std::uint32_t n = 0;
  for (std::size_t i = 0; i < sets_.size(); ++i) n += sets_[i].test(slot) ? repeats_[i] : 0;
  return n;
}

// ---------------------------------------------------------------- bounds

ScoreBounds::ScoreBounds(const ScorerSettings& settings, const RecallIndex& index,
                         const scoring_core::QueryContext& query, bool continuity_aware,
                         std::optional<std::uint64_t> now_ms)
    : settings_(settings),
      index_(index),
      now_ms_(now_ms),
      continuity_aware_(continuity_aware),
      historical_only_(query.query.filters.historical_mode == RecallHistoricalMode::kHistoricalOnly),
      window_(settings.curation_scoring ? kFullRecencyWindowMs : kPlainRecencyWindowMs) {
  const bool full = settings.curation_scoring;
  const auto& terms = query.terms;
  label_hits_.assign(index.label_set_count(), 0);
  std::uint32_t most_labels = 0;
  for (std::uint32_t i = 1; i < index.label_set_count(); ++i) {
    if (const IndexedLabels* l = index.label_set(i)) {
      label_hits_[i] = static_cast<std::uint32_t>(scoring_core::label_hits(l->lowered, terms));
      most_labels = std::max(most_labels, label_hits_[i]);
    }
  }
  source_hits_.assign(index.source_count(), 0);
  source_match_.assign(index.source_count(), 0);
  std::uint32_t most_source = 0;
  bool any_source_match = false;
  for (std::uint32_t i = 1; i < index.source_count(); ++i) {
    if (const IndexedSource* s = index.source(i)) {
      source_hits_[i] = static_cast<std::uint32_t>(scoring_core::source_hits(s->lowered, terms));
      source_match_[i] = s->raw == query.query.scope.source;
      most_source = std::max(most_source, source_hits_[i]);
      any_source_match = any_source_match || source_match_[i];
    }
  }

  // The largest values the episode terms can take under this query, summed
  // in the order the terms are.
  const scoring_core::QueryCues& cues = query.cues;
  const bool episodes = index.episode_records() != 0;
  if (episodes) {
    const float chronology = cues.chronology ? 0.2f : 0.0f;
    const float duration = cues.duration ? 0.15f + 0.2f * 24.0f / 24.0f : 0.0f;
    const float recurrence = cues.recurrence ? (0.0f + 0.2f) + (0.1f + 0.1f * 30.0f / 30.0f) : 0.0f;
    const float boundary = cues.boundary ? (0.0f + 0.18f) + 0.08f : 0.0f;
    bonus_ = chronology + duration + recurrence + boundary;
    const RecallFilters& f = query.query.filters;
    float episodic = f.episode_id ? 1.0f : 0.0f;
    if (f.unresolved_only) episodic += 0.35f;
    episodic += 0.2f * static_cast<float>(terms.size());
    if (cues.what_changed) episodic += 0.25f;
    if (cues.what_happened_next) episodic += 0.25f;
    if (cues.what_led) episodic += 0.25f;
    episodic_ = episodic;
  }

  const float most_metadata = scoring_core::metadata_from_hits(most_labels, most_source, full);
  const float most_temporal =
      scoring_core::recency(std::numeric_limits<std::uint64_t>::max(), window_, now_ms, bonus_);
  bool first = true;
  float most_policy = 0.0f;
  float most_curation = -1.0f;
  for (std::uint8_t t = 0; t < 5; ++t) {
    for (std::uint8_t q = 0; q < 6; ++q) {
      for (std::uint8_t h = 0; h < 3; ++h) {
        if (!index.has_class(record_class(t, q, h))) continue;
        const auto trust = static_cast<MemoryTrustLevel>(t);
        const auto quality = static_cast<MemoryQualityState>(q);
        const auto historical = static_cast<MemoryHistoricalState>(h);
        float policy = scoring_core::policy_value(false, trust, quality, historical, historical_only_,
                                                  continuity_aware, settings.policy_profile);
        if (any_source_match) {
          policy = std::max(policy, scoring_core::policy_value(true, trust, quality, historical, historical_only_,
                                                               continuity_aware, settings.policy_profile));
        }
        most_policy = first ? policy : std::max(most_policy, policy);
        if (full) most_curation = std::max(most_curation, curation_adjustment(trust, quality));
        first = false;
      }
    }
  }
  weights_ = scoring_core::weights(settings);
  {
    RecallScoreBreakdown b;
    b.curation = full ? most_curation : 0.0f;
    b.importance = full ? std::max(index.max_importance() + most_curation, 0.0f) : index.max_importance();
    float salience = 0.0f;
    if (episodes) {
      EpisodeContext e;
      e.salience = {10, 1.0f, 1.0f, 1.0f};
      e.affective = AffectiveAnnotation{};
      e.affective->urgency = 1.0f;
      e.affective->tension = 1.0f;
      salience = scoring_core::salience(&e);
    }
    most_key_rest_ = 0.25f * salience + 0.5f * b.curation + weights_.importance * b.importance;
  }
  // What a key leaves out: metadata, recency, the episode match and the
  // policy value, each at its largest.
  const double parts[] = {(full ? 0.45 : 0.40) * most_metadata, 0.2 * most_temporal, 0.35 * episodic_, most_policy};
  for (double p : parts) {
    rest_ += p;
    rest_magnitude_ += std::abs(p);
  }
}

float ScoreBounds::total(RecallScoreBreakdown& b, float policy) const {
  const scoring_core::Weights w = scoring_core::weights(settings_);
  b.total = settings_.curation_scoring ? scoring_core::full_total(w, b) : scoring_core::plain_total(w, b);
  if (policy != 0.0f) scoring_core::apply_policy(b, policy);
  return b.total;
}

float ScoreBounds::slot(std::uint32_t slot, std::uint32_t matched, float semantic) const {
  const SlotHot& h = index_.hot(slot);
  const SlotFacts& f = index_.facts(slot);
  const bool full = settings_.curation_scoring;
  const bool episode = (h.flags() & kHasEpisode) != 0;
  RecallScoreBreakdown b;
  b.lexical = static_cast<float>(matched);
  b.semantic = semantic;
  b.metadata = scoring_core::metadata_from_hits(label_hits_[h.labels], source_hits_[f.source], full);
  b.temporal = scoring_core::recency(h.updated, window_, now_ms_, episode ? bonus_ : 0.0f);
  b.episodic = episode ? episodic_ : 0.0f;
  b.salience = h.salience;
  const auto trust = static_cast<MemoryTrustLevel>(h.trust());
  const auto quality = static_cast<MemoryQualityState>(h.quality());
  scoring_core::curation_and_importance(full, trust, quality, h.importance, b);
  const float policy =
      scoring_core::policy_value(source_match_[f.source] != 0, trust, quality,
                                 static_cast<MemoryHistoricalState>(h.historical()), historical_only_,
                                 continuity_aware_, settings_.policy_profile);
  return total(b, policy);
}

float ScoreBounds::key(const SlotHot& h, float semantic) const {
  RecallScoreBreakdown b;
  scoring_core::curation_and_importance(settings_.curation_scoring, static_cast<MemoryTrustLevel>(h.trust()),
                                        static_cast<MemoryQualityState>(h.quality()), h.importance, b);
  return weights_.semantic * semantic + 0.25f * h.salience + 0.5f * b.curation + weights_.importance * b.importance;
}

float ScoreBounds::key_ceiling(float semantic) const {
  return weights_.semantic * semantic + most_key_rest_;
}

float ScoreBounds::loose(std::uint32_t matched, float key) const {
  const double lexical = static_cast<double>(weights_.lexical) * matched;
  const double sum = lexical + key + rest_;
  // The float sums of a total round differently: a margin well above what
  // a dozen roundings can take.
  const double margin = 1e-5 * (lexical + std::abs(static_cast<double>(key)) + rest_magnitude_) + 1e-5;
  return static_cast<float>(sum + margin);
}

}  // namespace talvex::memory
