#include "extensions/host_protocol.h"

#include <array>
#include <charconv>
#include <chrono>

#include "common/json_reader.h"
#include "common/unicode.h"

namespace talvex::extensions {
namespace {

constexpr std::string_view kDecode = "Failed to decode response: ";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";

std::string parse_failure(const json::Error& e) { return "Failed to parse response: " + e.to_string(); }

json::ReadResult<JsonRpcError> read_error(const json::Value& v) {
  static constexpr std::array<std::string_view, 3> kFields{"code", "message", "data"};
  JsonRpcError out;
  auto present = json::read_record(v, {"struct JsonRpcError", kFields, false},
                                   [&](std::size_t index, const json::Value& field) -> Result<void, json::Error> {
                                     if (index == 0) {
                                       TALVEX_TRY_ASSIGN(out.code, json::read_i32(field));
                                     } else if (index == 1) {
                                       TALVEX_TRY_ASSIGN(out.message, json::read_string(field));
                                     }
                                     return {};
                                   });
  if (!present.ok()) return fail_with(std::move(present).error());
  if (!(*present)[0]) return fail_with(json::missing_field("code", v.end));
  if (!(*present)[1]) return fail_with(json::missing_field("message", v.end));
  return out;
}

}  // namespace

std::string fresh_request_id() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

Result<std::string> encode_request(std::string_view method, const std::optional<nlohmann::json>& params,
                                   std::string_view id) {
  try {
    // nlohmann::json keeps object keys sorted bytewise, at every depth.
    std::string out = R"({"jsonrpc":"2.0","method":)";
    out += nlohmann::json(std::string(method)).dump();
    if (params) {
      out += R"(,"params":)";
      out += params->dump();
    }
    out += R"(,"id":)";
    out += nlohmann::json(std::string(id)).dump();
    out += '}';
    return out;
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("Failed to serialize request: ") + e.what());
  }
}

std::string frame(std::string_view body) {
  std::string out = "Content-Length: " + std::to_string(body.size());
  out += kHeaderEnd;
  out += body;
  return out;
}

std::size_t find_header_end(std::string_view bytes) { return bytes.find(kHeaderEnd); }

std::optional<std::uint64_t> content_length(std::string_view header) {
  std::size_t start = 0;
  while (start <= header.size()) {
    std::size_t end = header.find('\n', start);
    if (end == std::string_view::npos) end = header.size();
    std::string_view line = header.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("Content-Length:")) {
      std::string_view value = line.substr(line.find(':') + 1);
      value = value.substr(0, value.find(':'));
      value = unicode::trim(value);
      std::uint64_t n = 0;
      const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (value.empty() || ec != std::errc() || ptr != value.data() + value.size()) return std::nullopt;
      return n;
    }
    start = end + 1;
  }
  return std::nullopt;
}

Result<std::string> decode_frame(std::string_view bytes) {
  const std::size_t end = find_header_end(bytes);
  if (end == std::string_view::npos) return fail(std::string(kDecode) + "Invalid message format: no header end");
  const auto length = content_length(unicode::to_utf8_lossy(bytes.substr(0, end)));
  if (!length) return fail(std::string(kDecode) + "Invalid Content-Length header");
  const std::size_t body_start = end + kHeaderEnd.size();
  if (bytes.size() - body_start < *length) return fail(std::string(kDecode) + "Incomplete message");
  return unicode::to_utf8_lossy(bytes.substr(body_start, static_cast<std::size_t>(*length)));
}

Result<JsonRpcResponse> parse_response(std::string_view body) {
  auto value = json::parse(body);
  if (!value.ok()) return fail(parse_failure(value.error()));
  static constexpr std::array<std::string_view, 4> kFields{"jsonrpc", "id", "result", "error"};
  JsonRpcResponse out;
  auto present = json::read_record(*value, {"struct JsonRpcResponse", kFields, false},
                                   [&](std::size_t index, const json::Value& field) -> Result<void, json::Error> {
                                     switch (index) {
                                       case 0: {
                                         auto v = json::read_string(field);
                                         if (!v.ok()) return fail_with(std::move(v).error());
                                         break;
                                       }
                                       case 1: {
                                         TALVEX_TRY_ASSIGN(out.id, json::read_string(field));
                                         break;
                                       }
                                       case 2:
                                         if (!field.is_null()) out.result = field.to_nlohmann();
                                         break;
                                       case 3: {
                                         if (field.is_null()) break;
                                         TALVEX_TRY_ASSIGN(out.error, read_error(field));
                                         break;
                                       }
                                       default: break;
                                     }
                                     return {};
                                   });
  if (!present.ok()) return fail(parse_failure(present.error()));
  if (!(*present)[0]) return fail(parse_failure(json::missing_field("jsonrpc", value->end)));
  if (!(*present)[1]) return fail(parse_failure(json::missing_field("id", value->end)));
  return out;
}

Result<nlohmann::json> json_rpc_result(const JsonRpcResponse& response) {
  if (response.error) return fail(std::to_string(response.error->code) + ": " + response.error->message);
  if (!response.result) return fail("No result in response");
  return *response.result;
}

}  // namespace talvex::extensions
