#pragma once
// The languages the pages are offered (navigator.languages), from the
// desktop's own list of message languages (LANGUAGE, then the locale), as
// the web engine reads only the locale, and not at all when the locale is C.

#include <string>
#include <vector>

namespace talvex::runtime {

// Language tags from locale names in order of preference ("de_DE.UTF-8" is
// "de-DE"); encodings, modifiers, repeats and the C and POSIX locales left
// out. Empty when nothing is left.
std::vector<std::string> page_languages(const std::vector<std::string>& locale_names);

}  // namespace talvex::runtime
