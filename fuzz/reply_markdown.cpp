// The island's reply Markdown (line reader and inline parser). Properties:
// runs are non-empty valid UTF-8 and differ from their neighbours; only
// http, https and mailto links survive; the text never ends in a line break;
// reading is deterministic.

#include <cstddef>
#include <cstdint>

#include "common/unicode.h"
#include "fuzz/check.h"
#include "island/markdown_inline.h"
#include "island/reply_markdown.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = talvex::fuzz::as_text(data, size);
  const auto styled = talvex::island::ReplyMarkdown::parseBlocks(text);
  const auto& runs = styled.runs;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const auto& r = runs[i];
    TALVEX_FUZZ_CHECK(!r.text.empty(), talvex::fuzz::shown(text));
    TALVEX_FUZZ_CHECK(talvex::unicode::is_valid_utf8(r.text), talvex::fuzz::shown(r.text));
    if (r.link) {
      const std::string scheme = talvex::island::markdown::link_scheme(*r.link);
      TALVEX_FUZZ_CHECK(scheme == "http" || scheme == "https" || scheme == "mailto", *r.link);
    }
  }
  if (!runs.empty()) {
    const char last = runs.back().text.back();
    TALVEX_FUZZ_CHECK(last != '\n' && last != '\r', talvex::fuzz::shown(text));
  }
  TALVEX_FUZZ_CHECK(talvex::island::ReplyMarkdown::parseBlocks(text) == styled, talvex::fuzz::shown(text));
  const auto inline_runs = talvex::island::markdown::parse_inline(text);
  for (std::size_t i = 1; i < inline_runs.size(); ++i) {
    auto a = inline_runs[i - 1];
    auto b = inline_runs[i];
    a.text.clear();
    b.text.clear();
    TALVEX_FUZZ_CHECK(!(a == b), "neighbouring runs with the same attributes: " + talvex::fuzz::shown(text));
  }
  return 0;
}
