#include "memory_engine/store.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "common/file_io.h"
#include "common/unicode.h"
#include "memory_engine/ranking.h"
#include "memory_engine/validate.h"

namespace talvex::memory {
namespace {

constexpr std::uint64_t kDayMs = 86'400'000;
constexpr char kKeySeparator = '\x1f';

// Where the first byte that starts no valid UTF-8 sequence lies.
std::string utf8_error(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t len = 1;
    while (len <= 4 && i + len <= bytes.size() && !unicode::is_valid_utf8(bytes.substr(i, len))) ++len;
    if (len > 4 || i + len > bytes.size()) break;
    i += len;
  }
  return "invalid utf-8 sequence from index " + std::to_string(i);
}

bool live_quality(MemoryQualityState q) {
  return q == MemoryQualityState::kDraft || q == MemoryQualityState::kActive || q == MemoryQualityState::kVerified;
}

}  // namespace

WallClock system_wall_clock() {
  return [] { return std::chrono::system_clock::now(); };
}

Result<std::uint64_t, MemoryStoreError> now_unix_ms(const WallClock& clock) {
  const auto since_epoch = clock().time_since_epoch();
  if (since_epoch.count() < 0) {
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(-since_epoch).count();
    return fail_with(store_errors::system_clock("clock reads " + std::to_string(before) +
                                                " ms before the UNIX epoch"));
  }
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

bool scope_matches(const MemoryScope& record_scope, const MemoryScope& query_scope) {
  if (record_scope.tenant_id != query_scope.tenant_id || record_scope.namespace_ != query_scope.namespace_ ||
      record_scope.actor_id != query_scope.actor_id) {
    return false;
  }
  if (query_scope.conversation_id && record_scope.conversation_id != query_scope.conversation_id) return false;
  if (query_scope.session_id && record_scope.session_id != query_scope.session_id) return false;
  return true;
}

std::string idempotency_key_text(const MemoryScope& scope, std::string_view key) {
  std::string text;
  text.reserve(scope.tenant_id.size() + scope.namespace_.size() + scope.actor_id.size() + key.size() + 64);
  text += scope.tenant_id;
  text += kKeySeparator;
  text += scope.namespace_;
  text += kKeySeparator;
  text += scope.actor_id;
  text += kKeySeparator;
  text += scope.conversation_id.value_or("");
  text += kKeySeparator;
  text += scope.session_id.value_or("");
  text += kKeySeparator;
  text += key;
  return text;
}

namespace {

Result<void, MemoryStoreError> put_encoded(KvStore::WriteTxn& txn, KvStore::Tree records, const StoredRecord& stored) {
  TALVEX_TRY_ASSIGN(auto encoded, encode_stored_record(stored));
  auto put = txn.put(records, stored.record.id, encoded);
  if (!put.ok()) return fail_with(store_errors::write_record(put.error()));
  return {};
}

// Turns a live record into an archived one; false when it already was.
bool archive_in_place(StoredRecord& stored, std::uint64_t now_ms) {
  if (stored.record.quality_state == MemoryQualityState::kArchived) return false;
  stored.record.historical_state = MemoryHistoricalState::kHistorical;
  stored.record.quality_state = MemoryQualityState::kArchived;
  stored.record.updated_at_unix_ms = now_ms;
  return true;
}

// Runs one write transaction whose body reports a store error.
// A failing commit is reported through `commit_error`.
Result<void, MemoryStoreError> write_txn(KvStore& db,
                                         const std::function<Result<void, MemoryStoreError>(KvStore::WriteTxn&)>& body,
                                         MemoryStoreError (*commit_error)(std::string_view)) {
  std::optional<MemoryStoreError> error;
  auto done = db.write([&](KvStore::WriteTxn& txn) -> Status {
    error.reset();
    auto result = body(txn);
    if (result.ok()) return {};
    error = std::move(result).error();
    return fail(error->detail);
  });
  if (done.ok()) return {};
  if (error) return fail_with(std::move(*error));
  return fail_with(commit_error(done.error()));
}

}  // namespace

Result<void, MemoryStoreError> put_stored_record(KvStore& db, KvStore::Tree records, const StoredRecord& stored) {
  return write_txn(db, [&](KvStore::WriteTxn& txn) { return put_encoded(txn, records, stored); },
                   store_errors::write_record);
}

Result<bool, MemoryStoreError> archive_stored_record(KvStore& db, KvStore::Tree records, StoredRecord& stored,
                                                     std::uint64_t now_ms) {
  if (!archive_in_place(stored, now_ms)) return false;
  auto put = put_stored_record(db, records, stored);
  if (!put.ok()) return fail_with(std::move(put).error());
  return true;
}


// ---------------------------------------------------------------- the writer's indexes

namespace {

// A time and the entry it belongs to, ordered by time and then id.
struct TimeKey {
  std::uint64_t time;
  const MirrorEntry* entry;
  bool operator<(const TimeKey& o) const {
    if (time != o.time) return time < o.time;
    return entry->record.id < o.entry->record.id;
  }
};

// The eviction order: oldest update, then the less important (IEEE total
// order), then the smaller id.
struct EvictionKey {
  std::uint64_t updated;
  std::uint32_t importance;
  const MirrorEntry* entry;
  bool operator<(const EvictionKey& o) const {
    if (updated != o.updated) return updated < o.updated;
    if (importance != o.importance) return importance < o.importance;
    return entry->record.id < o.entry->record.id;
  }
};

struct AreaIndex {
  std::set<TimeKey> by_created;       // records the retention may delete
  std::set<TimeKey> by_expiry;        // of those, the ones with an expiry
  std::set<TimeKey> live_by_created;  // records the age may archive
  std::set<EvictionKey> eviction;     // records the size limit counts
};

}  // namespace

// State only upserts touch, under the upsert mutex. The indexes point into
// entries of `current`, the latest snapshot, which keeps them alive.
struct MemoryStore::Writer {
  const MemoryEngineConfig& engine;
  std::map<AreaKey, AreaIndex> areas;
  std::shared_ptr<const MirrorSnapshot> current;

  // One change to the indexes, so a failed upsert can take its changes back.
  struct Step {
    bool added;
    const MirrorEntry* entry;
  };
  std::vector<Step> undo;

  // The recall index's own state per area, and the generation its drafts
  // are changed in.
  std::map<AreaKey, RecallIndexWriter> index_writers;
  persistent::Generation generation = 1;
  bool full_mode;
  std::size_t embedding_dimensions;

  Writer(const MemoryEngineConfig& e, bool full, std::size_t dimensions)
      : engine(e), full_mode(full), embedding_dimensions(dimensions) {}

  RecallIndexWriter& index_writer(const AreaKey& key) {
    return index_writers.try_emplace(key, full_mode, embedding_dimensions).first->second;
  }

  bool exempt(const MirrorRecord& r) const {
    return engine.exempt_pinned_records && r.scope.trust_level == MemoryTrustLevel::kPinned;
  }
  AreaIndex& area_of(const MirrorRecord& r) { return areas[AreaKey{r.scope.tenant_id, r.scope.namespace_}]; }

  void index(const MirrorEntry* e, bool add) {
    const MirrorRecord& r = e->record;
    if (exempt(r) || r.quality_state == MemoryQualityState::kDeleted) return;
    AreaIndex& a = area_of(r);
    const TimeKey created{r.created_at_unix_ms, e};
    const auto apply = [add](auto& set, const auto& key) {
      if (add) {
        set.insert(key);
      } else {
        set.erase(key);
      }
    };
    if (engine.retention_days != 0) apply(a.by_created, created);
    if (r.expires_at_unix_ms) apply(a.by_expiry, TimeKey{*r.expires_at_unix_ms, e});
    if (live_quality(r.quality_state)) {
      if (engine.archive_after_days != 0) apply(a.live_by_created, created);
      if (engine.max_records_per_namespace != 0) {
        apply(a.eviction, EvictionKey{r.updated_at_unix_ms, total_order_key(r.importance_score), e});
      }
    }
  }
  void add(const MirrorEntry* e) {
    index(e, true);
    undo.push_back({true, e});
  }
  void remove(const MirrorEntry* e) {
    index(e, false);
    undo.push_back({false, e});
  }
  void roll_back() {
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) index(it->entry, !it->added);
    undo.clear();
  }

  // The stored entry of an id in the latest state, in any area, live or
  // cold.
  const MirrorEntry* find(std::string_view id) const {
    for (const auto* tier : {&current->areas, &current->cold}) {
      for (const auto& [key, area] : *tier) {
        if (const MirrorEntry* e = area->find(id)) return e;
      }
    }
    return nullptr;
  }
};

