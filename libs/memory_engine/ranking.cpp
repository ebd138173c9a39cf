#include "memory_engine/ranking.h"

#include <algorithm>
#include <bit>

namespace talvex::memory {
namespace {

std::strong_ordering descending(std::strong_ordering o) { return 0 <=> o; }

std::strong_ordering compare_relevance(const RecallCandidate& a, const RecallCandidate& b) {
  if (auto c = descending(total_order(a.breakdown.total, b.breakdown.total)); c != 0) return c;
  return id_order(a.record.id, b.record.id);
}

std::strong_ordering compare_blank(const RecallCandidate& a, const RecallCandidate& b) {
  if (auto c = descending(timeline_time(a.record) <=> timeline_time(b.record)); c != 0) return c;
  if (auto c = descending(total_order(a.record.importance_score, b.record.importance_score)); c != 0) return c;
  return id_order(a.record.id, b.record.id);
}

std::strong_ordering compare_chronological(const RecallCandidate& a, const RecallCandidate& b) {
  if (auto c = timeline_time(a.record) <=> timeline_time(b.record); c != 0) return c;
  if (auto c = descending(total_order(a.breakdown.total, b.breakdown.total)); c != 0) return c;
  return id_order(a.record.id, b.record.id);
}

std::strong_ordering compare_reverse_chronological(const RecallCandidate& a, const RecallCandidate& b) {
  if (auto c = descending(timeline_time(a.record) <=> timeline_time(b.record)); c != 0) return c;
  if (auto c = descending(total_order(a.breakdown.total, b.breakdown.total)); c != 0) return c;
  return id_order(a.record.id, b.record.id);
}

}  // namespace

std::uint32_t total_order_key(float x) {
  const auto bits = std::bit_cast<std::uint32_t>(x);
  return (bits & 0x80000000u) != 0 ? ~bits : (bits | 0x80000000u);
}

std::uint64_t timeline_time(const MemoryRecord& record) {
  if (record.episode) {
    if (record.episode->last_active_unix_ms) return *record.episode->last_active_unix_ms;
    if (record.episode->started_at_unix_ms) return *record.episode->started_at_unix_ms;
  }
  return record.updated_at_unix_ms;
}

std::strong_ordering total_order(float a, float b) { return total_order_key(a) <=> total_order_key(b); }

std::strong_ordering id_order(std::string_view a, std::string_view b) {
  // string_view compares through char_traits<char>, which orders bytes as
  // unsigned, and a prefix first.
  const int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

void rank_candidate_refs(std::vector<const RecallCandidate*>& candidates, RecallOrdering ordering, bool blank_query) {
  std::strong_ordering (*compare)(const RecallCandidate&, const RecallCandidate&) = compare_reverse_chronological;
  switch (ordering) {
    case RecallOrdering::kRelevance: compare = blank_query ? compare_blank : compare_relevance; break;
    case RecallOrdering::kChronological: compare = compare_chronological; break;
    default: compare = compare_reverse_chronological; break;
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [compare](const RecallCandidate* a, const RecallCandidate* b) { return compare(*a, *b) < 0; });
}

void rank_candidates(std::vector<RecallCandidate>& candidates, RecallOrdering ordering, bool blank_query) {
  // Candidates are large: sort references stably, then move each once.
  std::vector<const RecallCandidate*> order;
  order.reserve(candidates.size());
  for (const auto& c : candidates) order.push_back(&c);
  rank_candidate_refs(order, ordering, blank_query);
  std::vector<RecallCandidate> sorted;
  sorted.reserve(candidates.size());
  for (const RecallCandidate* c : order) sorted.push_back(std::move(const_cast<RecallCandidate&>(*c)));
  candidates = std::move(sorted);
}

bool eviction_order(const StoredRecord& a, const StoredRecord& b) {
  if (auto c = a.record.updated_at_unix_ms <=> b.record.updated_at_unix_ms; c != 0) return c < 0;
  if (auto c = total_order(a.record.importance_score, b.record.importance_score); c != 0) return c < 0;
  return id_order(a.record.id, b.record.id) < 0;
}

}  // namespace talvex::memory
