#include "character/png_card.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

#include <zlib.h>

#include "common/base64.h"
#include "common/unicode.h"

namespace talvex::characters {
namespace {

constexpr std::size_t kChunkOverhead = 12;  // length, type, CRC

std::uint32_t read_be32(ByteView bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) |
         std::uint32_t{bytes[at + 3]};
}

void append_be32(Bytes& out, std::uint32_t n) {
  out.push_back(static_cast<std::uint8_t>(n >> 24));
  out.push_back(static_cast<std::uint8_t>(n >> 16));
  out.push_back(static_cast<std::uint8_t>(n >> 8));
  out.push_back(static_cast<std::uint8_t>(n));
}

std::uint32_t chunk_crc(const PngChunk& chunk) {
  uLong crc = crc32_z(0, chunk.type.data(), chunk.type.size());
  // zlib treats a null buffer as a request for the initial value, and an
  // empty vector may hand out one.
  if (!chunk.data.empty()) crc = crc32_z(crc, chunk.data.data(), chunk.data.size());
  return static_cast<std::uint32_t>(crc);
}

std::string lossy_text(const std::uint8_t* begin, const std::uint8_t* end) {
  const std::string_view raw(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
  if (unicode::is_valid_utf8(raw)) return std::string(raw);
  return unicode::encode(unicode::decode_lossy(raw));
}

struct TextChunk {
  std::string keyword;
  std::string text;
};

// Keyword and text of a tEXt chunk; none when it is another type or has no
// zero byte to end a keyword.
std::optional<TextChunk> text_of(const PngChunk& chunk) {
  if (!chunk.is("tEXt")) return std::nullopt;
  const auto* begin = chunk.data.data();
  const auto* end = begin + chunk.data.size();
  const auto* zero = std::find(begin, end, std::uint8_t{0});
  if (zero == end) return std::nullopt;
  return TextChunk{lossy_text(begin, zero), lossy_text(zero + 1, end)};
}

bool is_card_chunk(const PngChunk& chunk) {
  // Only the keyword matters here; comparing raw bytes gives the same answer
  // as the lossy text, since a replaced byte never spells a card keyword.
  if (!chunk.is("tEXt")) return false;
  const auto* begin = chunk.data.data();
  const auto* end = begin + chunk.data.size();
  const auto* zero = std::find(begin, end, std::uint8_t{0});
  if (zero == end) return false;
  const std::string_view keyword(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(zero - begin));
  return keyword == kCardKeywordV2 || keyword == kCardKeywordV3;
}

}  // namespace

bool PngChunk::is(std::string_view name) const {
  return name.size() == type.size() && std::equal(type.begin(), type.end(), name.begin(), [](std::uint8_t a, char b) {
           return a == static_cast<std::uint8_t>(b);
         });
}

std::string PngChunk::type_name() const { return std::string(type.begin(), type.end()); }

std::string PngCardError::message() const {
  switch (kind) {
    case Kind::InvalidSignature:
      return "not a PNG file (bad signature)";
    case Kind::Truncated:
      return "PNG truncated before IEND";
    case Kind::InvalidChunk:
      return "invalid PNG chunk: " + detail;
    case Kind::Base64:
      return "base64 decode failed: " + detail;
  }
  return detail;
}

PngResult<std::vector<PngChunk>> png_chunks_walk(ByteView png) {
  if (png.size() < kPngSignature.size() || !std::equal(kPngSignature.begin(), kPngSignature.end(), png.begin())) {
    return fail_with(PngCardError::invalid_signature());
  }
  if (png.size() < kPngSignature.size() + kChunkOverhead) return fail_with(PngCardError::truncated());

  std::vector<PngChunk> chunks;
  std::size_t pos = kPngSignature.size();
  while (true) {
    // Here at least kChunkOverhead bytes remain, so the subtraction holds.
    const std::size_t length = read_be32(png, pos);
    if (png.size() - pos - kChunkOverhead < length) return fail_with(PngCardError::truncated());
    PngChunk chunk;
    std::copy_n(png.begin() + static_cast<std::ptrdiff_t>(pos + 4), 4, chunk.type.begin());
    const auto data = png.subspan(pos + 8, length);
    chunk.data.assign(data.begin(), data.end());
    const bool end = chunk.is("IEND");
    chunks.push_back(std::move(chunk));
    if (end) return chunks;
    pos += kChunkOverhead + length;
    if (png.size() - pos < kChunkOverhead) return fail_with(PngCardError::truncated());
  }
}

PngResult<std::string> png_card_read(ByteView png) {
  TALVEX_TRY_ASSIGN(auto chunks, png_chunks_walk(png));

  std::optional<std::string> v2;
  std::optional<std::string> v3;
  for (const PngChunk& chunk : chunks) {
    auto text = text_of(chunk);
    if (!text) continue;
    if (text->keyword == kCardKeywordV3) {
      v3 = std::move(text->text);
    } else if (text->keyword == kCardKeywordV2) {
      v2 = std::move(text->text);
    }
  }
  const std::optional<std::string>& chosen = v3 ? v3 : v2;
  if (!chosen) return fail_with(PngCardError::invalid_chunk("no `chara` or `ccv3` tEXt chunk found"));

  auto decoded = base64::decode_checked(unicode::trim(*chosen));
  if (!decoded.ok()) return fail_with(PngCardError::base64(decoded.error()));
  const std::size_t valid = unicode::valid_utf8_prefix(*decoded);
  if (valid != decoded->size()) {
    return fail_with(PngCardError::base64("invalid UTF-8 in decoded card at byte " + std::to_string(valid)));
  }
  return std::move(decoded).value();
}

PngResult<Bytes> png_card_write(ByteView image, std::string_view card_json) {
  TALVEX_TRY_ASSIGN(auto walked, png_chunks_walk(image));

  std::vector<PngChunk> chunks;
  chunks.reserve(walked.size() + 2);
  for (PngChunk& chunk : walked) {
    if (!is_card_chunk(chunk)) chunks.push_back(std::move(chunk));
  }
  // The walk always ends with IEND, and IEND is never a card chunk.
  const std::string text = base64::encode(card_json);
  const auto iend = chunks.end() - 1;
  const auto v2 = chunks.insert(iend, png_text_chunk(kCardKeywordV2, text));
  chunks.insert(v2 + 1, png_text_chunk(kCardKeywordV3, text));
  return png_chunks_encode(chunks);
}

Bytes png_card_placeholder() {
  std::vector<PngChunk> chunks(3);
  chunks[0].type = {'I', 'H', 'D', 'R'};
  chunks[0].data = {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00};
  // One stored deflate block: filter byte 0 and one transparent black pixel.
  chunks[1].type = {'I', 'D', 'A', 'T'};
  chunks[1].data = {0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x01};
  chunks[2].type = {'I', 'E', 'N', 'D'};
  auto encoded = png_chunks_encode(chunks);
  if (!encoded.ok()) {
    std::fputs("placeholder PNG construction must succeed\n", stderr);
    std::abort();
  }
  return std::move(encoded).value();
}

PngChunk png_text_chunk(std::string_view keyword, std::string_view text) {
  PngChunk chunk;
  chunk.type = {'t', 'E', 'X', 't'};
  chunk.data.reserve(keyword.size() + 1 + text.size());
  chunk.data.insert(chunk.data.end(), keyword.begin(), keyword.end());
  chunk.data.push_back(0);
  chunk.data.insert(chunk.data.end(), text.begin(), text.end());
  return chunk;
}

PngResult<Bytes> png_chunks_encode(const std::vector<PngChunk>& chunks) {
  std::size_t total = kPngSignature.size();
  for (const PngChunk& chunk : chunks) {
    if (chunk.data.size() > std::numeric_limits<std::uint32_t>::max()) {
      return fail_with(PngCardError::invalid_chunk("chunk too large"));
    }
    total += kChunkOverhead + chunk.data.size();
  }
  Bytes out;
  out.reserve(total);
  out.insert(out.end(), kPngSignature.begin(), kPngSignature.end());
  for (const PngChunk& chunk : chunks) {
    append_be32(out, static_cast<std::uint32_t>(chunk.data.size()));
    out.insert(out.end(), chunk.type.begin(), chunk.type.end());
    out.insert(out.end(), chunk.data.begin(), chunk.data.end());
    append_be32(out, chunk_crc(chunk));
  }
  return out;
}

}  // namespace talvex::characters
