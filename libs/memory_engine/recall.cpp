#include "memory_engine/recall.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <memory>
#include <set>

#include "common/unicode.h"
#include "memory_engine/ranking.h"
#include "memory_engine/recall_candidates.h"
#include "memory_engine/relation.h"
#include "memory_engine/scoring.h"
#include "memory_engine/scoring_core.h"

namespace talvex::memory {

bool choose_planning_profile(bool force_continuity_planning, const RecallQuery& query) {
  if (force_continuity_planning || query.filters.episode_id || query.filters.unresolved_only) return true;
  const std::string q = ascii_lower(query.query_text);
  for (std::string_view cue : {"what led", "what changed", "what happened next", "unresolved", "follow up",
                               "follow-up", "same episode"}) {
    if (q.find(cue) != std::string::npos) return true;
  }
  return false;
}

std::uint64_t count_words(std::string_view text) {
  std::uint64_t words = 0;
  bool in_word = false;
  for (char32_t c : unicode::decode_lossy(text)) {
    const bool space = unicode::is_white_space(c);
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

std::vector<std::string> candidate_channel_names(const RecallCandidate& candidate, bool blank) {
  return channel_names(candidate.breakdown, candidate.record.conflict.has_value(), blank);
}

std::vector<std::string> channel_names(const RecallScoreBreakdown& b, bool has_conflict, bool blank) {
  std::vector<std::string> names = {blank ? "temporal" : "lexical", "policy"};
  if (b.semantic > 0.0f) names.emplace_back("semantic");
  if (b.metadata > 0.0f) names.emplace_back("metadata");
  if (b.episodic > 0.0f) names.emplace_back("episodic");
  if (b.salience > 0.0f) names.emplace_back("salience");
  if (b.curation > 0.0f) names.emplace_back("curation");
  if (has_conflict) names.emplace_back("conflict");
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

namespace {

// The ranking keys of a candidate before its id, as unsigned numbers: the
// smaller key ranks first.
struct RankKey {
  std::uint64_t first = 0;
  std::uint32_t second = 0;
};

// A scored record of one recall, held by reference to its mirror entry.
struct Candidate {
  const MirrorEntry* entry;
  std::uint32_t matched_begin = 0;
  std::uint32_t matched_count = 0;
  bool via_graph = false;
  RecallScoreBreakdown breakdown{};
  RankKey key{};  // set once the breakdown is final
};

bool ranks_before(const Candidate& a, const Candidate& b) {
  if (a.key.first != b.key.first) return a.key.first < b.key.first;
  if (a.key.second != b.key.second) return a.key.second < b.key.second;
  return a.entry->record.id < b.entry->record.id;
}

RankKey rank_key(const Candidate& c, RecallOrdering ordering, bool blank) {
  const std::uint64_t newest_first = ~c.entry->timeline;
  const std::uint32_t highest_total = ~total_order_key(c.breakdown.total);
  switch (ordering) {
    case RecallOrdering::kRelevance:
      if (blank) return {newest_first, ~total_order_key(c.entry->record.importance_score)};
      return {highest_total, 0};
    case RecallOrdering::kChronological:
      return {c.entry->timeline, highest_total};
    default:
      return {newest_first, highest_total};
  }
}

// What a recall knows while it scores: the scorer, the profile and the
// order its candidates are ranked in.
struct Scoring {
  Scorer& scorer;
  const RecallQuery& query;
  bool blank;
  bool continuity_aware;
  PolicyProfile profile;

  // The candidate of a record that holds a term or a similarity, or of any
  // record for a blank query; none when scoring finds nothing.
  std::optional<Candidate> candidate(const MirrorEntry& e) const {
    Candidate c{&e};
    c.matched_begin = static_cast<std::uint32_t>(scorer.matched().size());
    if (!scorer.score(e, c.breakdown)) return std::nullopt;
    c.matched_count = static_cast<std::uint32_t>(scorer.matched().size()) - c.matched_begin;
    const MirrorRecord& r = e.record;
    const float adjustment =
        scoring_core::policy(r.scope, r.quality_state, r.historical_state, query, continuity_aware, profile);
    if (adjustment != 0.0f) scoring_core::apply_policy(c.breakdown, adjustment);
    c.key = rank_key(c, query.filters.ordering, blank);
    return c;
  }
};

// Adds the candidates reached through relations; never changes one there.
// `in_map` marks, by slot, the records with a candidate.
void expand(std::vector<Candidate>& candidates, std::vector<char>& in_map, const std::vector<const MirrorEntry*>& kept,
            const Scoring& scoring, std::uint8_t hops) {
  std::set<std::string_view> frontier_ids;
  std::set<std::string_view> frontier_episodes;
  for (const Candidate& c : candidates) {
    frontier_ids.insert(c.entry->record.id);
    if (c.entry->record.episode) frontier_episodes.insert(c.entry->record.episode->episode_id);
  }
  for (unsigned hop = 1; hop <= hops; ++hop) {
    if (frontier_ids.empty()) return;
    std::set<std::string_view> reached_ids;
    std::set<std::string_view> reached_episodes;
    const auto hop8 = static_cast<std::uint8_t>(hop);
    for (const MirrorEntry* e : kept) {
      if (in_map[e->slot]) continue;
      const MirrorRecord& r = e->record;
      const auto kinds = relation_kinds_of(r.episode.get(), r.lineage, frontier_ids, frontier_episodes);
      if (kinds.empty()) continue;
      const float g = relation_score(kinds, hop8);
      if (!(g > 0.0f)) continue;
      const float policy = scoring_core::policy(r.scope, r.quality_state, r.historical_state, scoring.query, true,
                                                scoring.profile);
      Scorer& scorer = scoring.scorer;
      Candidate c{e};
      c.matched_begin = static_cast<std::uint32_t>(scorer.matched().size());
      c.via_graph = true;
      if (scorer.score(*e, c.breakdown)) {
        c.matched_count = static_cast<std::uint32_t>(scorer.matched().size()) - c.matched_begin;
        scoring_core::apply_graph(c.breakdown, g, policy);
      } else {
        scorer.graph_only(*e, g, policy, c.breakdown);
      }
      reached_ids.insert(r.id);
      if (r.episode) reached_episodes.insert(r.episode->episode_id);
      in_map[e->slot] = 1;
      c.key = rank_key(c, scoring.query.filters.ordering, scoring.blank);
      candidates.push_back(c);
    }
    if (reached_ids.empty()) return;
    frontier_ids = std::move(reached_ids);
    frontier_episodes = std::move(reached_episodes);
  }
}

// The walk over the ranked candidates within max_items and the word budget.
struct Selection {
  std::uint64_t max_items;
  std::uint64_t remaining;
  std::uint64_t count = 0;

  bool full() const { return count >= max_items; }
  // A candidate of this size would be skipped, now and at any later point.
  bool skips(std::uint64_t words) const { return count > 0 && words > remaining; }
  bool take(std::uint64_t words) {
    if (skips(words)) return false;
    remaining = remaining >= words ? remaining - words : 0;
    ++count;
    return true;
  }
};

// The candidates of a non-blank Relevance recall in ranked order, scoring
// only those whose bound could still reach the next place. Candidates are
// grouped by how many terms they hold and taken from each group by their
// key, largest first; a slot's own bound is worked out only once the
// group's loose bound could pass the best scored so far.
class BestFirst {
 public:
  using Keyed = std::pair<float, std::uint32_t>;  // key, slot

  // `groups` by matched terms; null where none.
  BestFirst(const RecallIndex& index, const Scoring& scoring, const ScoreBounds& bounds,
            std::vector<std::unique_ptr<Bitmap>> groups, const Similarities& similarity)
      : index_(index), scoring_(scoring), bounds_(bounds), similarity_(similarity) {
    const float ceiling = bounds.key_ceiling(similarity.ceiling());
    for (std::uint32_t m = 0; m < groups.size(); ++m) {
      if (groups[m]) groups_.push_back({m, ceiling, std::move(groups[m]), {}});
    }
  }

  // The next candidate in ranked order among those the selection could
  // still take.
  std::optional<Candidate> next(const Selection& selection) {
    constexpr float kNone = -std::numeric_limits<float>::infinity();
    for (;;) {
      Group* group = nullptr;
      float group_bound = kNone;
      for (Group& g : groups_) {
        if (g.keyed.empty() && !g.members) continue;
        const float b = bounds_.loose(g.matched, g.keyed.empty() ? g.ceiling : g.keyed.front().first);
        if (!group || b > group_bound) {
          group = &g;
          group_bound = b;
        }
      }
      const float pending_bound = pending_.empty() ? kNone : pending_.front().first;
      if (!scored_.empty()) {
        // Only a strictly larger total leaves nothing unscored that could
        // tie it and win on the id.
        if ((!group && pending_.empty()) || scored_.front().breakdown.total > std::max(group_bound, pending_bound)) {
          std::pop_heap(scored_.begin(), scored_.end(), worse);
          Candidate c = scored_.back();
          scored_.pop_back();
          return c;
        }
      } else if (!group && pending_.empty()) {
        return std::nullopt;
      }
      if (group && (pending_.empty() || group_bound >= pending_bound)) {
        if (group->members) {
          open(*group);
          continue;
        }
        std::pop_heap(group->keyed.begin(), group->keyed.end());
        const std::uint32_t slot = group->keyed.back().second;
        group->keyed.pop_back();
        pending_.emplace_back(bounds_.slot(slot, group->matched, similarity_.of(slot)), slot);
        std::push_heap(pending_.begin(), pending_.end());
        continue;
      }
      std::pop_heap(pending_.begin(), pending_.end());
      const std::uint32_t slot = pending_.back().second;
      pending_.pop_back();
      const MirrorEntry& e = *index_.facts(slot).entry;
      if (selection.skips(e.words)) continue;
      if (auto c = scoring_.candidate(e)) {
        scored_.push_back(*c);
        std::push_heap(scored_.begin(), scored_.end(), worse);
      }
    }
  }

 private:
  // A group's slots are keyed and ordered only once its ceiling could pass;
  // its largest key then bounds it in place of the ceiling.
  struct Group {
    std::uint32_t matched;
    float ceiling;                     // no key in the group is larger
    std::unique_ptr<Bitmap> members;  // until opened
    std::vector<Keyed> keyed;         // once opened: a heap, largest key first
  };
  void open(Group& g) {
    g.keyed.reserve(g.members->count());
    // In slot order, the hot facts of a word's 64 slots at a time: the
    // reads go forward through memory.
    // Members lie far enough apart that the hardware does not fetch ahead
    // on its own: the facts of those two words on are asked for first.
    constexpr std::size_t kAhead = 2;
    const std::vector<std::uint64_t>& words = g.members->words();
    for (std::size_t w = 0; w < words.size(); ++w) {
      if (w + kAhead < words.size() && words[w + kAhead] != 0) {
        const SlotHot* hot = index_.hot_of_word(w + kAhead);
        for (std::uint64_t bits = words[w + kAhead]; bits != 0; bits &= bits - 1) __builtin_prefetch(hot + __builtin_ctzll(bits));
      }
      if (words[w] == 0) continue;
      const SlotHot* hot = index_.hot_of_word(w);
      for (std::uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
        const auto bit = static_cast<unsigned>(__builtin_ctzll(bits));
        const auto s = static_cast<std::uint32_t>(w * 64 + bit);
        g.keyed.emplace_back(bounds_.key(hot[bit], similarity_.of(s, hot[bit])), s);
      }
    }
    g.members.reset();
    std::make_heap(g.keyed.begin(), g.keyed.end());
  }
  static bool worse(const Candidate& a, const Candidate& b) { return ranks_before(b, a); }

  const RecallIndex& index_;
  const Scoring& scoring_;
  const ScoreBounds& bounds_;
  const Similarities& similarity_;
  std::vector<Group> groups_;
  std::vector<std::pair<float, std::uint32_t>> pending_;  // bound, slot: a heap, largest bound first
  std::vector<Candidate> scored_;                         // a heap, first in rank on top
};

// The candidates of a view walk, in ranked order: the blank-query order is
// the view's own; the chronological orders take the view's runs of equal
// timeline times and rank each run by total, then id.
template <typename IsCandidate, typename Take>
void walk_view(const RecallIndex& index, IsCandidate&& candidate, const Scoring& scoring, Selection& selection,
               Take&& take) {
  const RecallOrdering ordering = scoring.query.filters.ordering;
  if (ordering == RecallOrdering::kRelevance) {
    for (auto c = index.view().begin(); c.valid() && !selection.full(); c.next()) {
      if (!candidate(c->slot) || selection.skips(c->entry->words)) continue;
      if (auto scored = scoring.candidate(*c->entry)) take(*scored);
    }
    return;
  }
  const bool oldest_first = ordering == RecallOrdering::kChronological;
  auto c = oldest_first ? index.view().last() : index.view().begin();
  std::vector<Candidate> run;
  while (c.valid() && !selection.full()) {
    const std::uint64_t timeline = c->timeline;
    run.clear();
    for (; c.valid() && c->timeline == timeline; oldest_first ? c.prev() : c.next()) {
      if (!candidate(c->slot) || selection.skips(c->entry->words)) continue;
      if (auto scored = scoring.candidate(*c->entry)) run.push_back(*scored);
    }
    std::sort(run.begin(), run.end(), ranks_before);
    for (const Candidate& r : run) {
      if (selection.full()) break;
      take(r);
    }
  }
}

}  // namespace

Result<RecallResult, MemoryStoreError> memory_store_recall(MemoryStore& store, RecallQuery query) {
  // 1. Start: copy what the recall reads of the configuration.
  const bool blank = is_blank_query(query.query_text);
  const MemoryEngineConfig& engine = store.config().engine;
  ScorerSettings settings{engine.curation_scoring, engine.scoring_profile, engine.policy_profile,
                          store.config().embedding};
  if (settings.embedding.kind() == EmbeddingProvider::Kind::kDisabled && engine.deterministic_embedding_fallback) {
    settings.embedding = EmbeddingProvider::deterministic_local(std::max<std::uint64_t>(engine.embedding_dimensions, 1));
  }
  const std::uint8_t hops = engine.graph_expansion_hops;
  const RecallFilters& filters = query.filters;

  // 2. Planning profile.
  const bool continuity_aware = choose_planning_profile(engine.force_continuity_planning, query);
  const std::string planning_label =
      continuity_aware ? "planning_profile=continuity_aware" : "planning_profile=fast_path";

  // 3. The records, from the latest state of the mirror, and the anchors.
  // Archived records are not in the mirror's texts: a recall that can
  // return them reads them from the store, and scores every record.
  const bool wants_archived =
      filters.quality_states.empty()
          ? filters.include_archived
          : std::find(filters.quality_states.begin(), filters.quality_states.end(), MemoryQualityState::kArchived) !=
                filters.quality_states.end();
  std::shared_ptr<const MirrorSnapshot> snapshot;
  std::vector<EntryPtr> cold;
  if (wants_archived) {
    TALVEX_TRY_ASSIGN(auto read, store.read_cold(query.scope.tenant_id, query.scope.namespace_));
    snapshot = std::move(read.snapshot);
    cold = std::move(read.entries);
  } else {
    if (auto loaded = store.load(); !loaded.ok()) return fail_with(std::move(loaded).error());
    snapshot = store.snapshot();
  }
  if (!snapshot->broken->empty()) return fail_with(MemoryStoreError(snapshot->broken->begin()->second));
  const bool cold_scan = !cold.empty();
  // Only the query's tenant and namespace can match its scope.
  const Area* area = snapshot->area(query.scope.tenant_id, query.scope.namespace_);
  const Area* cold_area = snapshot->cold_area(query.scope.tenant_id, query.scope.namespace_);
  const RecallIndex* index = snapshot->index(query.scope.tenant_id, query.scope.namespace_);
  const auto anchor_time = [&](const std::string& id) -> std::optional<std::uint64_t> {
    const MirrorEntry* e = area ? area->find(id) : nullptr;
    if (!e && cold_area) e = cold_area->find(id);
    if (e && scope_matches(e->record.scope, query.scope)) return e->timeline;
    return std::nullopt;
  };
  Anchors anchors;
  if (filters.after_record_id) {
    anchors.after_time = anchor_time(*filters.after_record_id);
    if (!anchors.after_time) return fail_with(store_errors::anchor_not_found("after", *filters.after_record_id));
  }
  if (filters.before_record_id) {
    anchors.before_time = anchor_time(*filters.before_record_id);
    if (!anchors.before_time) return fail_with(store_errors::anchor_not_found("before", *filters.before_record_id));
  }
  if (anchors.after_time && anchors.before_time && !(*anchors.after_time < *anchors.before_time)) {
    return fail_with(store_errors::anchors_out_of_order());
  }

  // 4-6. Filter chain, terms and scoring. The index gives the records that
  // pass the filters and hold a term or a similarity; only they can be
  // candidates.
  auto now = now_unix_ms(store.clock());
  const std::optional<std::uint64_t> now_ms = now.ok() ? std::optional<std::uint64_t>(*now) : std::nullopt;
  const std::vector<std::string> terms = blank ? std::vector<std::string>{} : query_terms(query.query_text);
  const scoring_core::QueryContext context{query, terms, blank, scoring_core::query_cues(ascii_lower(query.query_text))};
  Scorer scorer(settings, store.mirror_settings(), context, now_ms);
  const Scoring scoring{scorer, query, blank, continuity_aware, settings.policy_profile};
  // Everything is scored when the explanation lists every candidate, or
  // when relations can reach any of them.
  const bool score_all = cold_scan || query.include_explanation || (hops >= 1 && continuity_aware);

  const std::uint32_t slots = index ? index->slot_end() : 0;
  // A non-blank Relevance recall without explanation ranks by bounds, from
  // its candidates grouped by how many terms they hold; the other recalls
  // mark their candidates.
  const bool by_bounds = index && !score_all && !blank && filters.ordering == RecallOrdering::kRelevance;
  Bitmap passed(slots);
  bool all_passed = false;  // blank, and every record passes: no marks
  std::uint64_t passed_count = 0;
  std::optional<TermMatches> matches;
  Similarities similarity;
  std::vector<std::unique_ptr<Bitmap>> groups;
  if (index && !cold_scan) {
    const SlotFilter keep(*index, query, anchors, now_ms);
    if (blank) {
      if (keep.passes_all() && !score_all) {
        all_passed = true;
        passed_count = index->records();
      } else {
        passed_count = keep.select(Bitmap::first(slots), passed, false);
      }
    } else {
      // The records holding a term or a positive similarity: the only ones
      // that can be candidates.
      matches.emplace(*index, terms);
      Bitmap pool = matches->any();
      if (scorer.has_similarity()) similarity = scorer.similarities(*index, pool);
      if (keep.passes_all()) {
        passed = std::move(pool);
        passed_count = passed.count();
      } else {
        passed_count = keep.select(pool, passed, true);
      }
      if (by_bounds) groups = matches->groups(passed);
    }
  }

  RecallResult result;
  Selection selection{query.max_items, query.token_budget.value_or(std::numeric_limits<std::uint64_t>::max())};
  if (!score_all) {
    std::vector<Candidate> taken;
    const auto take = [&](const Candidate& c) {
      if (selection.take(c.entry->words)) taken.push_back(c);
    };
    if (by_bounds) {
      if (query.max_items > 0) {
        const ScoreBounds bounds(settings, *index, context, continuity_aware, now_ms);
        BestFirst ranked(*index, scoring, bounds, std::move(groups), similarity);
        while (!selection.full()) {
          auto next = ranked.next(selection);
          if (!next) break;
          take(*next);
        }
      }
    } else if (index) {
      walk_view(*index, [&](std::uint32_t s) { return all_passed || passed.test(s); }, scoring, selection, take);
    }
    result.candidate_count = passed_count;
    result.hits.reserve(taken.size());
    for (const Candidate& c : taken) result.hits.push_back({to_memory_record(c.entry->record), c.breakdown, std::nullopt});
    return result;
  }

  std::vector<Candidate> candidates;
  std::vector<char> in_map(slots + cold.size(), 0);
  if (cold_scan) {
    // The filter chain and the scores on every record of the area; the
    // archived ones are numbered after the index's slots.
    std::vector<const MirrorEntry*> kept;
    if (area) area->for_each([&](const MirrorEntry& e) { kept.push_back(&e); });
    for (const EntryPtr& e : cold) kept.push_back(e.get());
    std::sort(kept.begin(), kept.end(),
              [](const MirrorEntry* a, const MirrorEntry* b) { return a->record.id < b->record.id; });
    std::erase_if(kept, [&](const MirrorEntry* e) { return !keep_record(e->record, e->timeline, query, anchors, now_ms); });
    for (const MirrorEntry* e : kept) {
      if (auto c = scoring.candidate(*e)) {
        candidates.push_back(*c);
        in_map[e->slot] = 1;
      }
    }
    // 7. Relation expansion, over every kept record.
    if (hops >= 1 && continuity_aware) expand(candidates, in_map, kept, scoring, hops);
  } else {
    passed.for_each([&](std::uint32_t s) {
      if (auto c = scoring.candidate(*index->facts(s).entry)) {
        candidates.push_back(*c);
        in_map[s] = 1;
      }
    });
  }
  // 7. Relation expansion, over every kept record.
  if (!cold_scan && index && hops >= 1 && continuity_aware) {
    std::vector<const MirrorEntry*> kept;
    const SlotFilter keep(*index, query, anchors, now_ms);
    for (std::uint32_t s = 0; s < slots; ++s) {
      if (keep(s)) kept.push_back(index->facts(s).entry);
    }
    expand(candidates, in_map, kept, scoring, hops);
  }

  // 8. Ranking.
  std::vector<const Candidate*> ranked;
  ranked.reserve(candidates.size());
  for (const Candidate& c : candidates) ranked.push_back(&c);
  std::sort(ranked.begin(), ranked.end(), [](const Candidate* a, const Candidate* b) { return ranks_before(*a, *b); });

  // 9. Selection within max_items and the word budget.
  std::vector<bool> selected(ranked.size(), false);
  for (std::size_t i = 0; i < ranked.size() && !selection.full(); ++i) selected[i] = selection.take(ranked[i]->entry->words);
  const std::uint64_t selected_count = selection.count;

  // 10. Recall key.
  const std::string recall_key =
      "recall:" + query.scope.tenant_id + ":" + query.scope.namespace_ + ":" + std::to_string(ranked.size());
  result.candidate_count = ranked.size();

  const std::optional<std::string> provider_label = settings.embedding.label();
  const std::string_view stage = blank ? kBlankStageLabel : kScoringStageLabel;
  const auto profiles = [&] {
    RecallExplanation e;
    e.scoring_profile = settings.scoring_profile;
    e.policy_profile = settings.policy_profile;
    e.continuity_aware = continuity_aware;
    e.embedding_provider = settings.embedding.kind();
    e.recall_key = recall_key;
    return e;
  };
  const auto names = [&](const Candidate& c) {
    return channel_names(c.breakdown, c.entry->record.conflict != nullptr, blank);
  };

  // 11. Hits, in ranked order; only they are copied.
  result.hits.reserve(selected_count);
  for (std::size_t i = 0; i < ranked.size() && result.hits.size() < selected_count; ++i) {
    if (!selected[i]) continue;
    const Candidate& c = *ranked[i];
    RecallHit hit{to_memory_record(c.entry->record), c.breakdown, std::nullopt};
    if (query.include_explanation) {
      RecallExplanation e = profiles();
      e.planning_trace = {std::string(stage), scoring_profile_label(settings.scoring_profile),
                          policy_profile_label(settings.policy_profile), planning_label};
      if (provider_label) e.planning_trace.push_back(*provider_label);
      if (filters.episode_id) e.planning_trace.emplace_back("episode_filter_applied");
      if (filters.unresolved_only) e.planning_trace.emplace_back("unresolved_only_filter_applied");
      if (c.matched_count != 0) {
        std::string label = "matched_terms=";
        for (std::uint32_t m = 0; m < c.matched_count; ++m) {
          if (m) label += ',';
          label += terms[scorer.matched()[c.matched_begin + m]];
        }
        e.planning_trace.push_back(std::move(label));
      }
      e.retrieval_channels = names(c);
      hit.explanation = std::move(e);
    }
    result.hits.push_back(std::move(hit));
  }
  if (!query.include_explanation) return result;

  // 12. Query-level planning trace.
  RecallExplanation e = profiles();
  e.planning_trace = {std::string(stage), scoring_profile_label(settings.scoring_profile),
                      policy_profile_label(settings.policy_profile), planning_label};
  if (provider_label) e.planning_trace.push_back(*provider_label);
  if (query.token_budget) e.planning_trace.emplace_back("token_budget_applied");
  if (filters.episode_id) e.planning_trace.emplace_back("episode_filter_applied");
  if (filters.unresolved_only) e.planning_trace.emplace_back("unresolved_only_filter_applied");
  if (filters.after_record_id || filters.before_record_id) {
    e.planning_trace.emplace_back("relative_temporal_filter_applied");
  }
  if (!filters.boundary_labels.empty() || filters.recurrence_key) {
    e.planning_trace.emplace_back("episodic_boundary_filter_applied");
  }
  if (!filters.conflict_states.empty() || !filters.conflict_resolutions.empty() || filters.conflict_review_only) {
    e.planning_trace.emplace_back("conflict_review_filter_applied");
  }

  // 13. Query-level channels, in fixed order.
  e.retrieval_channels = {blank ? "temporal" : "lexical", "policy"};
  const auto any = [&](auto predicate) { return std::any_of(candidates.begin(), candidates.end(), predicate); };
  if (any([](const Candidate& c) { return c.breakdown.semantic > 0.0f; })) e.retrieval_channels.emplace_back("semantic");
  if (any([](const Candidate& c) { return c.breakdown.metadata > 0.0f; })) e.retrieval_channels.emplace_back("metadata");
  if (any([](const Candidate& c) { return c.breakdown.episodic > 0.0f; })) e.retrieval_channels.emplace_back("episodic");
  if (any([](const Candidate& c) { return c.breakdown.salience > 0.0f; })) e.retrieval_channels.emplace_back("salience");
  if (any([](const Candidate& c) { return c.breakdown.curation > 0.0f; })) e.retrieval_channels.emplace_back("curation");
  if (any([](const Candidate& c) { return c.entry->record.conflict != nullptr; })) {
    e.retrieval_channels.emplace_back("conflict");
  }

  // 14. Decisions.
  e.decisions.reserve(ranked.size());
  std::uint32_t rank = 0;
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    const Candidate& c = *ranked[i];
    RecallDecision d;
    d.record_id = c.entry->record.id;
    d.selected = selected[i];
    if (selected[i]) {
      d.rank = ++rank;
      d.decision = "selected_by_rank";
      d.reasons = {"retained"};
    } else {
      if (i >= query.max_items) d.reasons.emplace_back("max_items_exhausted");
      if (query.token_budget) d.reasons.emplace_back("token_budget_exhausted");
      d.decision = query.token_budget ? "excluded_by_rank_or_budget" : "excluded_by_rank";
    }
    d.kind = c.entry->record.kind;
    d.channels = names(c);
    d.breakdown = c.breakdown;
    d.via_graph = c.via_graph;
    e.decisions.push_back(std::move(d));
  }
  result.explanation = std::move(e);
  return result;
}

}  // namespace talvex::memory
