#include "memory_engine/store.h"

#include <algorithm>
#include <system_error>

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

bool same_area(const MemoryRecord& a, const MemoryRecord& b) {
  return a.scope.tenant_id == b.scope.tenant_id && a.scope.namespace_ == b.scope.namespace_;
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

Result<void, MemoryStoreError> put_stored_record(KvStore& db, KvStore::Tree records, const StoredRecord& stored) {
  auto encoded = encode_stored_record(stored);
  if (!encoded.ok()) return fail_with(std::move(encoded).error());
  auto put = db.put(records, stored.record.id, *encoded);
  if (!put.ok()) return fail_with(store_errors::write_record(put.error()));
  return {};
}

Result<bool, MemoryStoreError> archive_stored_record(KvStore& db, KvStore::Tree records, StoredRecord& stored,
                                                     std::uint64_t now_ms) {
  if (stored.record.quality_state == MemoryQualityState::kArchived) return false;
  stored.record.historical_state = MemoryHistoricalState::kHistorical;
  stored.record.quality_state = MemoryQualityState::kArchived;
  stored.record.updated_at_unix_ms = now_ms;
  auto put = put_stored_record(db, records, stored);
  if (!put.ok()) return fail_with(std::move(put).error());
  return true;
}

MemoryStore::MemoryStore(MemoryStoreConfig config, WallClock clock, std::unique_ptr<KvStore> db,
                         KvStore::Tree records, KvStore::Tree idempotency)
    : config_(std::move(config)),
      clock_(std::move(clock)),
      db_(std::move(db)),
      records_(records),
      idempotency_(idempotency) {}

Result<std::shared_ptr<MemoryStore>, MemoryStoreError> MemoryStore::open(MemoryStoreConfig config, WallClock clock) {
  std::error_code ec;
  std::filesystem::create_directories(config.path, ec);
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

Result<std::optional<StoredRecord>, MemoryStoreError> MemoryStore::get_record(std::string_view id) {
  auto value = db_->get(records_, id);
  if (!value.ok()) return fail_with(store_errors::read_record(value.error()));
  if (!value->has_value()) return std::optional<StoredRecord>{};
  auto stored = decode_stored_record(**value);
  if (!stored.ok()) return fail_with(std::move(stored).error());
  return std::optional<StoredRecord>(std::move(stored).value());
}

namespace {

template <typename T, typename Take>
Result<std::vector<T>, MemoryStoreError> scan_decoded(KvStore& db, KvStore::Tree records, Take take) {
  std::vector<T> out;
  // Records are large; growing the list by doubling would move them many times.
  if (auto count = db.size(records); count.ok()) out.reserve(*count);
  std::optional<MemoryStoreError> decode_error;
  auto scanned = db.scan(records, [&](std::string_view, std::string_view value) {
    auto stored = decode_stored_record(value);
    if (!stored.ok()) {
      decode_error = std::move(stored).error();
      return false;
    }
    out.push_back(take(std::move(stored).value()));
    return true;
  });
  if (!scanned.ok()) return fail_with(store_errors::iterate_records(scanned.error()));
  if (decode_error) return fail_with(std::move(*decode_error));
  return out;
}

}  // namespace

Result<std::vector<StoredRecord>, MemoryStoreError> MemoryStore::scan_records() {
  return scan_decoded<StoredRecord>(*db_, records_, [](StoredRecord&& s) { return std::move(s); });
}

Result<std::vector<MemoryRecord>, MemoryStoreError> MemoryStore::scan_memory_records() {
  return scan_decoded<MemoryRecord>(*db_, records_, [](StoredRecord&& s) { return std::move(s.record); });
}

Result<void, MemoryStoreError> MemoryStore::remove_idempotency_mapping(const StoredRecord& stored) {
  if (!stored.idempotency_key) return {};
  auto removed = db_->remove(idempotency_, idempotency_key_text(stored.record.scope, *stored.idempotency_key));
  if (!removed.ok()) return fail_with(store_errors::remove_idempotency(removed.error()));
  return {};
}

Result<void, MemoryStoreError> MemoryStore::apply_age_policy(const MemoryRecord& upserted, std::uint64_t now_ms) {
  const MemoryEngineConfig& engine = config_.engine;
  auto all = scan_records();
  if (!all.ok()) return fail_with(std::move(all).error());
  for (StoredRecord& stored : *all) {
    const MemoryRecord& r = stored.record;
    if (!same_area(r, upserted)) continue;
    if (engine.exempt_pinned_records && r.scope.trust_level == MemoryTrustLevel::kPinned) continue;
    const std::uint64_t age = now_ms > r.created_at_unix_ms ? now_ms - r.created_at_unix_ms : 0;
    const bool expired = r.expires_at_unix_ms && *r.expires_at_unix_ms <= now_ms;
    const bool too_old = engine.retention_days != 0 && age > engine.retention_days * kDayMs;
    if (expired || too_old) {
      if (r.quality_state == MemoryQualityState::kDeleted) continue;
      auto removed = db_->remove(records_, r.id);
      if (!removed.ok()) return fail_with(store_errors::delete_expired(removed.error()));
      auto unmapped = remove_idempotency_mapping(stored);
      if (!unmapped.ok()) return unmapped;
      continue;
    }
    if (engine.archive_after_days != 0 && age > engine.archive_after_days * kDayMs && live_quality(r.quality_state)) {
      auto archived = archive_stored_record(*db_, records_, stored, now_ms);
      if (!archived.ok()) return fail_with(std::move(archived).error());
    }
  }
  return {};
}

Result<void, MemoryStoreError> MemoryStore::apply_size_limit(const MemoryRecord& upserted, std::uint64_t now_ms) {
  const MemoryEngineConfig& engine = config_.engine;
  const std::uint64_t limit = engine.max_records_per_namespace;
  if (limit == 0) return {};
  auto all = scan_records();
  if (!all.ok()) return fail_with(std::move(all).error());
  std::vector<StoredRecord> live;
  for (StoredRecord& stored : *all) {
    const MemoryRecord& r = stored.record;
    if (!same_area(r, upserted) || !live_quality(r.quality_state)) continue;
    if (engine.exempt_pinned_records && r.scope.trust_level == MemoryTrustLevel::kPinned) continue;
    live.push_back(std::move(stored));
  }
  if (live.size() <= limit) return {};
  // Sorting pointers keeps the stable order without moving whole records.
  std::vector<StoredRecord*> order;
  order.reserve(live.size());
  for (auto& stored : live) order.push_back(&stored);
  std::stable_sort(order.begin(), order.end(),
                   [](const StoredRecord* a, const StoredRecord* b) { return eviction_order(*a, *b); });
  const std::size_t excess = live.size() - static_cast<std::size_t>(limit);
  for (std::size_t i = 0; i < excess; ++i) {
    auto archived = archive_stored_record(*db_, records_, *order[i], now_ms);
    if (!archived.ok()) return fail_with(std::move(archived).error());
  }
  return {};
}

Result<UpsertReceipt, MemoryStoreError> MemoryStore::upsert(UpsertRequest request) {
  std::lock_guard lock(upsert_mutex_);
  const MemoryRecord& record = request.record;
  auto valid = validate_upsert(record, request.idempotency_key, config_.engine);
  if (!valid.ok()) return fail_with(std::move(valid).error());

  std::optional<std::string> key_text;
  if (request.idempotency_key) {
    key_text = idempotency_key_text(record.scope, *request.idempotency_key);
    auto mapped = db_->get(idempotency_, *key_text);
    if (!mapped.ok()) return fail_with(store_errors::read_idempotency(mapped.error()));
    if (mapped->has_value()) {
      const std::string& mapped_id = **mapped;
      if (!unicode::is_valid_utf8(mapped_id)) return fail_with(store_errors::idempotency_not_utf8(utf8_error(mapped_id)));
      if (mapped_id != record.id) return fail_with(store_errors::idempotency_conflict(mapped_id));
      auto existing = get_record(mapped_id);
      if (!existing.ok()) return fail_with(std::move(existing).error());
      // A replay: the first write stands.
      if (existing->has_value()) return UpsertReceipt{mapped_id, true};
      auto cleared = db_->remove(idempotency_, *key_text);
      if (!cleared.ok()) return fail_with(store_errors::clear_stale_idempotency(cleared.error()));
    }
  }

  auto existing = get_record(record.id);
  if (!existing.ok()) return fail_with(std::move(existing).error());
  const bool already_stored = existing->has_value();
  if (already_stored && (*existing)->idempotency_key != request.idempotency_key) {
    auto unmapped = remove_idempotency_mapping(**existing);
    if (!unmapped.ok()) return fail_with(std::move(unmapped).error());
  }

  const StoredRecord stored{record, request.idempotency_key};
  auto written = put_stored_record(*db_, records_, stored);
  if (!written.ok()) return fail_with(std::move(written).error());
  if (key_text) {
    auto mapped = db_->put(idempotency_, *key_text, record.id);
    if (!mapped.ok()) return fail_with(store_errors::write_idempotency(mapped.error()));
  }

  auto now = now_unix_ms(clock_);
  if (!now.ok()) return fail_with(std::move(now).error());
  auto aged = apply_age_policy(record, *now);
  if (!aged.ok()) return fail_with(std::move(aged).error());
  auto limited = apply_size_limit(record, *now);
  if (!limited.ok()) return fail_with(std::move(limited).error());

  auto flushed = db_->flush();
  if (!flushed.ok()) return fail_with(store_errors::flush(flushed.error()));
  return UpsertReceipt{record.id, already_stored};
}

}  // namespace talvex::memory
