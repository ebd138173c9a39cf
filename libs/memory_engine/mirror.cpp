#include "memory_engine/mirror.h"

#include <algorithm>
#include <cmath>

#include "memory_engine/embedding.h"
#include "memory_engine/ranking.h"
#include "memory_engine/recall.h"
#include "memory_engine/scoring.h"

namespace talvex::memory {
namespace {

// A chunk splits in two above this many entries, a group above this many
// chunks.
constexpr std::size_t kMaxChunk = 128;
constexpr std::size_t kMaxGroup = 64;

template <typename T>
std::unique_ptr<const T> out_of_line(std::optional<T>&& value) {
  return value ? std::make_unique<const T>(std::move(*value)) : nullptr;
}

template <typename T>
std::optional<T> in_line(const std::unique_ptr<const T>& value) {
  return value ? std::optional<T>(*value) : std::nullopt;
}

}  // namespace

std::string record_text(const MirrorEntry& e, bool full_mode) {
  std::string out(e.content_lower());
  out += ' ';
  out += e.summary_lower();
  if (full_mode) {
    out += ' ';
    out += e.source_lower();
  }
  return out;
}

// The record's states and times.
static void copy_states_and_times(MirrorRecord& m, const MemoryRecord& r) {
  m.quality_state = r.quality_state;
  m.historical_state = r.historical_state;
  m.importance_score = r.importance_score;
  m.created_at_unix_ms = r.created_at_unix_ms;
  m.updated_at_unix_ms = r.updated_at_unix_ms;
  m.expires_at_unix_ms = r.expires_at_unix_ms;
}

EntryPtr make_mirror_entry(StoredRecord stored, const MirrorSettings& settings, std::uint32_t slot,
                           const MirrorEntry* previous) {
  auto entry = std::make_shared<MirrorEntry>();
  entry->slot = slot;
  MemoryRecord& r = stored.record;
  EntryTexts texts;
  const auto add = [&](EntryTexts::Span& span, std::string_view text, bool always) {
    std::string lowered = ascii_lower(text);
    if (!always && lowered == text) return;
    span = {static_cast<std::uint32_t>(texts.lowered.size()), static_cast<std::uint32_t>(lowered.size()), true};
    texts.lowered += lowered;
  };
  add(texts.content, r.content, false);
  if (r.summary) add(texts.summary, *r.summary, false);
  add(texts.source, r.scope.source, false);
  if (r.episode) add(texts.episode, scoring_episode_text(*r.episode), true);
  if (std::any_of(r.scope.labels.begin(), r.scope.labels.end(),
                  [](const std::string& l) { return ascii_lower(l) != l; })) {
    for (const auto& label : r.scope.labels) texts.labels.push_back(ascii_lower(label));
  }
  if (settings.embedding_dimensions != 0) {
    const std::vector<float> v =
        deterministic_embedding(scoring_record_text(r, settings.full_mode), settings.embedding_dimensions);
    // The same sums in the same order as a dense pass; zero elements add
    // nothing to either.
    float squared = 0.0f;
    for (std::size_t i = 0; i < v.size(); ++i) {
      squared += v[i] * v[i];
      if (v[i] != 0.0f) texts.embedding.emplace_back(static_cast<std::uint32_t>(i), v[i]);
    }
    texts.embedding.shrink_to_fit();
    texts.embedding_squared_norm = squared;
    texts.embedding_norm = std::sqrt(squared);
  }
  if (settings.embedder && settings.embedder->dimensions() != 0) {
    std::string text = scoring_record_text(r, settings.full_mode);
    if (previous && previous->texts && previous->texts->custom_vector && record_text(*previous, settings.full_mode) == text) {
      texts.custom_vector = previous->texts->custom_vector;
    } else {
      texts.custom_vector = settings.embedder->embed(text);
    }
  }
  if (!texts.lowered.empty() || texts.episode.present || !texts.labels.empty() || settings.embedding_dimensions != 0 ||
      texts.custom_vector) {
    texts.lowered.shrink_to_fit();
    entry->texts = std::make_unique<const EntryTexts>(std::move(texts));
  }
  entry->words = count_words(r.content) + (r.summary ? count_words(*r.summary) : 0);
  entry->timeline = timeline_time(r);

  MirrorRecord& m = entry->record;
  m.id = std::move(r.id);
  m.scope = std::move(r.scope);
  m.kind = r.kind;
  m.content = std::move(r.content);
  m.summary = std::move(r.summary);
  if (r.source_id) m.source_id = std::make_unique<const std::string>(std::move(*r.source_id));
  m.metadata.reserve(r.metadata.size());
  for (auto& [key, value] : r.metadata) m.metadata.emplace_back(key, std::move(value));
  copy_states_and_times(m, r);
  m.artifact = out_of_line(std::move(r.artifact));
  m.episode = out_of_line(std::move(r.episode));
  m.lineage = std::move(r.lineage);
  m.conflict = out_of_line(std::move(r.conflict));
  entry->idempotency_key = std::move(stored.idempotency_key);
  return entry;
}

EntryPtr make_cold_entry(ArchivedOutline outline) {
  auto entry = std::make_shared<MirrorEntry>();
  entry->cold = true;
  entry->timeline = outline.timeline;
  MirrorRecord& m = entry->record;
  m.id = std::move(outline.id);
  m.scope = std::move(outline.scope);
  m.kind = outline.kind;
  m.quality_state = MemoryQualityState::kArchived;
  m.historical_state = outline.historical_state;
  m.importance_score = outline.importance_score;
  m.created_at_unix_ms = outline.created_at_unix_ms;
  m.updated_at_unix_ms = outline.updated_at_unix_ms;
  m.expires_at_unix_ms = outline.expires_at_unix_ms;
  entry->idempotency_key = std::move(outline.idempotency_key);
  return entry;
}

MemoryRecord to_memory_record(const MirrorRecord& m) {
  MemoryRecord r;
  r.id = m.id;
  r.scope = m.scope;
  r.kind = m.kind;
  r.content = m.content;
  r.summary = m.summary;
  r.source_id = in_line(m.source_id);
  r.metadata = MetadataMap(m.metadata.begin(), m.metadata.end());
  r.quality_state = m.quality_state;
  r.created_at_unix_ms = m.created_at_unix_ms;
  r.updated_at_unix_ms = m.updated_at_unix_ms;
  r.expires_at_unix_ms = m.expires_at_unix_ms;
  r.importance_score = m.importance_score;
  r.artifact = in_line(m.artifact);
  r.episode = in_line(m.episode);
  r.historical_state = m.historical_state;
  r.lineage = m.lineage;
  r.conflict = in_line(m.conflict);
  return r;
}

StoredRecord to_stored_record(const MirrorEntry& entry) {
  return StoredRecord{to_memory_record(entry.record), entry.idempotency_key};
}

namespace {

const std::string& last_id(const std::vector<EntryPtr>& chunk) { return chunk.back()->record.id; }
const std::string& last_id(const std::vector<std::shared_ptr<const std::vector<EntryPtr>>>& group) {
  return last_id(*group.back());
}

// The first element whose last id is not below the id, else the last.
template <typename List>
std::size_t first_not_below(const List& list, std::string_view id) {
  const auto it = std::lower_bound(list.begin(), list.end(), id,
                                   [](const auto& part, std::string_view key) { return last_id(*part) < key; });
  return it == list.end() ? list.size() - 1 : static_cast<std::size_t>(it - list.begin());
}

// Splits the part at `at` of a list in two halves when it grew past `max`.
template <typename List>
void split_if_over(List& list, std::size_t at, std::size_t max) {
  using Part = typename List::value_type::element_type;
  const Part& part = *list[at];
  if (part.size() <= max) return;
  const auto half = part.begin() + static_cast<std::ptrdiff_t>(part.size() / 2);
  auto head = std::make_shared<Part>(part.begin(), half);
  auto tail = std::make_shared<Part>(half, part.end());
  list[at] = std::move(head);
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at) + 1, std::move(tail));
}

}  // namespace

