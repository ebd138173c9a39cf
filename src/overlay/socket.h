#pragma once
// The overlay socket: a Unix stream socket only our user can open, one
// request per line, one reply line each, served on the runtime's io context
// (accepting and idle clients hold no thread; replies are worked out on a
// worker).

#include <chrono>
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

// What one client may hold: a connection that has not sent a complete
// request this long after it opened (or after its last reply) is closed, and
// past `connections` open at once a new one is closed unanswered, so idle or
// trickling clients cannot pile up.
struct OverlaySocketLimits {
  std::chrono::milliseconds request_time{30000};
  std::size_t connections = 64;
};

class OverlaySocketServer {
 public:
  // Claims `path` (a live socket there fails, a stale one is removed) and
  // starts accepting. `on_end` runs once if accepting later fails.
  static Result<std::shared_ptr<OverlaySocketServer>, std::string> start(
      asio::io_context& io, const std::filesystem::path& path, OverlayRequestHandler handler,
      std::function<void(const std::string&)> on_end = {}, OverlaySocketLimits limits = {});
  virtual ~OverlaySocketServer() = default;
  // Stops accepting; connections already open go on.
  virtual void close() = 0;
};

}  // namespace talvex::overlay