namespace {

const MemoryStoreError* broken_entry(const MirrorSnapshot& snapshot, std::string_view id) {
  const auto it = snapshot.broken->find(std::string(id));
  return it == snapshot.broken->end() ? nullptr : &it->second;
}

// The snapshot with the entry put into its area (replacing one of its id) or
// the id taken out of an area.
void snapshot_put(MirrorSnapshot& s, const EntryPtr& entry) {
  const AreaKey key{entry->record.scope.tenant_id, entry->record.scope.namespace_};
  auto& area = (entry->cold ? s.cold : s.areas)[key];
  const std::size_t before = area ? area->size() : 0;
  area = Area::with(area, entry);
  s.count += area->size() - before;
}

void snapshot_remove(MirrorSnapshot& s, const MirrorEntry& entry) {
  const MirrorRecord& record = entry.record;
  auto& tier = entry.cold ? s.cold : s.areas;
  const auto it = tier.find(AreaKey{record.scope.tenant_id, record.scope.namespace_});
  if (it == tier.end()) return;
  const std::size_t before = it->second->size();
  it->second = Area::without(it->second, record.id);
  s.count -= before - it->second->size();
  if (it->second->size() == 0) tier.erase(it);
}

// The recall indexes an upsert changes: each area's copied once, changed in
// the writer's generation, and put into the snapshot together.
class IndexDrafts {
 public:
  IndexDrafts(MirrorSnapshot& snapshot, MemoryStore::Writer& writer) : snapshot_(snapshot), writer_(writer) {}

