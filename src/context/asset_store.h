#pragma once
// The web UI compiled into the program: brotli-compressed files behind a
// perfect-hash table, decoded again on every request, and the answers the
// asset protocol gives the web views.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "context/asset_table.h"

namespace talvex::context {

enum class HashKind { Script };

// A content-security hash source: "'sha256-<base64>'".
struct HashSource {
  HashKind kind = HashKind::Script;
  std::string text;

  bool operator==(const HashSource&) const = default;
};

struct AssetEntry {
  std::string_view path;
  std::span<const unsigned char> compressed;
};

// Immutable after construction and free of state between calls, so any
// number of threads may use one store at once.
class AssetStore {
 public:
  explicit AssetStore(const AssetTable& table) : table_(&table) {}

  // Nothing needs preparing when the application becomes ready.
  void setup_hook() const {}

  // The decoded file at exactly `asset_path`; nullopt when there is none or
  // its stream does not decode completely.
  std::optional<std::string> asset_store_get(std::string_view asset_path) const;

  // Every record in table order, still compressed.
  std::vector<AssetEntry> asset_store_entries() const;

  // The script hashes, then the page's own ones when it has any.
  std::vector<HashSource> asset_store_page_hashes(std::string_view page_asset_path) const;

  const AssetTable& table() const { return *table_; }

 private:
  const AssetTable* table_;
};

// Decodes one complete brotli stream; nullopt on a malformed or truncated
// stream, or bytes after its end. Never a partial result.
std::optional<std::string> decode_brotli(std::span<const unsigned char> stream);

struct ServedAsset {
  std::string bytes;
  std::string content_type;
  // Sent only when a content-security policy is configured; none is.
  std::optional<std::string> policy_header;
};

// Resolves a request path of the asset protocol, falling back to the main
// page. Error: "asset not found: <path>".
Result<ServedAsset> resolve_asset(const AssetStore& store, std::string_view request_path);

// The type to serve `bytes` with: leading-byte signatures first, then the
// text after the last "." of `path`.
std::string content_type_for(std::string_view bytes, std::string_view path);

// What a protocol handler sends back for one request.
struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::optional<std::string> policy_header;
};

// `resolve_asset` as an HTTP-like answer: 200 with the asset, or 500 with
// the error text as a plain-text body.
AssetResponse serve_asset_request(const AssetStore& store, std::string_view request_path);

// The store built from the front end in web/.
const AssetStore& embedded_asset_store();

}  // namespace talvex::context
