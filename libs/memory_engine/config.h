#pragma once
// Engine settings, the store's opening configuration, the embedding provider
// choice and the one error type every engine operation reports.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace talvex::memory {

// The only episode block layout this engine reads and writes.
inline constexpr std::uint32_t kEpisodeSchemaVersion = 1;

enum class ScoringProfile : std::uint8_t { kBalanced = 0, kLexicalFirst = 1, kImportanceFirst = 2 };
enum class PolicyProfile : std::uint8_t {
  kGeneral = 0,
  kSupport = 1,
  kResearch = 2,
  kAssistant = 3,
  kAutonomousAgent = 4,
};

// "balanced", "lexical_first", ... and the trace labels built from them.
std::string_view scoring_profile_name(ScoringProfile profile);
std::string_view policy_profile_name(PolicyProfile profile);
std::string scoring_profile_label(ScoringProfile profile);  // "scoring_profile=balanced"
std::string policy_profile_label(PolicyProfile profile);    // "policy_profile=general"

struct MemoryEngineConfig {
  std::string node_id = "local-node";
  std::string default_namespace = "default";
  bool require_idempotency_key = true;
  bool require_source_label = false;
  std::uint64_t max_records_per_namespace = 5000;
  std::uint32_t retention_days = 0;
  std::uint32_t archive_after_days = 0;
  bool exempt_pinned_records = true;
  std::uint64_t embedding_dimensions = 64;
  bool curation_scoring = false;
  bool force_continuity_planning = false;
  bool deterministic_embedding_fallback = false;
  ScoringProfile scoring_profile = ScoringProfile::kBalanced;
  PolicyProfile policy_profile = PolicyProfile::kGeneral;
  std::uint8_t graph_expansion_hops = 1;

  static MemoryEngineConfig defaults() { return {}; }
  // What the application runs with: no required key, 2000 records per
  // namespace, 30 days of retention, defaults elsewhere.
  static MemoryEngineConfig application();
};

// A caller-supplied embedding model. Must accept calls from any thread.
class Embedder {
 public:
  virtual ~Embedder() = default;
  virtual std::vector<float> embed(std::string_view text) const = 0;
  // 0 means the embedder gives no similarity.
  virtual std::size_t dimensions() const = 0;
};

struct EmbeddingProvider {
  struct Disabled {};
  struct DeterministicLocal {
    std::uint64_t dimensions = 64;
  };
  struct Custom {
    std::string label;
    std::shared_ptr<const Embedder> embedder;
  };
  // One byte per variant, as recall explanations report it.
  enum class Kind : std::uint8_t { kDisabled = 0, kDeterministicLocal = 1, kCustom = 2 };

  std::variant<Disabled, DeterministicLocal, Custom> value;

  static EmbeddingProvider disabled() { return {Disabled{}}; }
  static EmbeddingProvider deterministic_local(std::uint64_t dimensions) { return {DeterministicLocal{dimensions}}; }
  static EmbeddingProvider custom(std::string label, std::shared_ptr<const Embedder> embedder) {
    return {Custom{std::move(label), std::move(embedder)}};
  }

  Kind kind() const { return static_cast<Kind>(value.index()); }
  // None for Disabled, "embedding_provider=deterministic_local", or the
  // custom label.
  std::optional<std::string> label() const;
};

struct MemoryStoreConfig {
  std::filesystem::path path;
  MemoryEngineConfig engine;
  EmbeddingProvider embedding;
};

enum class MemoryStoreErrorKind : std::uint8_t {
  kInvalidConfig,
  kInvalidRequest,
  kConflict,
  kUnsupported,
  kBackend,
};

// "invalid config: ", "invalid request: ", "conflict: ", "unsupported: ",
// "backend error: ".
std::string_view error_prefix(MemoryStoreErrorKind kind);

struct MemoryStoreError {
  MemoryStoreErrorKind kind = MemoryStoreErrorKind::kBackend;
  std::string detail;

  static MemoryStoreError invalid_config(std::string detail) { return {MemoryStoreErrorKind::kInvalidConfig, std::move(detail)}; }
  static MemoryStoreError invalid_request(std::string detail) { return {MemoryStoreErrorKind::kInvalidRequest, std::move(detail)}; }
  static MemoryStoreError conflict(std::string detail) { return {MemoryStoreErrorKind::kConflict, std::move(detail)}; }
  static MemoryStoreError unsupported(std::string detail) { return {MemoryStoreErrorKind::kUnsupported, std::move(detail)}; }
  static MemoryStoreError backend(std::string detail) { return {MemoryStoreErrorKind::kBackend, std::move(detail)}; }

  // Prefix and detail, e.g. "backend error: failed to read record: ...".
  std::string display() const;
  bool operator==(const MemoryStoreError&) const = default;
};

std::string memory_store_error_display(const MemoryStoreError& error);

// The store's error catalogue; each takes the inserted value or cause.
namespace store_errors {
MemoryStoreError unsupported_schema_version(std::uint32_t found);
MemoryStoreError idempotency_conflict(std::string_view existing_id);
MemoryStoreError system_clock(std::string_view cause);
MemoryStoreError read_record(std::string_view cause);
MemoryStoreError decode_record(std::string_view cause);
MemoryStoreError encode_record(std::string_view cause);
MemoryStoreError write_record(std::string_view cause);
MemoryStoreError delete_expired(std::string_view cause);
MemoryStoreError write_idempotency(std::string_view cause);
MemoryStoreError remove_idempotency(std::string_view cause);
MemoryStoreError clear_stale_idempotency(std::string_view cause);
MemoryStoreError read_idempotency(std::string_view cause);
MemoryStoreError idempotency_not_utf8(std::string_view cause);
MemoryStoreError open_records_tree(std::string_view cause);
MemoryStoreError open_idempotency_tree(std::string_view cause);
MemoryStoreError create_store_folder(const std::filesystem::path& path, std::string_view cause);
MemoryStoreError open_database(const std::filesystem::path& path, std::string_view cause);
MemoryStoreError iterate_records(std::string_view cause);
MemoryStoreError flush(std::string_view cause);
MemoryStoreError anchor_not_found(std::string_view which, std::string_view id);  // which: "after" or "before"
MemoryStoreError anchors_out_of_order();
}  // namespace store_errors

}  // namespace talvex::memory
