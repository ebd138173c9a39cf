#pragma once
// The store's in-memory mirror of the records tree: every record decoded
// once, with what recall scoring needs of its text worked out at write time,
// grouped by tenant and namespace in id order.
//
// Entries and areas are immutable once published. A writer builds new
// versions beside the old ones (copying one chunk, its group and the group
// list of an area), so a reader holding a snapshot never sees a change and never waits.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "memory_engine/config.h"
#include "memory_engine/recall_index.h"
#include "memory_engine/record.h"

namespace talvex::memory {

// A MemoryRecord with its rarely-present blocks held out of line, so a
// mirrored record costs little more than its text. Members carry the same
// names as MemoryRecord's, so code written against either reads both.
struct MirrorRecord {
  // What the filters and scores read of nearly every record comes first, so
  // it shares the entry's first cache lines.
  MemoryQualityState quality_state = MemoryQualityState::kActive;
  MemoryHistoricalState historical_state = MemoryHistoricalState::kCurrent;
  MemoryRecordKind kind = MemoryRecordKind::kEpisodic;
  float importance_score = 0.0f;
  std::uint64_t created_at_unix_ms = 0;
  std::uint64_t updated_at_unix_ms = 0;
  std::optional<std::uint64_t> expires_at_unix_ms;
  std::unique_ptr<const EpisodeContext> episode;
  std::unique_ptr<const ConflictAnnotation> conflict;
  MemoryScope scope;
  std::string id;
  std::string content;
  std::optional<std::string> summary;
  std::vector<LineageLink> lineage;
  std::unique_ptr<const ArtifactPointer> artifact;
  std::unique_ptr<const std::string> source_id;
  std::vector<std::pair<std::string, std::string>> metadata;  // in key order
};

// How entries are prepared; fixed for a store's lifetime.
struct MirrorSettings {
  bool full_mode = false;  // curation scoring: the record text includes the source
  // Dimensions of the deterministic embedding computed per record; 0 = none.
  std::uint64_t embedding_dimensions = 0;
  // A custom embedder, asked once for each record's vector.
  std::shared_ptr<const Embedder> embedder;
};

// What scoring reads of a record's texts, worked out once. Held out of line
// and only when something differs from the record itself.
struct EntryTexts {
  // The ASCII-lowered content, summary and source where lowering changes
  // them, and the lowered episode text, one after the other in `lowered`.
  struct Span {
    std::uint32_t begin = 0;
    std::uint32_t size = 0;
    bool present = false;
  };
  std::string lowered;
  Span content, summary, source, episode;
  std::vector<std::string> labels;  // empty: the labels are already lower-case
  // The record text's deterministic embedding: its non-zero elements in
  // index order, its squared norm and that norm's square root.
  std::vector<std::pair<std::uint32_t, float>> embedding;
  float embedding_squared_norm = 0.0f;
  float embedding_norm = 0.0f;
  // The custom embedder's vector of the record text.
  std::optional<std::vector<float>> custom_vector;

  std::string_view view(const Span& s) const { return std::string_view(lowered).substr(s.begin, s.size); }
};

struct MirrorEntry {
  std::unique_ptr<const EntryTexts> texts;  // null: nothing differs and no embedding
  std::uint64_t words = 0;                  // count_words of content plus summary
  std::uint64_t timeline = 0;               // timeline_time
  std::uint32_t slot = 0;                   // its number in its area's recall index
  // An archived record held only by what the writer and the anchors read
  // of it (scope, times, states, key); its texts stay in the store.
  bool cold = false;
  MirrorRecord record;
  std::optional<std::string> idempotency_key;