  void add(const MirrorEntry& e) { writer_.index_writer(key(e)).add(draft(e), e, writer_.generation); }
  void remove(const MirrorEntry& e) { writer_.index_writer(key(e)).remove(draft(e), e, writer_.generation); }
  void replace(const MirrorEntry& old, const MirrorEntry& e) {
    writer_.index_writer(key(e)).replace(draft(e), old, e, writer_.generation);
  }
  void publish() {
    for (auto& [key, index] : drafts_) {
      if (snapshot_.areas.contains(key)) {
        snapshot_.indexes[key] = std::make_shared<const RecallIndex>(std::move(index));
      } else {
        snapshot_.indexes.erase(key);
      }
    }
    ++writer_.generation;
  }

 private:
  static AreaKey key(const MirrorEntry& e) { return {e.record.scope.tenant_id, e.record.scope.namespace_}; }
  RecallIndex& draft(const MirrorEntry& e) {
    const AreaKey k = key(e);
    auto it = drafts_.find(k);
    if (it == drafts_.end()) {
      const auto published = snapshot_.indexes.find(k);
      it = drafts_.emplace(k, published == snapshot_.indexes.end() ? RecallIndex{} : *published->second).first;
    }
    return it->second;
  }

  MirrorSnapshot& snapshot_;
  MemoryStore::Writer& writer_;
  std::map<AreaKey, RecallIndex> drafts_;
};

}  // namespace

MemoryStore::MemoryStore(MemoryStoreConfig config, WallClock clock, std::unique_ptr<KvStore> db,
                         KvStore::Tree records, KvStore::Tree idempotency)
    : config_(std::move(config)),
      clock_(std::move(clock)),
      db_(std::move(db)),
      records_(records),
      idempotency_(idempotency) {
  const MemoryEngineConfig& engine = config_.engine;
  mirror_settings_.full_mode = engine.curation_scoring;
  if (const auto* local = std::get_if<EmbeddingProvider::DeterministicLocal>(&config_.embedding.value)) {
    mirror_settings_.embedding_dimensions = local->dimensions;
  } else if (config_.embedding.kind() == EmbeddingProvider::Kind::kDisabled && engine.deterministic_embedding_fallback) {
    mirror_settings_.embedding_dimensions = std::max<std::uint64_t>(engine.embedding_dimensions, 1);
  } else if (const auto* custom = std::get_if<EmbeddingProvider::Custom>(&config_.embedding.value)) {
    mirror_settings_.embedder = custom->embedder;
  }
  writer_ = std::make_unique<Writer>(config_.engine, engine.curation_scoring,
                                     static_cast<std::size_t>(mirror_settings_.embedding_dimensions));
}

