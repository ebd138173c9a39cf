// The agent server's chat event stream. Properties: how the bytes are cut
// into chunks changes nothing (the first input byte picks the cut); every
// block reported has an event; event and data are valid UTF-8, trimmed and
// one line each; there are never more blocks than blank-line ends.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/event_stream.h"
#include "common/unicode.h"
#include "fuzz/check.h"

namespace a = talvex::agent;
namespace u = talvex::unicode;

namespace {

bool one_trimmed_line(const std::string& text) {
  return u::is_valid_utf8(text) && u::trim(text) == text && text.find('\n') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = data[0] % 16 + 1;
  const std::string_view bytes = talvex::fuzz::as_text(data + 1, size - 1);

  a::EventStreamDecoder whole;
  const auto at_once = whole.feed(bytes);
  a::EventStreamDecoder pieces;
  std::vector<a::StreamBlock> cut;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    for (auto& block : pieces.feed(bytes.substr(at, step))) cut.push_back(std::move(block));
  }
  TALVEX_FUZZ_CHECK(cut == at_once, "chunking changed the blocks of " + talvex::fuzz::shown(bytes));

  std::string normalized(bytes);
  for (std::size_t at; (at = normalized.find("\r\n")) != std::string::npos;) normalized.erase(at, 1);
  std::size_t ends = 0;
  for (std::size_t at = 0; (at = normalized.find("\n\n", at)) != std::string::npos; at += 2) ++ends;
  TALVEX_FUZZ_CHECK(at_once.size() <= ends, talvex::fuzz::shown(bytes));
  for (const auto& block : at_once) {
    TALVEX_FUZZ_CHECK(!block.event.empty(), talvex::fuzz::shown(bytes));
    TALVEX_FUZZ_CHECK(one_trimmed_line(block.event), talvex::fuzz::shown(block.event));
    TALVEX_FUZZ_CHECK(one_trimmed_line(block.data), talvex::fuzz::shown(block.data));
  }
  return 0;
}
