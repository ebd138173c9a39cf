// The asset protocol over the embedded front end. Properties: every request
// is answered (the main page is always there); pages go out as UTF-8; the
// main page is always typed text/html, whatever extension was asked for.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/unicode.h"
#include "context/asset_store.h"
#include "fuzz/check.h"

namespace ctx = talvex::context;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = talvex::fuzz::as_text(data, size);
  const ctx::AssetStore& store = ctx::embedded_asset_store();
  static const std::string main_page = *store.asset_store_get("/index.html");
  const auto served = ctx::resolve_asset(store, path);
  TALVEX_FUZZ_CHECK(served.ok(), talvex::fuzz::shown(path) + ": " + served.error());
  TALVEX_FUZZ_CHECK(!served->content_type.empty());
  TALVEX_FUZZ_CHECK(!served->policy_header.has_value());
  if (served->content_type == "text/html") {
    TALVEX_FUZZ_CHECK(talvex::unicode::is_valid_utf8(served->bytes), talvex::fuzz::shown(path));
  }
  if (served->bytes == main_page) {
    TALVEX_FUZZ_CHECK(served->content_type == "text/html", talvex::fuzz::shown(path) + " got the main page as " + served->content_type);
  }
  const auto response = ctx::serve_asset_request(store, path);
  TALVEX_FUZZ_CHECK(response.status == 200 && response.content_type == served->content_type);
  return 0;
}
