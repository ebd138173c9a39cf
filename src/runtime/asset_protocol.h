#pragma once
// One answer of the asset protocol: what a web view receives for a request
// of the program's own scheme ("talvex://localhost/<path>").

#include <functional>
#include <string>
#include <string_view>

namespace talvex::runtime {

inline constexpr const char* kAssetScheme = "talvex";
inline constexpr const char* kAssetOrigin = "talvex://localhost";

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
};

// Serves a request path ("/desktop-bar", "/assets/app.js"); callable from
// the main thread of the backend that shows the pages.
using AssetProtocol = std::function<AssetResponse(std::string_view path)>;

}  // namespace talvex::runtime
