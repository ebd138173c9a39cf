#pragma once
// The durable record store and its idempotent upsert.
//
// Operations are synchronous and may block on disk; callers on an async
// runtime run them on its blocking pool.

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

  Result<UpsertReceipt, MemoryStoreError> upsert(UpsertRequest request);
  Result<std::optional<StoredRecord>, MemoryStoreError> get_record(std::string_view id);
  // Every stored record in ascending id order.
  Result<std::vector<StoredRecord>, MemoryStoreError> scan_records();
  // The same scan without the idempotency keys, as recall reads it.
  Result<std::vector<MemoryRecord>, MemoryStoreError> scan_memory_records();

  const MemoryStoreConfig& config() const { return config_; }
  const WallClock& clock() const { return clock_; }

  MemoryStore(MemoryStoreConfig config, WallClock clock, std::unique_ptr<KvStore> db, KvStore::Tree records,
              KvStore::Tree idempotency);

 private:
  Result<void, MemoryStoreError> remove_idempotency_mapping(const StoredRecord& stored);
  Result<void, MemoryStoreError> apply_age_policy(const MemoryRecord& upserted, std::uint64_t now_ms);
  Result<void, MemoryStoreError> apply_size_limit(const MemoryRecord& upserted, std::uint64_t now_ms);

  MemoryStoreConfig config_;
  WallClock clock_;
  std::unique_ptr<KvStore> db_;
  KvStore::Tree records_;
  KvStore::Tree idempotency_;
  // Upserts run one at a time, so two with one key cannot both pass the
  // replay check.
  std::mutex upsert_mutex_;
};

}  // namespace talvex::memory
