#pragma once
// The extension host's wire format: JSON-RPC 2.0 bodies behind a
// "Content-Length" header, both ways. Pure functions; the socket client
// does the reading and writing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace talvex::extensions {

// The largest reply frame, header included.
inline constexpr std::size_t kMaxReplyFrame = 65536;

// Nanoseconds since the epoch, in decimal.
std::string fresh_request_id();

// {"jsonrpc":"2.0","method":..,"params":..,"id":..}, compact; `params`
// (left out when absent) has its keys in ascending order at every depth.
// Fails with the writer's text (invalid UTF-8 in a string).
Result<std::string> encode_request(std::string_view method, const std::optional<nlohmann::json>& params,
                                   std::string_view id);

std::string frame(std::string_view body);

// Offset of the first "\r\n\r\n", or npos.
std::size_t find_header_end(std::string_view bytes);
// The announced body length from the header text before the blank line.
std::optional<std::uint64_t> content_length(std::string_view header);

// The body of one frame received whole in `bytes` (bytes after it are
// ignored). Errors are "Failed to decode response: ...".
Result<std::string> decode_frame(std::string_view bytes);

struct JsonRpcError {
  std::int32_t code = 0;
  std::string message;
};

struct JsonRpcResponse {
  std::string id;
  std::optional<nlohmann::json> result;  // null counts as absent
  std::optional<JsonRpcError> error;     // null counts as absent
};

// Strict: a repeated member, a missing required one or one of the wrong
// type fails with "Failed to parse response: ...".
Result<JsonRpcResponse> parse_response(std::string_view body);

// The result, or "<code>: <message>" for an error, or "No result in response".
Result<nlohmann::json> json_rpc_result(const JsonRpcResponse& response);

}  // namespace talvex::extensions
