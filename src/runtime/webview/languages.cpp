#include "runtime/webview/languages.h"

#include <algorithm>

namespace talvex::runtime {

std::vector<std::string> page_languages(const std::vector<std::string>& locale_names) {
  std::vector<std::string> out;
  for (const std::string& name : locale_names) {
    std::string tag = name.substr(0, name.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") continue;
    if (!std::all_of(tag.begin(), tag.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        })) {
      continue;
    }
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(std::move(tag));
  }
  return out;
}

}  // namespace talvex::runtime