MemoryStore::~MemoryStore() = default;

Result<std::shared_ptr<MemoryStore>, MemoryStoreError> MemoryStore::open(MemoryStoreConfig config, WallClock clock) {
  auto store = open_unloaded(std::move(config), std::move(clock));
  if (!store.ok()) return store;
  auto loaded = (*store)->load();
  if (!loaded.ok()) return fail_with(std::move(loaded).error());
  return store;
}

Result<std::shared_ptr<MemoryStore>, MemoryStoreError> MemoryStore::open_unloaded(MemoryStoreConfig config,
                                                                                  WallClock clock) {
  std::error_code ec;
  create_private_directories(config.path, ec);
  if (ec) return fail_with(store_errors::create_store_folder(config.path, ec.message()));
  auto db = KvStore::open(config.path);
  if (!db.ok()) return fail_with(store_errors::open_database(config.path, db.error()));
  auto records = (*db)->tree("records");
  if (!records.ok()) return fail_with(store_errors::open_records_tree(records.error()));
  auto idempotency = (*db)->tree("idempotency");
  if (!idempotency.ok()) return fail_with(store_errors::open_idempotency_tree(idempotency.error()));
  return std::make_shared<MemoryStore>(std::move(config), std::move(clock), std::move(db).value(), *records,
                                       *idempotency);
}

Result<void, MemoryStoreError> MemoryStore::load() {
  std::call_once(load_once_, [this] {
    auto loaded = load_mirror();
    if (!loaded.ok()) load_error_ = std::move(loaded).error();
  });
  if (load_error_) return fail_with(MemoryStoreError(*load_error_));
  return {};
}

Result<void, MemoryStoreError> MemoryStore::load_mirror() {
  std::map<AreaKey, std::vector<EntryPtr>> areas;
  std::map<AreaKey, std::vector<EntryPtr>> cold;
  auto broken = std::make_shared<std::map<std::string, MemoryStoreError>>();
  auto scanned = db_->scan(records_, [&](std::string_view key, std::string_view value) {
    // Archived records are most of a long-used store: their outline is read
    // without decoding their texts. The full reader takes the rest.
    if (auto outline = read_archived_outline(value)) {
      AreaKey area{outline->scope.tenant_id, outline->scope.namespace_};
      cold[std::move(area)].push_back(make_cold_entry(std::move(*outline)));
      return true;
    }
    auto stored = decode_stored_record(value);
    if (!stored.ok()) {
      // Kept out of the mirror; scans report it as a scan of the tree would.
      broken->emplace(std::string(key), std::move(stored).error());
      return true;
    }
    const AreaKey area{stored->record.scope.tenant_id, stored->record.scope.namespace_};
    if (is_cold(stored->record.quality_state)) {
      cold[area].push_back(make_cold_entry(*stored));
      return true;
    }
    const std::uint32_t slot = writer_->index_writer(area).reserve_slot();
    areas[area].push_back(make_mirror_entry(std::move(stored).value(), mirror_settings_, slot));
    return true;
  });
  if (!scanned.ok()) return fail_with(store_errors::iterate_records(scanned.error()));
  // Every record is read now; the pages the scan mapped are not needed.
  db_->release_pages();
  auto snapshot = std::make_shared<MirrorSnapshot>();
  snapshot->broken = std::move(broken);
  for (auto& [key, entries] : areas) {
    snapshot->count += entries.size();
    RecallIndex index;
    std::vector<const MirrorEntry*> added;
    added.reserve(entries.size());
    for (const EntryPtr& e : entries) added.push_back(e.get());
    writer_->index_writer(key).add_all(index, added, writer_->generation);
    snapshot->indexes.emplace(key, std::make_shared<const RecallIndex>(std::move(index)));
    snapshot->areas.emplace(key, Area::from_sorted(std::move(entries)));
  }
  for (auto& [key, entries] : cold) {
    snapshot->count += entries.size();
    snapshot->cold.emplace(key, Area::from_sorted(std::move(entries)));
  }
  ++writer_->generation;
  writer_->current = snapshot;
  for (const auto* tier : {&snapshot->areas, &snapshot->cold}) {
    for (const auto& [key, area] : *tier) area->for_each([&](const MirrorEntry& e) { writer_->index(&e, true); });
  }
  publish(std::move(snapshot));
  return {};
}

