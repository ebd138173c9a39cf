#pragma once
// The overlay socket: a Unix stream socket only our user can open, one
// request per line, one reply line each, served on the runtime's io context
// (accepting and idle clients hold no thread; replies are worked out on a
// worker).

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"

namespace asio {
class io_context;
}

namespace talvex::overlay {

inline constexpr std::size_t kOverlayLineLimit = 0x100000;

using OverlayRequestHandler = std::function<nlohmann::json(std::string_view line)>;

class OverlaySocketServer {
 public:
  // Claims `path` (a live socket there fails, a stale one is removed) and
  // starts accepting. `on_end` runs once if accepting later fails.
  static Result<std::shared_ptr<OverlaySocketServer>, std::string> start(
      asio::io_context& io, const std::filesystem::path& path, OverlayRequestHandler handler,
      std::function<void(const std::string&)> on_end = {});
  virtual ~OverlaySocketServer() = default;
  // Stops accepting; connections already open go on.
  virtual void close() = 0;
};

}  // namespace talvex::overlay
