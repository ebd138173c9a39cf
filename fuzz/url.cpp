// The URL parser. Properties: a parsed address prints as text that parses
// back to the same parts and prints the same again; a refusal says why.

#include <cstddef>
#include <cstdint>

#include "common/url.h"
#include "fuzz/check.h"

namespace {

std::string parts(const talvex::Url& u) {
  return "scheme " + u.scheme + " host " + talvex::fuzz::shown(u.host) + " user " + talvex::fuzz::shown(u.user) +
         " port " + (u.port ? std::to_string(*u.port) : "-") + " path " + talvex::fuzz::shown(u.path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = talvex::fuzz::as_text(data, size);
  const auto url = talvex::Url::parse(text);
  if (!url.ok()) {
    TALVEX_FUZZ_CHECK(url.error().starts_with("invalid URL: "), url.error());
    return 0;
  }
  const std::string printed = url->to_string();
  const auto again = talvex::Url::parse(printed);
  TALVEX_FUZZ_CHECK(again.ok(), talvex::fuzz::shown(text) + " printed as " + printed + ", refused: " + again.error());
  TALVEX_FUZZ_CHECK(*again == *url, talvex::fuzz::shown(text) + ": " + parts(*url) + " printed as " + printed +
                                        ", read back as " + parts(*again));
  TALVEX_FUZZ_CHECK(again->to_string() == printed, printed);
  const auto redacted = talvex::Url::parse(url->redacted());
  TALVEX_FUZZ_CHECK(redacted.ok() && redacted->host == url->host && redacted->port == url->port,
                    talvex::fuzz::shown(text) + " redacted as " + url->redacted());
  return 0;
}