Area::Place Area::place_of(std::string_view id) const {
  const std::size_t g = first_not_below(groups_, id);
  return {g, first_not_below(*groups_[g], id)};
}

const MirrorEntry* Area::find(std::string_view id) const {
  if (groups_.empty()) return nullptr;
  const Place p = place_of(id);
  const Chunk& chunk = *(*groups_[p.group])[p.chunk];
  const auto it = std::lower_bound(chunk.begin(), chunk.end(), id,
                                   [](const EntryPtr& e, std::string_view key) { return e->record.id < key; });
  return it != chunk.end() && (*it)->record.id == id ? it->get() : nullptr;
}

std::shared_ptr<const Area> Area::with(const std::shared_ptr<const Area>& area, const EntryPtr& entry) {
  auto next = std::make_shared<Area>();
  if (!area || area->groups_.empty()) {
    next->groups_.push_back(std::make_shared<const Group>(Group{std::make_shared<const Chunk>(Chunk{entry})}));
    next->count_ = 1;
    return next;
  }
  next->groups_ = area->groups_;
  next->count_ = area->count_;
  const std::string_view id = entry->record.id;
  const Place p = area->place_of(id);
  Group group = *area->groups_[p.group];
  Chunk chunk = *group[p.chunk];
  const auto it = std::lower_bound(chunk.begin(), chunk.end(), id,
                                   [](const EntryPtr& e, std::string_view key) { return e->record.id < key; });
  if (it != chunk.end() && (*it)->record.id == id) {
    *it = entry;
  } else {
    chunk.insert(it, entry);
    ++next->count_;
  }
  group[p.chunk] = std::make_shared<const Chunk>(std::move(chunk));
  split_if_over(group, p.chunk, kMaxChunk);
  next->groups_[p.group] = std::make_shared<const Group>(std::move(group));
  split_if_over(next->groups_, p.group, kMaxGroup);
  return next;
}

