#pragma once
// Character cards inside PNG files: the card JSON travels base64-encoded in
// tEXt chunks "chara" and "ccv3". Only the chunk structure is touched; pixels
// are never decoded, and every other chunk is kept byte for byte.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace talvex::characters {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr std::string_view kCardKeywordV2 = "chara";
inline constexpr std::string_view kCardKeywordV3 = "ccv3";

struct PngChunk {
  std::array<std::uint8_t, 4> type{};
  Bytes data;

  // Exact four-letter comparison, e.g. is("IEND").
  bool is(std::string_view name) const;
  std::string type_name() const;
  bool operator==(const PngChunk&) const = default;
};

struct PngCardError {
  enum class Kind { InvalidSignature, Truncated, InvalidChunk, Base64 };
  Kind kind;
  std::string detail;  // for InvalidChunk and Base64

  static PngCardError invalid_signature() { return {Kind::InvalidSignature, {}}; }
  static PngCardError truncated() { return {Kind::Truncated, {}}; }
  static PngCardError invalid_chunk(std::string text) { return {Kind::InvalidChunk, std::move(text)}; }
  static PngCardError base64(std::string text) { return {Kind::Base64, std::move(text)}; }

  std::string message() const;
  bool operator==(const PngCardError&) const = default;
};

template <typename T>
using PngResult = Result<T, PngCardError>;

// The chunks after the signature up to and including the first IEND. CRCs are
// skipped unchecked, and anything after IEND is ignored.
PngResult<std::vector<PngChunk>> png_chunks_walk(ByteView png);

// The card's JSON text (ccv3 wins over chara, the last of each kind wins),
// decoded from strict base64 and checked to be UTF-8; not yet parsed.
PngResult<std::string> png_card_read(ByteView png);

// The image with any earlier card chunks removed and the card text written as
// "chara" then "ccv3" just before IEND; every CRC is computed afresh.
PngResult<Bytes> png_card_write(ByteView image, std::string_view card_json);

// A 1x1 fully transparent image for cards without a picture of their own.
Bytes png_card_placeholder();

// A tEXt chunk: keyword, one zero byte, text.
PngChunk png_text_chunk(std::string_view keyword, std::string_view text);

// The signature and every chunk in wire form with a fresh CRC-32.
PngResult<Bytes> png_chunks_encode(const std::vector<PngChunk>& chunks);

inline ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace talvex::characters
