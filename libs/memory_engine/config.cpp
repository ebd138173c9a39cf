#include "memory_engine/config.h"

namespace talvex::memory {

std::string_view scoring_profile_name(ScoringProfile profile) {
  switch (profile) {
    case ScoringProfile::kBalanced: return "balanced";
    case ScoringProfile::kLexicalFirst: return "lexical_first";
    case ScoringProfile::kImportanceFirst: return "importance_first";
  }
  return "balanced";
}

std::string_view policy_profile_name(PolicyProfile profile) {
  switch (profile) {
    case PolicyProfile::kGeneral: return "general";
    case PolicyProfile::kSupport: return "support";
    case PolicyProfile::kResearch: return "research";
    case PolicyProfile::kAssistant: return "assistant";
    case PolicyProfile::kAutonomousAgent: return "autonomous_agent";
  }
  return "general";
}

std::string scoring_profile_label(ScoringProfile profile) {
  return "scoring_profile=" + std::string(scoring_profile_name(profile));
}

std::string policy_profile_label(PolicyProfile profile) {
  return "policy_profile=" + std::string(policy_profile_name(profile));
}

MemoryEngineConfig MemoryEngineConfig::application() {
  MemoryEngineConfig config;
  config.require_idempotency_key = false;
  config.max_records_per_namespace = 2000;
  config.retention_days = 30;
  return config;
}

std::optional<std::string> EmbeddingProvider::label() const {
  switch (kind()) {
    case Kind::kDisabled: return std::nullopt;
    case Kind::kDeterministicLocal: return std::string("embedding_provider=deterministic_local");
    case Kind::kCustom: return std::get<Custom>(value).label;
  }
  return std::nullopt;
}

std::string_view error_prefix(MemoryStoreErrorKind kind) {
  switch (kind) {
    case MemoryStoreErrorKind::kInvalidConfig: return "invalid config: ";
    case MemoryStoreErrorKind::kInvalidRequest: return "invalid request: ";
    case MemoryStoreErrorKind::kConflict: return "conflict: ";
    case MemoryStoreErrorKind::kUnsupported: return "unsupported: ";
    case MemoryStoreErrorKind::kBackend: return "backend error: ";
  }
  return "backend error: ";
}

std::string MemoryStoreError::display() const { return std::string(error_prefix(kind)) + detail; }

std::string memory_store_error_display(const MemoryStoreError& error) { return error.display(); }

namespace store_errors {
namespace {
MemoryStoreError backend(std::string_view phrase, std::string_view cause) {
  return MemoryStoreError::backend(std::string(phrase) + std::string(cause));
}
}  // namespace

MemoryStoreError unsupported_schema_version(std::uint32_t found) {
  return MemoryStoreError::unsupported("unsupported episode schema version " + std::to_string(found) + "; expected " +
                                       std::to_string(kEpisodeSchemaVersion));
}
MemoryStoreError idempotency_conflict(std::string_view existing_id) {
  return MemoryStoreError::conflict("idempotency key already belongs to record " + std::string(existing_id));
}
MemoryStoreError system_clock(std::string_view cause) { return backend("system clock error: ", cause); }
MemoryStoreError read_record(std::string_view cause) { return backend("failed to read record: ", cause); }
MemoryStoreError decode_record(std::string_view cause) { return backend("failed to decode stored record: ", cause); }
MemoryStoreError encode_record(std::string_view cause) { return backend("failed to encode record: ", cause); }
MemoryStoreError write_record(std::string_view cause) { return backend("failed to write record: ", cause); }
MemoryStoreError delete_expired(std::string_view cause) { return backend("failed to delete expired record: ", cause); }
MemoryStoreError write_idempotency(std::string_view cause) { return backend("failed to write idempotency key: ", cause); }
MemoryStoreError remove_idempotency(std::string_view cause) { return backend("failed to remove idempotency key: ", cause); }
MemoryStoreError clear_stale_idempotency(std::string_view cause) {
  return backend("failed to clear stale idempotency key: ", cause);
}
MemoryStoreError read_idempotency(std::string_view cause) { return backend("failed to read idempotency key: ", cause); }
MemoryStoreError idempotency_not_utf8(std::string_view cause) {
  return backend("stored idempotency mapping was not valid utf-8: ", cause);
}
MemoryStoreError open_records_tree(std::string_view cause) { return backend("failed to open records tree: ", cause); }
MemoryStoreError open_idempotency_tree(std::string_view cause) {
  return backend("failed to open idempotency tree: ", cause);
}
MemoryStoreError create_store_folder(const std::filesystem::path& path, std::string_view cause) {
  return backend("failed to create memory store folder " + path.string() + ": ", cause);
}
MemoryStoreError open_database(const std::filesystem::path& path, std::string_view cause) {
  return backend("failed to open memory database " + path.string() + ": ", cause);
}
MemoryStoreError iterate_records(std::string_view cause) { return backend("failed to iterate records tree: ", cause); }
MemoryStoreError flush(std::string_view cause) { return backend("failed to flush memory database: ", cause); }
MemoryStoreError anchor_not_found(std::string_view which, std::string_view id) {
  return MemoryStoreError::invalid_request(std::string(which) + "_record_id '" + std::string(id) +
                                           "' was not found in recall scope");
}
MemoryStoreError anchors_out_of_order() {
  return MemoryStoreError::invalid_request("after_record_id must refer to an earlier record than before_record_id");
}
}  // namespace store_errors

}  // namespace talvex::memory