std::shared_ptr<const Area> Area::without(const std::shared_ptr<const Area>& area, std::string_view id) {
  if (!area || !area->find(id)) return area;
  auto next = std::make_shared<Area>();
  next->groups_ = area->groups_;
  next->count_ = area->count_ - 1;
  const Place p = area->place_of(id);
  Group group = *area->groups_[p.group];
  Chunk chunk = *group[p.chunk];
  std::erase_if(chunk, [&](const EntryPtr& e) { return e->record.id == id; });
  if (chunk.empty()) {
    group.erase(group.begin() + static_cast<std::ptrdiff_t>(p.chunk));
  } else {
    group[p.chunk] = std::make_shared<const Chunk>(std::move(chunk));
  }
  if (group.empty()) {
    next->groups_.erase(next->groups_.begin() + static_cast<std::ptrdiff_t>(p.group));
  } else {
    next->groups_[p.group] = std::make_shared<const Group>(std::move(group));
  }
  return next;
}

std::shared_ptr<const Area> Area::from_sorted(std::vector<EntryPtr> entries) {
  auto area = std::make_shared<Area>();
  area->count_ = entries.size();
  // Half full, so later writes split seldom.
  constexpr std::size_t kFill = kMaxChunk / 2;
  constexpr std::size_t kGroupFill = kMaxGroup / 2;
  Group group;
  for (std::size_t i = 0; i < entries.size(); i += kFill) {
    const auto begin = entries.begin() + static_cast<std::ptrdiff_t>(i);
    const auto end = entries.begin() + static_cast<std::ptrdiff_t>(std::min(entries.size(), i + kFill));
    group.push_back(std::make_shared<const Chunk>(std::make_move_iterator(begin), std::make_move_iterator(end)));
    if (group.size() == kGroupFill) {
      area->groups_.push_back(std::make_shared<const Group>(std::move(group)));
      group = Group{};
    }
  }
  if (!group.empty()) area->groups_.push_back(std::make_shared<const Group>(std::move(group)));
  return area;
}

const RecallIndex* MirrorSnapshot::index(std::string_view tenant, std::string_view namespace_) const {
  const auto it = indexes.find(AreaKey{std::string(tenant), std::string(namespace_)});
  return it == indexes.end() ? nullptr : it->second.get();
}

const Area* MirrorSnapshot::area(std::string_view tenant, std::string_view namespace_) const {
  const auto it = areas.find(AreaKey{std::string(tenant), std::string(namespace_)});
  return it == areas.end() ? nullptr : it->second.get();
}

const Area* MirrorSnapshot::cold_area(std::string_view tenant, std::string_view namespace_) const {
  const auto it = cold.find(AreaKey{std::string(tenant), std::string(namespace_)});
  return it == cold.end() ? nullptr : it->second.get();
}

}  // namespace talvex::memory
