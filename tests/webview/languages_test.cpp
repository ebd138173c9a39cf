#include "runtime/webview/languages.h"

#include <gtest/gtest.h>

namespace talvex::runtime {
namespace {

using Tags = std::vector<std::string>;

TEST(PageLanguages, FromTheDesktopsListOfLanguages) {
  struct Case {
    const char* name;
    Tags names;
    Tags want;
  };
  const Case cases[] = {
      {"LANGUAGE=de in the C locale", {"de", "C"}, {"de"}},
      {"a full locale and its variants", {"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"}, {"de-DE", "de"}},
      {"a list of several", {"es_ES", "es", "en_GB", "en", "C"}, {"es-ES", "es", "en-GB", "en"}},
      {"a modifier", {"ca_ES@valencia", "ca", "POSIX"}, {"ca-ES", "ca"}},
      {"the C locale alone", {"C.UTF-8", "C"}, {}},
      {"nothing", {}, {}},
      {"a name that is no language", {"../x", "de"}, {"de"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(page_languages(c.names), c.want);
  }
}

}  // namespace
}  // namespace talvex::runtime
