// The desktop's window texts as the snapshot reads them. Properties: names
// and titles are trimmed; a document hint is a piece of its title of at most
// 200 bytes; an application name never holds the separator; only the
// frontmost window has a process id; valid text stays valid.

#include <cstddef>
#include <cstdint>

#include "activity/snapshot.h"
#include "common/unicode.h"
#include "fuzz/check.h"

namespace a = talvex::activity;
namespace u = talvex::unicode;

namespace {

void check_window(const a::ActivityWindow& w, bool valid) {
  TALVEX_FUZZ_CHECK(u::trim(w.app_name) == w.app_name, talvex::fuzz::shown(w.app_name));
  TALVEX_FUZZ_CHECK(u::trim(w.title) == w.title, talvex::fuzz::shown(w.title));
  if (w.document_hint) {
    TALVEX_FUZZ_CHECK(!w.document_hint->empty() && w.document_hint->size() <= 200, *w.document_hint);
    TALVEX_FUZZ_CHECK(w.title.find(*w.document_hint) != std::string::npos,
                      talvex::fuzz::shown(*w.document_hint) + " not in " + talvex::fuzz::shown(w.title));
  }
  if (valid) TALVEX_FUZZ_CHECK(u::is_valid_utf8(w.title) && u::is_valid_utf8(w.app_name), talvex::fuzz::shown(w.title));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = talvex::fuzz::as_text(data, size);
  const bool valid = u::is_valid_utf8(text);
  if (auto front = a::parse_frontmost(text)) {
    check_window(*front, valid);
    TALVEX_FUZZ_CHECK(front->app_name.find("|||") == std::string::npos, talvex::fuzz::shown(front->app_name));
  }
  for (const auto& w : a::parse_visible_windows(text)) {
    check_window(w, valid);
    TALVEX_FUZZ_CHECK(!w.pid, talvex::fuzz::shown(text));
    TALVEX_FUZZ_CHECK(w.app_name.find("|||") == std::string::npos, talvex::fuzz::shown(w.app_name));
  }
  const std::string cut = a::cut_utf8(std::string(text), 64);
  TALVEX_FUZZ_CHECK(cut.size() <= 64 && text.starts_with(cut), talvex::fuzz::shown(text));
  if (valid) TALVEX_FUZZ_CHECK(u::is_valid_utf8(cut), talvex::fuzz::shown(text));
  return 0;
}
