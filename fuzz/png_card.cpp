// Cards inside PNG files. Properties: the chunks walked, encoded again, walk
// back the same; a card read is UTF-8; a card written into an image reads
// back as written, and writing it again changes nothing.

#include <cstddef>
#include <cstdint>
#include <string>

#include "character/png_card.h"
#include "common/unicode.h"
#include "fuzz/check.h"

namespace c = talvex::characters;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const c::ByteView png(data, size);
  const auto read = c::png_card_read(png);
  if (read.ok()) {
    TALVEX_FUZZ_CHECK(talvex::unicode::is_valid_utf8(*read));
  } else {
    TALVEX_FUZZ_CHECK(!read.error().message().empty());
  }

  const auto chunks = c::png_chunks_walk(png);
  if (!chunks.ok()) {
    TALVEX_FUZZ_CHECK(!c::png_card_write(png, "{}").ok());
    return 0;
  }
  TALVEX_FUZZ_CHECK(!chunks->empty() && chunks->back().is("IEND"));
  const auto encoded = c::png_chunks_encode(*chunks);
  TALVEX_FUZZ_CHECK(encoded.ok());
  const auto rewalked = c::png_chunks_walk(*encoded);
  TALVEX_FUZZ_CHECK(rewalked.ok() && *rewalked == *chunks);

  // The card text: what the image held, else its own bytes made UTF-8.
  const std::string card = read.ok() ? *read : talvex::unicode::to_utf8_lossy(talvex::fuzz::as_text(data, size));
  const auto written = c::png_card_write(png, card);
  TALVEX_FUZZ_CHECK(written.ok(), written.error().message());
  const auto card_back = c::png_card_read(*written);
  TALVEX_FUZZ_CHECK(card_back.ok() && *card_back == card, card_back.ok() ? *card_back : card_back.error().message());
  const auto rewritten = c::png_card_write(*written, card);
  TALVEX_FUZZ_CHECK(rewritten.ok() && *rewritten == *written);
  return 0;
}
