// The environment file. Properties: every entry is trimmed and single-line,
// and the entries written back as "KEY=value" lines read again the same.

#include <cstddef>
#include <cstdint>

#include "app/env_file.h"
#include "common/unicode.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = talvex::fuzz::as_text(data, size);
  // Files that are not UTF-8 are ignored before parsing.
  if (!talvex::unicode::is_valid_utf8(text)) return 0;
  const auto entries = talvex::app::parse_env_file(text);
  std::string written;
  for (const auto& e : entries) {
    TALVEX_FUZZ_CHECK(e.key.find_first_of("=\n") == std::string::npos, talvex::fuzz::shown(e.key));
    TALVEX_FUZZ_CHECK(e.value.find('\n') == std::string::npos, talvex::fuzz::shown(e.value));
    TALVEX_FUZZ_CHECK(talvex::unicode::trim(e.key) == e.key && talvex::unicode::trim(e.value) == e.value);
    TALVEX_FUZZ_CHECK(!e.key.starts_with('#'));
    written += e.key + "=" + e.value + "\n";
  }
  const auto again = talvex::app::parse_env_file(written);
  TALVEX_FUZZ_CHECK(again.size() == entries.size(), talvex::fuzz::shown(written));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    TALVEX_FUZZ_CHECK(again[i].key == entries[i].key && again[i].value == entries[i].value, talvex::fuzz::shown(written));
  }
  return 0;
}