  std::string_view content_lower() const {
    return texts && texts->content.present ? texts->view(texts->content) : std::string_view(record.content);
  }
  std::string_view summary_lower() const {
    if (texts && texts->summary.present) return texts->view(texts->summary);
    return record.summary ? std::string_view(*record.summary) : std::string_view();
  }
  std::string_view source_lower() const {
    return texts && texts->source.present ? texts->view(texts->source) : std::string_view(record.scope.source);
  }
  const std::vector<std::string>& labels_lower() const {
    return texts && !texts->labels.empty() ? texts->labels : record.scope.labels;
  }
  std::string_view episode_text() const { return texts ? texts->view(texts->episode) : std::string_view(); }
};

using EntryPtr = std::shared_ptr<const MirrorEntry>;

// The lowered text the record is matched and embedded by: content, summary
// and, in full mode, the source, joined by spaces.
std::string record_text(const MirrorEntry& entry, bool full_mode);

// `previous`, the entry the new one replaces, lends its custom vector when
// the record text is unchanged.
EntryPtr make_mirror_entry(StoredRecord stored, const MirrorSettings& settings, std::uint32_t slot,
                           const MirrorEntry* previous = nullptr);
// Archived records are most of a long-used store and no default recall
// returns them: they are kept out of the mirror's texts and the index.
inline bool is_cold(MemoryQualityState q) { return q == MemoryQualityState::kArchived; }
// The cold entry of an archived record: no texts, no slot.
EntryPtr make_cold_entry(ArchivedOutline outline);
inline EntryPtr make_cold_entry(const StoredRecord& stored) { return make_cold_entry(archived_outline(stored)); }
MemoryRecord to_memory_record(const MirrorRecord& record);
StoredRecord to_stored_record(const MirrorEntry& entry);

// Tenant and namespace.
using AreaKey = std::pair<std::string, std::string>;

// The records of one area in ascending id order, in chunks of a bounded
// size, the chunks in groups of a bounded size: a change copies one chunk,
// one group and the list of groups, which stays short as the area grows.
class Area {
 public:
  std::size_t size() const { return count_; }
  // The entry of that id, or null.
  const MirrorEntry* find(std::string_view id) const;
  // Calls visit(const MirrorEntry&) for every entry in id order.
  template <typename Visit>
  void for_each(Visit&& visit) const {
    for (const auto& group : groups_) {
      for (const auto& chunk : *group) {
        for (const auto& entry : *chunk) visit(*entry);
      }
    }
  }
  // A copy with the entry put in (replacing one of its id) or removed.
  static std::shared_ptr<const Area> with(const std::shared_ptr<const Area>& area, const EntryPtr& entry);
  static std::shared_ptr<const Area> without(const std::shared_ptr<const Area>& area, std::string_view id);
  // Built at once from entries already in id order.
  static std::shared_ptr<const Area> from_sorted(std::vector<EntryPtr> entries);

 private:
  using Chunk = std::vector<EntryPtr>;
  using Group = std::vector<std::shared_ptr<const Chunk>>;
  struct Place {
    std::size_t group;
    std::size_t chunk;
  };
  // Where an id belongs: the first group, and in it the first chunk, whose
  // last id is not below it, else the last. Precondition: not empty.
  Place place_of(std::string_view id) const;
  std::vector<std::shared_ptr<const Group>> groups_;  // none empty
  std::size_t count_ = 0;
};

// One published state of the mirror.
struct MirrorSnapshot {
  std::map<AreaKey, std::shared_ptr<const Area>> areas;
  std::map<AreaKey, std::shared_ptr<const RecallIndex>> indexes;  // one per area
  std::map<AreaKey, std::shared_ptr<const Area>> cold;  // the archived records, by area
  // Stored values that did not decode, by id, with their error: any scan
  // fails with the first of them, as a scan of the tree would.
  std::shared_ptr<const std::map<std::string, MemoryStoreError>> broken;
  std::size_t count = 0;  // live and cold

  const Area* area(std::string_view tenant, std::string_view namespace_) const;
  const Area* cold_area(std::string_view tenant, std::string_view namespace_) const;
  const RecallIndex* index(std::string_view tenant, std::string_view namespace_) const;
};

}  // namespace talvex::memory
