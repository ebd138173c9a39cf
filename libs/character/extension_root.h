#pragma once
// A read-only source of cards: an installed extension's slug and the folder
// that holds its card files.

#include <filesystem>
#include <string>

namespace talvex::characters {

struct ExtensionRoot {
  std::string slug;
  std::filesystem::path folder;
  bool operator==(const ExtensionRoot&) const = default;
};

}  // namespace talvex::characters
