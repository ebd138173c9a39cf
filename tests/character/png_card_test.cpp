#include "character/png_card.h"

#include <png.h>
#include <zlib.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "character/card.h"
#include "common/base64.h"

namespace talvex::characters {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Hand-made wire bytes, so fixtures can hold what our encoder never writes:
// wrong CRCs, lying lengths, junk after IEND.
Bytes raw_chunk(std::string_view type, std::string_view data, std::optional<std::uint32_t> crc = std::nullopt) {
  Bytes out;
  const auto n = static_cast<std::uint32_t>(data.size());
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(n >> shift));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  std::uint32_t sum = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4));
  sum = static_cast<std::uint32_t>(crc32(sum, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  const std::uint32_t c = crc.value_or(sum);
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(c >> shift));
  return out;
}

Bytes signature() { return Bytes(kPngSignature.begin(), kPngSignature.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::string text_data(std::string_view keyword, std::string_view text) {
  std::string out(keyword);
  out += '\0';
  out += text;
  return out;
}

Bytes card_chunk(std::string_view keyword, std::string_view json) {
  return raw_chunk("tEXt", text_data(keyword, base64::encode(json)));
}

Bytes ihdr() { return raw_chunk("IHDR", std::string("\0\0\0\1\0\0\0\1\x08\x06\0\0\0", 13)); }
Bytes iend() { return raw_chunk("IEND", ""); }

Bytes png_of(std::initializer_list<Bytes> chunks) {
  Bytes out = signature();
  for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

// Every check must verify CRCs of its own, since the walk does not.
bool crcs_valid(const Bytes& png) {
  std::size_t pos = 8;
  while (pos + 12 <= png.size()) {
    const std::uint32_t len = (std::uint32_t{png[pos]} << 24) | (std::uint32_t{png[pos + 1]} << 16) |
                              (std::uint32_t{png[pos + 2]} << 8) | png[pos + 3];
    if (png.size() - pos - 12 < len) return false;
    const auto sum = static_cast<std::uint32_t>(crc32(0, png.data() + pos + 4, len + 4));
    const std::size_t at = pos + 8 + len;
    const std::uint32_t stored = (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) |
                                 (std::uint32_t{png[at + 2]} << 8) | png[at + 3];
    if (sum != stored) return false;
    pos = at + 4;
  }
  return pos == png.size();
}

std::vector<std::string> chunk_names(const std::vector<PngChunk>& chunks) {
  std::vector<std::string> names;
  for (const auto& c : chunks) {
    std::string name = c.type_name();
    if (c.is("tEXt")) name += ":" + std::string(reinterpret_cast<const char*>(c.data.data()));
    names.push_back(name);
  }
  return names;
}

struct PngReadCase {
  const char* name;
  Bytes png;
  std::string text;   // the card text expected, when error is empty
  std::string error;  // the exact message expected
};

const std::string kNoCard = "invalid PNG chunk: no `chara` or `ccv3` tEXt chunk found";

std::vector<PngReadCase> png_read_cases() {
  const std::string b64 = base64::encode("{\"name\":\"v2\"}");
  Bytes bad_sig = png_of({ihdr(), card_chunk("chara", "{}"), iend()});
  bad_sig[1] = 'Q';
  return {
      {"seven bytes", Bytes(kPngSignature.begin(), kPngSignature.begin() + 7), "", "not a PNG file (bad signature)"},
      {"empty", {}, "", "not a PNG file (bad signature)"},
      {"signature damaged", bad_sig, "", "not a PNG file (bad signature)"},
      {"bare signature", signature(), "", "PNG truncated before IEND"},
      {"signature and eleven bytes", cat({signature(), Bytes(11, 0)}), "", "PNG truncated before IEND"},
      {"length past the end", cat({signature(), raw_chunk("IHDR", "abcd"), Bytes{0, 0, 0, 9, 'I', 'E', 'N', 'D', 0, 0, 0, 0}}), "",
       "PNG truncated before IEND"},
      {"length near 2^32", cat({signature(), Bytes{0xFF, 0xFF, 0xFF, 0xF0, 't', 'E', 'X', 't', 0, 0, 0, 0}}), "",
       "PNG truncated before IEND"},
      {"no IEND", png_of({ihdr(), card_chunk("chara", "{}")}), "", "PNG truncated before IEND"},
      {"a few bytes left after the last chunk", cat({png_of({ihdr(), card_chunk("chara", "{}")}), Bytes(11, 0)}), "",
       "PNG truncated before IEND"},
      {"only IEND", png_of({iend()}), "", kNoCard},
      {"chara", png_of({ihdr(), card_chunk("chara", "{\"name\":\"v2\"}"), iend()}), "{\"name\":\"v2\"}", ""},
      {"ccv3 beats an earlier chara", png_of({card_chunk("chara", "v2"), card_chunk("ccv3", "v3"), iend()}), "v3", ""},
      {"ccv3 beats a later chara", png_of({card_chunk("ccv3", "v3"), card_chunk("chara", "v2"), iend()}), "v3", ""},
      {"last chara wins", png_of({card_chunk("chara", "first"), raw_chunk("IDAT", "x"), card_chunk("chara", "second"), iend()}),
       "second", ""},
      {"last ccv3 wins", png_of({card_chunk("ccv3", "first"), card_chunk("ccv3", "second"), card_chunk("chara", "v2"), iend()}),
       "second", ""},
      {"look-alikes are not cards",
       png_of({raw_chunk("tEXt", text_data("Chara", b64)), raw_chunk("tEXt", text_data("CCV3", b64)),
               raw_chunk("tEXt", text_data("chara ", b64)), raw_chunk("zTXt", text_data("chara", b64)),
               raw_chunk("iTXt", text_data("chara", b64)), raw_chunk("TEXT", text_data("chara", b64)),
               raw_chunk("text", text_data("ccv3", b64)), raw_chunk("tEXt", "chara"), iend()}),
       "", kNoCard},
      {"card after IEND is not seen", cat({png_of({ihdr(), iend()}), card_chunk("chara", "{}")}), "", kNoCard},
      {"junk after IEND is ignored", cat({png_of({card_chunk("chara", "ok"), iend()}), Bytes{1, 2, 3}}), "ok", ""},
      {"wrong CRCs are accepted",
       png_of({raw_chunk("IHDR", "abc", 0), raw_chunk("tEXt", text_data("chara", base64::encode("ok")), 1), raw_chunk("IEND", "", 2)}),
       "ok", ""},
      {"blanks and a line break around the text",
       png_of({raw_chunk("tEXt", text_data("chara", " \t" + b64 + "\r\n")), iend()}), "{\"name\":\"v2\"}", ""},
      {"empty card text", png_of({raw_chunk("tEXt", text_data("ccv3", "")), iend()}), "", ""},
      {"line break inside", png_of({raw_chunk("tEXt", text_data("chara", "e30K\ne30=")), iend()}), "",
       "base64 decode failed: invalid symbol 0x0A at offset 4"},
      {"padding missing", png_of({raw_chunk("tEXt", text_data("chara", "e30")), iend()}), "",
       "base64 decode failed: invalid padding"},
      {"unused bits set", png_of({raw_chunk("tEXt", text_data("chara", "e31=")), iend()}), "",
       "base64 decode failed: invalid last symbol '1' at offset 2"},
      {"url-safe alphabet", png_of({raw_chunk("tEXt", text_data("chara", "-_-_")), iend()}), "",
       "base64 decode failed: invalid symbol '-' at offset 0"},
      {"invalid UTF-8 in the chunk turns into U+FFFD",
       png_of({raw_chunk("tEXt", text_data("chara", "e3\xff" "0=")), iend()}), "",
       "base64 decode failed: invalid symbol 0xEF at offset 2"},
      {"decoded bytes not UTF-8", png_of({raw_chunk("tEXt", text_data("chara", base64::encode("{\"a\":\"\xc3\"}"))), iend()}),
       "", "base64 decode failed: invalid UTF-8 in decoded card at byte 6"},
      {"a bad ccv3 is not rescued by a good chara",
       png_of({card_chunk("chara", "{}"), raw_chunk("tEXt", text_data("ccv3", "!!!!")), iend()}), "",
       "base64 decode failed: invalid symbol '!' at offset 0"},
  };
}

TEST(PngCard, ReadsTheCardTextOrFailsWithItsMessage) {
  for (const PngReadCase& c : png_read_cases()) {
    SCOPED_TRACE(c.name);
    auto text = png_card_read(c.png);
    if (c.error.empty()) {
      ASSERT_TRUE(text.ok()) << text.error().message();
      EXPECT_EQ(*text, c.text);
    } else {
      ASSERT_FALSE(text.ok()) << *text;
      EXPECT_EQ(text.error().message(), c.error);
    }
  }
}

TEST(PngCard, ErrorKindsCarryTheirMessages) {
  EXPECT_EQ(png_card_read(signature()).error(), PngCardError::truncated());
  EXPECT_EQ(png_card_read(Bytes{1, 2}).error().kind, PngCardError::Kind::InvalidSignature);
  const auto missing = png_card_read(png_card_placeholder());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, PngCardError::Kind::InvalidChunk);
  EXPECT_EQ(missing.error().message(), kNoCard);
  EXPECT_EQ(PngCardError::base64("x").message(), "base64 decode failed: x");
}

TEST(PngCard, WalkStopsAtTheFirstIendAndKeepsChunkDataAsIs) {
  const Bytes png = cat({png_of({raw_chunk("abcd", std::string("\0\xff", 2), 7), raw_chunk("IEND", "tail?"),
                                 raw_chunk("IHDR", "")}),
                         Bytes{9, 9}});
  auto chunks = png_chunks_walk(png);
  ASSERT_TRUE(chunks.ok());
  ASSERT_EQ(chunks->size(), 2u);
  EXPECT_EQ((*chunks)[0].type_name(), "abcd");
  EXPECT_EQ((*chunks)[0].data, (Bytes{0, 0xff}));
  EXPECT_TRUE((*chunks)[1].is("IEND"));
  EXPECT_EQ((*chunks)[1].data, (Bytes{'t', 'a', 'i', 'l', '?'}));
}

TEST(PngCard, EveryCutBeforeTheEndOfIendIsTruncated) {
  auto full = png_card_write(png_card_placeholder(), "{\"name\":\"Ava\"}");
  ASSERT_TRUE(full.ok());
  for (std::size_t n = 0; n < full->size(); ++n) {
    const Bytes cut(full->begin(), full->begin() + static_cast<std::ptrdiff_t>(n));
    const auto walked = png_chunks_walk(cut);
    ASSERT_FALSE(walked.ok()) << n;
    EXPECT_EQ(walked.error().kind, n < 8 ? PngCardError::Kind::InvalidSignature : PngCardError::Kind::Truncated) << n;
    EXPECT_FALSE(png_card_read(cut).ok()) << n;
    EXPECT_FALSE(png_card_write(cut, "{}").ok()) << n;
  }
  EXPECT_TRUE(png_chunks_walk(*full).ok());
}

TEST(PngCard, PlaceholderIsTheExactSeventyThreeBytes) {
  const Bytes expected{
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A,                                            // signature
      0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // IHDR
      0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89,                                //
      0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFF,  // IDAT
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x01, 0x64, 0x78, 0x95, 0x38,              //
      0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82,                    // IEND
  };
  EXPECT_EQ(expected.size(), 73u);
  EXPECT_EQ(png_card_placeholder(), expected);
}

TEST(PngCard, TextChunkAndEncodeLayout) {
  const PngChunk chunk = png_text_chunk("chara", "QQ==");
  EXPECT_TRUE(chunk.is("tEXt"));
  EXPECT_EQ(chunk.data, (Bytes{'c', 'h', 'a', 'r', 'a', 0, 'Q', 'Q', '=', '='}));
  auto encoded = png_chunks_encode({chunk});
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(*encoded, cat({signature(), raw_chunk("tEXt", text_data("chara", "QQ=="))}));
  EXPECT_EQ(png_chunks_encode({}).value(), signature());
}

TEST(PngCard, WritingReplacesOldCardChunksAndKeepsEverythingElse) {
  const Bytes custom = raw_chunk("ruSt", std::string("\0\1\2", 3), 0xDEADBEEF);  // wrong CRC on purpose
  const Bytes image = cat({png_of({ihdr(), card_chunk("ccv3", "old v3"), raw_chunk("tEXt", text_data("Comment", "hi")),
                                   custom, raw_chunk("tEXt", text_data("Chara", "keep")), raw_chunk("IDAT", "pixels"),
                                   card_chunk("chara", "old v2"), raw_chunk("zTXt", text_data("chara", "keep too")),
                                   iend()}),
                           Bytes{'j', 'u', 'n', 'k'}});
  const std::string card = "{\"name\":\"Zo\u00eb\"}";
  auto written = png_card_write(image, card);
  ASSERT_TRUE(written.ok()) << written.error().message();
  EXPECT_TRUE(crcs_valid(*written));

  auto chunks = png_chunks_walk(*written);
  ASSERT_TRUE(chunks.ok());
  EXPECT_THAT(chunk_names(*chunks), ElementsAre("IHDR", "tEXt:Comment", "ruSt", "tEXt:Chara", "IDAT", "zTXt",
                                                "tEXt:chara", "tEXt:ccv3", "IEND"));
  EXPECT_EQ((*chunks)[2].data, (Bytes{0, 1, 2}));
  EXPECT_EQ((*chunks)[6].data, png_text_chunk("chara", base64::encode(card)).data);
  EXPECT_EQ((*chunks)[7].data, png_text_chunk("ccv3", base64::encode(card)).data);
  // Nothing of the input's tail survives: the file ends with IEND's CRC.
  EXPECT_EQ(Bytes(written->end() - 12, written->end()), iend());
  EXPECT_EQ(png_card_read(*written).value(), card);

  // Writing again still leaves one card chunk of each kind.
  auto rewritten = png_card_write(*written, "{}");
  ASSERT_TRUE(rewritten.ok());
  auto again = png_chunks_walk(*rewritten);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->size(), chunks->size());
  EXPECT_EQ(png_card_read(*rewritten).value(), "{}");
}

TEST(PngCard, WritingFailsOnImagesThatDoNotWalk) {
  EXPECT_EQ(png_card_write(Bytes{1, 2, 3}, "{}").error().kind, PngCardError::Kind::InvalidSignature);
  EXPECT_EQ(png_card_write(png_of({ihdr()}), "{}").error().kind, PngCardError::Kind::Truncated);
}

// What an image decoder makes of a file: size, first pixel, and text chunks.
struct Decoded {
  bool ok = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixel;
  std::vector<std::pair<std::string, std::string>> texts;
};

struct MemoryReader {
  const Bytes* bytes;
  std::size_t pos;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (reader->bytes->size() - reader->pos < length) png_error(png, "read past end");
  std::memcpy(out, reader->bytes->data() + reader->pos, length);
  reader->pos += length;
}

Decoded decode_with_libpng(const Bytes& file) {
  Decoded result;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  MemoryReader reader{&file, 0};
  std::vector<std::uint8_t> row;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &reader, read_from_memory);
    png_read_info(png, info);
    result.width = png_get_image_width(png, info);
    result.height = png_get_image_height(png, info);
    row.resize(png_get_rowbytes(png, info));
    for (std::uint32_t y = 0; y < result.height; ++y) png_read_row(png, row.data(), nullptr);
    png_read_end(png, info);
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, info, &texts, &count);
    for (int i = 0; i < count; ++i) result.texts.emplace_back(texts[i].key, texts[i].text);
    result.pixel.assign(row.begin(), row.begin() + std::min<std::size_t>(row.size(), 4));
    result.ok = true;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return result;
}