void MemoryStore::publish(std::shared_ptr<const MirrorSnapshot> next) {
  {
    std::lock_guard lock(snapshot_mutex_);
    snapshot_.swap(next);
  }
  // The state it replaced is freed here, out of the lock readers take.
}

std::shared_ptr<const MirrorSnapshot> MemoryStore::snapshot() const {
  std::lock_guard lock(snapshot_mutex_);
  return snapshot_;
}

Result<std::optional<StoredRecord>, MemoryStoreError> MemoryStore::get_record(std::string_view id) {
  if (auto loaded = load(); !loaded.ok()) return fail_with(std::move(loaded).error());
  if (id.empty() || id.size() > db_->max_key_size()) {
    // The key-value store words the fault.
    auto value = db_->get(records_, id);
    if (!value.ok()) return fail_with(store_errors::read_record(value.error()));
    return std::optional<StoredRecord>{};
  }
  const auto snapshot = this->snapshot();
  if (const MemoryStoreError* error = broken_entry(*snapshot, id)) return fail_with(MemoryStoreError(*error));
  for (const auto& [key, area] : snapshot->areas) {
    if (const MirrorEntry* e = area->find(id)) return std::optional<StoredRecord>(to_stored_record(*e));
  }
  for (const auto& [key, area] : snapshot->cold) {
    if (!area->find(id)) continue;
    // An upsert since the snapshot may have changed or removed it: the
    // tree answers with that later state.
    auto value = db_->get(records_, id);
    if (!value.ok()) return fail_with(store_errors::read_record(value.error()));
    if (!*value) return std::optional<StoredRecord>{};
    TALVEX_TRY_ASSIGN(auto stored, decode_stored_record(**value));
    return std::optional<StoredRecord>(std::move(stored));
  }
  return std::optional<StoredRecord>{};
}

Result<StoredRecord, MemoryStoreError> MemoryStore::read_stored(const KvStore::ReadTxn& txn,
                                                                std::string_view id) const {
  auto value = txn.get(records_, id);
  if (!value.ok()) return fail_with(store_errors::iterate_records(value.error()));
  // The writer's lock is held: the tree and the mirror agree.
  if (!*value) return fail_with(store_errors::read_record("record '" + std::string(id) + "' is missing"));
  return decode_stored_record(**value);
}

Result<std::vector<EntryPtr>, MemoryStoreError> MemoryStore::read_cold_locked(const MirrorSnapshot& snapshot,
                                                                             const AreaKey& key) {
  std::vector<EntryPtr> out;
  const Area* area = snapshot.cold_area(key.first, key.second);
  if (!area) return out;
  const RecallIndex* index = snapshot.index(key.first, key.second);
  std::uint32_t slot = index ? index->slot_end() : 0;
  out.reserve(area->size());
  std::optional<MemoryStoreError> error;
  auto read = db_->read([&](const KvStore::ReadTxn& txn) -> Status {
    area->for_each([&](const MirrorEntry& cold) {
      if (error) return;
      auto stored = read_stored(txn, cold.record.id);
      if (!stored.ok()) {
        error = std::move(stored).error();
        return;
      }
      out.push_back(make_mirror_entry(std::move(stored).value(), mirror_settings_, slot++));
    });
    return {};
  });
  db_->release_pages();
  if (error) return fail_with(std::move(*error));
  if (!read.ok()) return fail_with(store_errors::iterate_records(read.error()));
  return out;
}

