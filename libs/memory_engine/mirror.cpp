#include "memory_engine/mirror.h"

#include <algorithm>
#include <cmath>

#include "memory_engine/embedding.h"
#include "memory_engine/ranking.h"
#include "memory_engine/recall.h"
#include "memory_engine/scoring.h"

namespace talvex::memory {
namespace {

// A chunk splits in two above this many entries.
constexpr std::size_t kMaxChunk = 512;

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

const MirrorEntry* Area::find(std::string_view id) const {
  if (chunks_.empty()) return nullptr;
  const Chunk& chunk = *chunks_[chunk_of(id)];
  const auto it = std::lower_bound(chunk.begin(), chunk.end(), id,
                                   [](const EntryPtr& e, std::string_view key) { return e->record.id < key; });
  return it != chunk.end() && (*it)->record.id == id ? it->get() : nullptr;
}

// The chunk an id belongs in: the first whose last id is not below it, else
// the last chunk.
std::size_t Area::chunk_of(std::string_view id) const {
  const auto it = std::lower_bound(chunks_.begin(), chunks_.end(), id,
                                   [](const std::shared_ptr<const Chunk>& c, std::string_view key) {
                                     return c->back()->record.id < key;
                                   });
  return it == chunks_.end() ? chunks_.size() - 1 : static_cast<std::size_t>(it - chunks_.begin());
}

std::shared_ptr<const Area> Area::with(const std::shared_ptr<const Area>& area, const EntryPtr& entry) {
  auto next = std::make_shared<Area>();
  if (!area || area->chunks_.empty()) {
    next->chunks_.push_back(std::make_shared<const Chunk>(Chunk{entry}));
    next->count_ = 1;
    return next;
  }
  next->chunks_ = area->chunks_;
  next->count_ = area->count_;
  const std::string_view id = entry->record.id;
  const std::size_t at = area->chunk_of(id);
  Chunk chunk = *area->chunks_[at];
  const auto it = std::lower_bound(chunk.begin(), chunk.end(), id,
                                   [](const EntryPtr& e, std::string_view key) { return e->record.id < key; });
  if (it != chunk.end() && (*it)->record.id == id) {
    *it = entry;
  } else {
    chunk.insert(it, entry);
    ++next->count_;
  }
  if (chunk.size() > kMaxChunk) {
    const auto half = chunk.begin() + static_cast<std::ptrdiff_t>(chunk.size() / 2);
    auto tail = std::make_shared<const Chunk>(half, chunk.end());
    chunk.erase(half, chunk.end());
    next->chunks_[at] = std::make_shared<const Chunk>(std::move(chunk));
    next->chunks_.insert(next->chunks_.begin() + static_cast<std::ptrdiff_t>(at) + 1, std::move(tail));
  } else {
    next->chunks_[at] = std::make_shared<const Chunk>(std::move(chunk));
  }
  return next;
}

std::shared_ptr<const Area> Area::without(const std::shared_ptr<const Area>& area, std::string_view id) {
  if (!area || !area->find(id)) return area;
  auto next = std::make_shared<Area>();
  next->chunks_ = area->chunks_;
  next->count_ = area->count_ - 1;
  const std::size_t at = area->chunk_of(id);
  Chunk chunk = *area->chunks_[at];
  std::erase_if(chunk, [&](const EntryPtr& e) { return e->record.id == id; });
  if (chunk.empty()) {
    next->chunks_.erase(next->chunks_.begin() + static_cast<std::ptrdiff_t>(at));
  } else {
    next->chunks_[at] = std::make_shared<const Chunk>(std::move(chunk));
  }
  return next;
}

std::shared_ptr<const Area> Area::from_sorted(std::vector<EntryPtr> entries) {
  auto area = std::make_shared<Area>();
  area->count_ = entries.size();
  constexpr std::size_t kFill = kMaxChunk / 2;
  for (std::size_t i = 0; i < entries.size(); i += kFill) {
    const auto begin = entries.begin() + static_cast<std::ptrdiff_t>(i);
    const auto end = entries.begin() + static_cast<std::ptrdiff_t>(std::min(entries.size(), i + kFill));
    area->chunks_.push_back(std::make_shared<const Chunk>(std::make_move_iterator(begin), std::make_move_iterator(end)));
  }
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