TEST(PngCard, WrittenCardsStillDecodeAsImages) {
  const Decoded placeholder = decode_with_libpng(png_card_placeholder());
  ASSERT_TRUE(placeholder.ok);
  EXPECT_EQ(placeholder.width, 1u);
  EXPECT_EQ(placeholder.height, 1u);
  EXPECT_EQ(placeholder.pixel, (std::vector<std::uint8_t>{0, 0, 0, 0}));

  Character card;
  card.name = "Ava \u2764";
  card.data.character_book = nlohmann::json::parse(R"({"entries":[]})");
  const std::string json = card_to_json(card);
  auto written = png_card_write(png_card_placeholder(), json);
  ASSERT_TRUE(written.ok());
  auto chunks = png_chunks_walk(*written);
  ASSERT_TRUE(chunks.ok());
  EXPECT_THAT(chunk_names(*chunks), ElementsAre("IHDR", "IDAT", "tEXt:chara", "tEXt:ccv3", "IEND"));

  const Decoded decoded = decode_with_libpng(*written);
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.pixel, (std::vector<std::uint8_t>{0, 0, 0, 0}));
  const std::string b64 = base64::encode(json);
  EXPECT_THAT(decoded.texts, ElementsAre(std::pair<std::string, std::string>{"chara", b64},
                                         std::pair<std::string, std::string>{"ccv3", b64}));

  auto text = png_card_read(*written);
  ASSERT_TRUE(text.ok());
  auto back = card_deserialize(*text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, card);
}

