#pragma once
// The fixed identity texts of the app-core commands.

#include <string>
#include <string_view>

namespace talvex::commands::core {

inline constexpr std::string_view kAppInfoName = "Talvex-App";
inline constexpr std::string_view kAppInfoVersion = "0.1.195";
inline constexpr std::string_view kAppInfoAuthors = "you";

struct AppInfo {
  std::string name{kAppInfoName};
  std::string version{kAppInfoVersion};
  std::string authors{kAppInfoAuthors};
};

// Compact JSON with the members name, version, authors in that order.
std::string to_json(const AppInfo& info);

// "Hello, {name}! You've been greeted from C++!"
std::string greeting(std::string_view name);

}  // namespace talvex::commands::core
