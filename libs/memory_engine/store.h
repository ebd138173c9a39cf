#pragma once
// The durable record store and its idempotent upsert.
//
// Operations are synchronous and may block on disk; callers on an async
// runtime run them on its blocking pool. The store keeps a decoded mirror of
// its records: reads and recalls take the latest published state of it and
// never wait for an upsert, and upserts run one at a time, each as one
// transaction that is on disk when it returns.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "memory_engine/config.h"
#include "memory_engine/kv_store.h"
#include "memory_engine/mirror.h"
#include "memory_engine/record.h"

namespace talvex::memory {

// The wall clock; injected so tests control time.
using WallClock = std::function<std::chrono::system_clock::time_point()>;
WallClock system_wall_clock();

// Milliseconds since the UNIX epoch (whole milliseconds, rounded down), or
// the backend error "system clock error: ..." before the epoch.
Result<std::uint64_t, MemoryStoreError> now_unix_ms(const WallClock& clock);

// Tenant, namespace and actor equal; conversation and session compared only
// when the query gives them.
bool scope_matches(const MemoryScope& record_scope, const MemoryScope& query_scope);

// The idempotency tree's key: tenant, namespace, actor, conversation,
// session and the caller's key, joined by U+001F.
std::string idempotency_key_text(const MemoryScope& scope, std::string_view key);

// Writes the stored record under its id, replacing any earlier value.
Result<void, MemoryStoreError> put_stored_record(KvStore& db, KvStore::Tree records, const StoredRecord& stored);

// Archives in place unless already Archived (false, nothing written).
Result<bool, MemoryStoreError> archive_stored_record(KvStore& db, KvStore::Tree records, StoredRecord& stored,
                                                     std::uint64_t now_ms);

struct UpsertRequest {
  MemoryRecord record;
  std::optional<std::string> idempotency_key;
};

struct UpsertReceipt {
  std::string record_id;
  bool already_stored = false;  // a record with this id was there, a replay included
};

class MemoryStore {
 public:
  static Result<std::shared_ptr<MemoryStore>, MemoryStoreError> open(MemoryStoreConfig config,
                                                                     WallClock clock = system_wall_clock());
  // Opens the database without reading its records, which grows with them:
  // `load` reads them, and every operation waits for that first.
  static Result<std::shared_ptr<MemoryStore>, MemoryStoreError> open_unloaded(MemoryStoreConfig config,
                                                                              WallClock clock = system_wall_clock());
  ~MemoryStore();

  // Reads the records once; a later call waits for the first and answers
  // its result.
  Result<void, MemoryStoreError> load();

  Result<UpsertReceipt, MemoryStoreError> upsert(UpsertRequest request);
  Result<std::optional<StoredRecord>, MemoryStoreError> get_record(std::string_view id);
  // Every stored record in ascending id order.
  Result<std::vector<StoredRecord>, MemoryStoreError> scan_records();
  // The same scan without the idempotency keys.
  Result<std::vector<MemoryRecord>, MemoryStoreError> scan_memory_records();
  // Forces committed writes to disk; each upsert already is when it returns.
  Result<void, MemoryStoreError> flush();

  // The latest published state of the mirror; it never changes afterwards.
  std::shared_ptr<const MirrorSnapshot> snapshot() const;

  // The archived records of an area read back from the tree, as entries
  // numbered from the end of the area's index, with the state they belong
  // to. Waits for an upsert under way, so the two agree.
  struct ColdRecords {
    std::shared_ptr<const MirrorSnapshot> snapshot;
    std::vector<EntryPtr> entries;  // in id order
  };
  Result<ColdRecords, MemoryStoreError> read_cold(std::string_view tenant, std::string_view namespace_);
  const MirrorSettings& mirror_settings() const { return mirror_settings_; }

  const MemoryStoreConfig& config() const { return config_; }
  const WallClock& clock() const { return clock_; }

  struct Writer;
  MemoryStore(MemoryStoreConfig config, WallClock clock, std::unique_ptr<KvStore> db, KvStore::Tree records,
              KvStore::Tree idempotency);

 private:
  Result<void, MemoryStoreError> load_mirror();
  Result<StoredRecord, MemoryStoreError> read_stored(const KvStore::ReadTxn& txn, std::string_view id) const;
  // Under the writer's lock.
  Result<std::vector<EntryPtr>, MemoryStoreError> read_cold_locked(const MirrorSnapshot& snapshot, const AreaKey& key);
  void publish(std::shared_ptr<const MirrorSnapshot> next);

  MemoryStoreConfig config_;
  WallClock clock_;
  std::unique_ptr<KvStore> db_;
  KvStore::Tree records_;
  KvStore::Tree idempotency_;
  MirrorSettings mirror_settings_;
  std::once_flag load_once_;
  std::optional<MemoryStoreError> load_error_;
  // Upserts run one at a time, so two with one key cannot both pass the
  // replay check; it also guards the writer's indexes.
  std::mutex upsert_mutex_;
  std::unique_ptr<Writer> writer_;
  // Held only to swap or copy the pointer.
  mutable std::mutex snapshot_mutex_;
  std::shared_ptr<const MirrorSnapshot> snapshot_;
};

}  // namespace talvex::memory