// Damaged files of every kind must give an answer, never a crash or a read
// out of bounds (the sanitizer build is where this bites).
TEST(PngCard, DamagedFilesOnlyEverFail) {
  const Bytes base = cat({*png_card_write(png_of({ihdr(), raw_chunk("IDAT", "data"), card_chunk("chara", "{}"), iend()}), "{\"n\":1}"),
                          Bytes{0, 0, 0}});
  std::mt19937 rng(20240611);
  std::size_t accepted = 0;
  const auto exercise = [&](const Bytes& file) {
    auto walked = png_chunks_walk(file);
    auto read = png_card_read(file);
    auto written = png_card_write(file, "{}");
    if (!walked.ok()) {
      EXPECT_FALSE(read.ok());
      EXPECT_FALSE(written.ok());
      EXPECT_EQ(read.error(), walked.error());
      return;
    }
    ++accepted;
    // Whatever walked must come out well formed and carry the new card.
    ASSERT_TRUE(written.ok());
    EXPECT_TRUE(crcs_valid(*written));
    EXPECT_EQ(png_card_read(*written).value(), "{}");
  };
  for (std::size_t i = 0; i < base.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes flipped = base;
      flipped[i] ^= static_cast<std::uint8_t>(1u << bit);
      exercise(flipped);
    }
  }
  for (int round = 0; round < 2000; ++round) {
    Bytes mangled = base;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) mangled[rng() % mangled.size()] = static_cast<std::uint8_t>(rng());
    mangled.resize(8 + rng() % (mangled.size() - 7));
    exercise(mangled);
  }
  // Flips in data or CRC bytes keep the structure, so some files must walk.
  EXPECT_GT(accepted, 0u);
}

}  // namespace
}  // namespace talvex::characters