Result<MemoryStore::ColdRecords, MemoryStoreError> MemoryStore::read_cold(std::string_view tenant,
                                                                           std::string_view namespace_) {
  if (auto loaded = load(); !loaded.ok()) return fail_with(std::move(loaded).error());
  std::lock_guard lock(upsert_mutex_);
  ColdRecords out;
  out.snapshot = snapshot();
  auto entries = read_cold_locked(*out.snapshot, AreaKey{std::string(tenant), std::string(namespace_)});
  if (!entries.ok()) return fail_with(std::move(entries).error());
  out.entries = std::move(entries).value();
  return out;
}

Result<std::vector<StoredRecord>, MemoryStoreError> MemoryStore::scan_records() {
  if (auto loaded = load(); !loaded.ok()) return fail_with(std::move(loaded).error());
  auto snapshot = this->snapshot();
  // Archived records come from the tree; the writer's lock keeps it in the
  // snapshot's state meanwhile.
  std::unique_lock<std::mutex> lock;
  if (!snapshot->cold.empty()) {
    lock = std::unique_lock(upsert_mutex_);
    snapshot = this->snapshot();
  }
  if (!snapshot->broken->empty()) return fail_with(MemoryStoreError(snapshot->broken->begin()->second));
  std::vector<const MirrorEntry*> entries;
  entries.reserve(snapshot->count);
  for (const auto& [key, area] : snapshot->areas) area->for_each([&](const MirrorEntry& e) { entries.push_back(&e); });
  std::vector<EntryPtr> cold;
  for (const auto& [key, area] : snapshot->cold) {
    TALVEX_TRY_ASSIGN(auto read, read_cold_locked(*snapshot, key));
    for (EntryPtr& e : read) {
      entries.push_back(e.get());
      cold.push_back(std::move(e));
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const MirrorEntry* a, const MirrorEntry* b) { return a->record.id < b->record.id; });
  std::vector<StoredRecord> out;
  out.reserve(entries.size());
  for (const MirrorEntry* e : entries) out.push_back(to_stored_record(*e));
  return out;
}

Result<std::vector<MemoryRecord>, MemoryStoreError> MemoryStore::scan_memory_records() {
  TALVEX_TRY_ASSIGN(auto all, scan_records());
  std::vector<MemoryRecord> out;
  out.reserve(all.size());
  for (StoredRecord& s : all) out.push_back(std::move(s.record));
  return out;
}

Result<void, MemoryStoreError> MemoryStore::flush() {
  auto flushed = db_->flush();
  if (!flushed.ok()) return fail_with(store_errors::flush(flushed.error()));
  return {};
}

namespace {

// What one upsert changes, worked out inside its transaction and applied to
// the mirror once the transaction has committed.
struct UpsertPlan {
  std::optional<UpsertReceipt> replay;
  bool already_stored = false;
  const MirrorEntry* previous = nullptr;
  std::vector<const MirrorEntry*> removed;  // deleted by age, in order
  std::vector<std::pair<const MirrorEntry*, EntryPtr>> archived;  // old entry, archived entry
  std::optional<MemoryStoreError> late_error;  // reported after committing what was written
};

Result<void, MemoryStoreError> remove_mapping(KvStore::WriteTxn& txn, KvStore::Tree idempotency,
                                              const MemoryScope& scope, const std::optional<std::string>& key) {
  if (!key) return {};
  auto removed = txn.remove(idempotency, idempotency_key_text(scope, *key));
  if (!removed.ok()) return fail_with(store_errors::remove_idempotency(removed.error()));
  return {};
}

}  // namespace

