#include "context/asset_store.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include <brotli/decode.h>
#include "common/log.h"
#include "common/unicode.h"

namespace talvex::context {

namespace generated {
// Emitted by the asset packer from web/.
const AssetTable& web_assets();
}  // namespace generated

namespace {

constexpr std::size_t kChunk = 4096;
constexpr std::string_view kLogTarget = "talvex_lib::context::asset_store";

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool starts_with_bytes(std::string_view bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && bytes.substr(0, prefix.size()) == prefix;
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The HTML row of the signature table: optional white space, a tag opener
// compared without case, then a space or ">".
bool looks_like_html(std::string_view bytes) {
  static constexpr std::array<std::string_view, 17> kOpeners = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
      "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
  std::size_t i = 0;
  while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' ||
                              bytes[i] == '\f' || bytes[i] == '\r')) {
    ++i;
  }
  const std::string_view rest = bytes.substr(i);
  for (std::string_view opener : kOpeners) {
    if (rest.size() <= opener.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < opener.size() && same; ++k) same = ascii_upper(rest[k]) == opener[k];
    const char next = rest[opener.size()];
    if (same && (next == ' ' || next == '>')) return true;
  }
  return false;
}

struct Signature {
  std::string_view prefix;
  std::string_view type;
};

// Leading-byte signatures in the order they are tried. Plain-text matches
// (byte-order marks) defer to the extension.
std::optional<std::string_view> sniff(std::string_view b) {
  using namespace std::string_view_literals;
  static constexpr std::array<Signature, 18> kTable = {{
      {"\xEF\xBB\xBF"sv, "text/plain"},
      {"\xFE\xFF"sv, "text/plain"},
      {"\xFF\xFE"sv, "text/plain"},
      {"ID3"sv, "audio/mpeg"},
      {"\xFF\xFB"sv, "audio/mpeg"},
      {"\xFF\xD8\xFF"sv, "image/jpeg"},
      {"\x89PNG"sv, "image/png"},
      {"GIF87a"sv, "image/gif"},
      {"GIF89a"sv, "image/gif"},
      {"\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"},
      {"\x00\x01\x00\x00\x00"sv, "application/font-sfnt"},
      {"OTTO"sv, "application/font-sfnt"},
      {"wOFF"sv, "application/font-woff"},
      {"wOF2"sv, "font/woff2"},
      {"%PDF-"sv, "application/pdf"},
      {"OggS"sv, "audio/ogg"},
      {"PK\x03\x04"sv, "application/zip"},
      {"\x1A\x45\xDF\xA3"sv, "video/webm"},
  }};
  for (const Signature& s : kTable) {
    if (starts_with_bytes(b, s.prefix)) return s.type;
  }
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WAVE") return "audio/wav";
  if (looks_like_html(b)) return "text/html";
  return std::nullopt;
}

std::string_view type_for_extension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  struct Row {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr std::array<Row, 16> kRows = {{
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  }};
  for (const Row& r : kRows) {
    if (r.ext == ext) return r.type;
  }
  return "text/html";
}

}  // namespace

std::optional<std::string> decode_brotli(std::span<const unsigned char> stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;
  std::string out;
  out.reserve(stream.size());
  std::array<std::uint8_t, kChunk> in_buf;
  std::array<std::uint8_t, kChunk> out_buf;
  std::size_t consumed = 0;
  std::size_t avail_in = 0;
  const std::uint8_t* next_in = in_buf.data();
  for (;;) {
    if (avail_in == 0 && consumed < stream.size()) {
      avail_in = std::min(kChunk, stream.size() - consumed);
      std::memcpy(in_buf.data(), stream.data() + consumed, avail_in);
      consumed += avail_in;
      next_in = in_buf.data();
    }
    std::size_t avail_out = out_buf.size();
    std::uint8_t* next_out = out_buf.data();
    const BrotliDecoderResult r = BrotliDecoderDecompressStream(
        state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(out_buf.data()), out_buf.size() - avail_out);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // A record is exactly one stream; anything after it is a fault.
        if (avail_in != 0 || consumed != stream.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (consumed == stream.size()) return std::nullopt;  // ended early
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

std::optional<std::string> AssetStore::asset_store_get(std::string_view asset_path) const {
  const AssetSlot* slot = perfect_hash::find(table_->assets, asset_path);
  if (slot == nullptr) return std::nullopt;
  return decode_brotli({slot->data, slot->size});
}

std::vector<AssetEntry> AssetStore::asset_store_entries() const {
  std::vector<AssetEntry> out;
  out.reserve(table_->assets.slots.size());
  for (const AssetSlot& s : table_->assets.slots) out.push_back({s.path, {s.data, s.size}});
  return out;
}

std::vector<HashSource> AssetStore::asset_store_page_hashes(std::string_view page_asset_path) const {
  std::vector<HashSource> out;
  out.reserve(table_->script_hashes.size());
  for (std::string_view h : table_->script_hashes) out.push_back({HashKind::Script, std::string(h)});
  if (const PageHashSlot* page = perfect_hash::find(table_->page_hashes, page_asset_path)) {
    for (std::string_view h : page->hashes) out.push_back({HashKind::Script, std::string(h)});
  }
  return out;
}

std::string content_type_for(std::string_view bytes, std::string_view path) {
  if (!ends_with(path, ".svg")) {
    const std::optional<std::string_view> sniffed = sniff(bytes);
    if (sniffed && *sniffed != "text/plain") return std::string(*sniffed);
  }
  return std::string(type_for_extension(path));
}

Result<ServedAsset> resolve_asset(const AssetStore& store, std::string_view request_path) {
  std::string_view trimmed = request_path;
  if (ends_with(trimmed, "/")) trimmed.remove_suffix(1);
  std::string p = unicode::to_utf8_lossy(percent_decode(trimmed));
  if (p.empty()) {
    p = "index.html";
  } else if (p.front() == '/') {
    p.erase(0, 1);
  }
  const std::string key = !p.empty() && p.front() == '/' ? p : "/" + p;

  const std::array<std::string, 4> candidates = {key, key + ".html", key + "/index.html",
                                                 "/index.html"};
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    std::optional<std::string> bytes = store.asset_store_get(candidates[i]);
    if (!bytes) {
      if (i + 1 < candidates.size()) {
        log::debug(kLogTarget, "asset {} not found, trying {}", p, candidates[i + 1]);
      }
      continue;
    }
    ServedAsset served;
    served.bytes = ends_with(candidates[i], ".html") ? unicode::to_utf8_lossy(*bytes)
                                                     : std::move(*bytes);
    // The type of what is served: a missing "x.svg" gets the main page as
    // text/html, not as an image.
    served.content_type = content_type_for(served.bytes, candidates[i]);
    return served;
  }
  return fail("asset not found: " + p);
}

AssetResponse serve_asset_request(const AssetStore& store, std::string_view request_path) {
  Result<ServedAsset> served = resolve_asset(store, request_path);
  if (!served) return {500, "text/plain", std::move(served).error(), std::nullopt};
  ServedAsset& a = served.value();
  return {200, std::move(a.content_type), std::move(a.bytes), std::move(a.policy_header)};
}

const AssetStore& embedded_asset_store() {
  static const AssetStore store(generated::web_assets());
  return store;
}

}  // namespace talvex::context