Result<UpsertReceipt, MemoryStoreError> MemoryStore::upsert(UpsertRequest request) {
  if (auto loaded = load(); !loaded.ok()) return fail_with(std::move(loaded).error());
  std::lock_guard lock(upsert_mutex_);
  const MemoryEngineConfig& engine = config_.engine;
  const MemoryRecord& record = request.record;
  auto valid = validate_upsert(record, request.idempotency_key, engine);
  if (!valid.ok()) return fail_with(std::move(valid).error());

  const std::optional<std::string> key_text =
      request.idempotency_key ? std::optional<std::string>(idempotency_key_text(record.scope, *request.idempotency_key))
                              : std::nullopt;
  Writer& w = *writer_;
  // A live record keeps its slot when it stays live in its area; a cold
  // one has none.
  const AreaKey area_key{record.scope.tenant_id, record.scope.namespace_};
  const MirrorEntry* stored_before = w.find(record.id);
  const bool cold = is_cold(record.quality_state);
  const bool same_area = stored_before && !stored_before->cold && !cold &&
                         stored_before->record.scope.tenant_id == area_key.first &&
                         stored_before->record.scope.namespace_ == area_key.second;
  const bool reserved = !cold && !same_area;
  const std::uint32_t slot = same_area ? stored_before->slot : reserved ? w.index_writer(area_key).reserve_slot() : 0;
  const EntryPtr entry = cold ? make_cold_entry(StoredRecord{record, request.idempotency_key})
                              : make_mirror_entry(StoredRecord{record, request.idempotency_key}, mirror_settings_,
                                                  slot, stored_before);
  UpsertPlan plan;

  const auto body = [&](KvStore::WriteTxn& txn) -> Result<void, MemoryStoreError> {
    w.roll_back();
    plan = UpsertPlan{};
    if (key_text) {
      auto mapped = txn.get(idempotency_, *key_text);
      if (!mapped.ok()) return fail_with(store_errors::read_idempotency(mapped.error()));
      if (mapped->has_value()) {
        const std::string mapped_id(**mapped);
        if (!unicode::is_valid_utf8(mapped_id)) {
          return fail_with(store_errors::idempotency_not_utf8(utf8_error(mapped_id)));
        }
        if (mapped_id != record.id) return fail_with(store_errors::idempotency_conflict(mapped_id));
        if (const MemoryStoreError* error = broken_entry(*w.current, mapped_id)) return fail_with(MemoryStoreError(*error));
        // A replay: the first write stands.
        if (w.find(mapped_id)) {
          plan.replay = UpsertReceipt{mapped_id, true};
          return {};
        }
        auto cleared = txn.remove(idempotency_, *key_text);
        if (!cleared.ok()) return fail_with(store_errors::clear_stale_idempotency(cleared.error()));
      }
    }

    // Reads the tree only so an id it cannot hold fails as a read would.
    if (auto probe = txn.get(records_, record.id); !probe.ok()) {
      return fail_with(store_errors::read_record(probe.error()));
    }
    if (const MemoryStoreError* error = broken_entry(*w.current, record.id)) return fail_with(MemoryStoreError(*error));
    plan.previous = w.find(record.id);
    plan.already_stored = plan.previous != nullptr;
    if (plan.previous && plan.previous->idempotency_key != request.idempotency_key) {
      auto unmapped = remove_mapping(txn, idempotency_, plan.previous->record.scope, plan.previous->idempotency_key);
      if (!unmapped.ok()) return unmapped;
    }

    auto written = put_encoded(txn, records_, StoredRecord{record, request.idempotency_key});
    if (!written.ok()) return written;
    if (key_text) {
      auto mapped = txn.put(idempotency_, *key_text, record.id);
      if (!mapped.ok()) return fail_with(store_errors::write_idempotency(mapped.error()));
    }
    if (plan.previous) w.remove(plan.previous);
    w.add(entry.get());

    auto now_read = now_unix_ms(clock_);
    if (!now_read.ok()) {
      // The record and its mapping are written; maintenance needs the clock.
      plan.late_error = std::move(now_read).error();
      return {};
    }
    const std::uint64_t now = *now_read;
    AreaIndex& area = w.area_of(entry->record);

    // Maintenance by age: only the records the indexes show as due.
    std::vector<const MirrorEntry*> due;
    for (auto it = area.by_expiry.begin(); it != area.by_expiry.end() && it->time <= now; ++it) due.push_back(it->entry);
    const std::uint64_t retention = std::uint64_t{engine.retention_days} * kDayMs;
    if (engine.retention_days != 0 && now > retention) {
      for (auto it = area.by_created.begin(); it != area.by_created.end() && it->time < now - retention; ++it) {
        due.push_back(it->entry);
      }
    }
    const std::uint64_t archive_age = std::uint64_t{engine.archive_after_days} * kDayMs;
    if (engine.archive_after_days != 0 && now > archive_age) {
      for (auto it = area.live_by_created.begin();
           it != area.live_by_created.end() && it->time < now - archive_age; ++it) {
        due.push_back(it->entry);
      }
    }
    // In the order of a scan of the area.
    std::sort(due.begin(), due.end(),
              [](const MirrorEntry* a, const MirrorEntry* b) { return a->record.id < b->record.id; });
    due.erase(std::unique(due.begin(), due.end()), due.end());

    const auto archive = [&](const MirrorEntry* old) -> Result<void, MemoryStoreError> {
      StoredRecord stored = to_stored_record(*old);
      if (!archive_in_place(stored, now)) return {};
      auto put = put_encoded(txn, records_, stored);
      if (!put.ok()) return put;
      EntryPtr next = make_cold_entry(stored);
      w.remove(old);
      w.add(next.get());
      plan.archived.emplace_back(old, std::move(next));
      return {};
    };

    for (const MirrorEntry* e : due) {
      const MirrorRecord& r = e->record;
      const std::uint64_t age = now > r.created_at_unix_ms ? now - r.created_at_unix_ms : 0;
      const bool expired = r.expires_at_unix_ms && *r.expires_at_unix_ms <= now;
      const bool too_old = engine.retention_days != 0 && age > retention;
      if (expired || too_old) {
        auto removed = txn.remove(records_, r.id);
        if (!removed.ok()) return fail_with(store_errors::delete_expired(removed.error()));
        auto unmapped = remove_mapping(txn, idempotency_, r.scope, e->idempotency_key);
        if (!unmapped.ok()) return unmapped;
        w.remove(e);
        plan.removed.push_back(e);
        continue;
      }
      if (engine.archive_after_days != 0 && age > archive_age && live_quality(r.quality_state)) {
        auto archived = archive(e);
        if (!archived.ok()) return archived;
      }
    }

    // Size limit: the oldest of the records it counts, past the limit.
    const std::uint64_t limit = engine.max_records_per_namespace;
    if (limit != 0 && area.eviction.size() > limit) {
      std::vector<const MirrorEntry*> evicted;
      const std::size_t excess = area.eviction.size() - static_cast<std::size_t>(limit);
      for (auto it = area.eviction.begin(); evicted.size() < excess; ++it) evicted.push_back(it->entry);
      for (const MirrorEntry* e : evicted) {
        auto archived = archive(e);
        if (!archived.ok()) return archived;
      }
    }
    return {};
  };

  auto committed = write_txn(*db_, body, store_errors::flush);
  if (!committed.ok()) {
    w.roll_back();
    if (reserved) w.index_writer(area_key).release_slot(slot);
    return fail_with(std::move(committed).error());
  }
  w.undo.clear();
  if (plan.replay) {
    if (reserved) w.index_writer(area_key).release_slot(slot);
    return *plan.replay;
  }

  // The transaction is on disk: the mirror follows it.
  auto next = std::make_shared<MirrorSnapshot>(*w.current);
  IndexDrafts drafts(*next, w);
  if (plan.previous) snapshot_remove(*next, *plan.previous);
  snapshot_put(*next, entry);
  if (plan.previous && same_area) {
    drafts.replace(*plan.previous, *entry);
  } else {
    if (plan.previous && !plan.previous->cold) drafts.remove(*plan.previous);
    if (!entry->cold) drafts.add(*entry);
  }
  for (const MirrorEntry* e : plan.removed) {
    snapshot_remove(*next, *e);
    if (!e->cold) drafts.remove(*e);
  }
  for (const auto& [old, archived] : plan.archived) {
    // Archiving takes the record out of the mirror's texts and the index.
    snapshot_remove(*next, *old);
    snapshot_put(*next, archived);
    drafts.remove(*old);
  }
  drafts.publish();
  w.current = next;
  publish(std::move(next));
  if (plan.late_error) return fail_with(std::move(*plan.late_error));
  return UpsertReceipt{record.id, plan.already_stored};
}

}  // namespace talvex::memory
