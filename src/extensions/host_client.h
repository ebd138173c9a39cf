#pragma once
// The extension host's socket client: one persistent connection, one
// request at a time, each reply read whole before the next request goes
// out.
//
// Every exchange is bounded (a host that stops answering must not hold the
// stop or the exit), and a failure that leaves the stream out of step shuts
// the connection down, so a late reply can never be taken for another
// request's.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/fd.h"
#include "common/result.h"

namespace talvex::extensions {

struct HostClientOptions {
  // The whole exchange of one request: writing it and reading the reply.
  std::chrono::milliseconds exchange_timeout{30000};
};

class ExtensionHostClient {
 public:
  explicit ExtensionHostClient(std::filesystem::path socket_path, HostClientOptions options = {});
  ~ExtensionHostClient();
  ExtensionHostClient(const ExtensionHostClient&) = delete;
  ExtensionHostClient& operator=(const ExtensionHostClient&) = delete;

  const std::filesystem::path& socket_path() const { return socket_path_; }
  bool connected() const;

  // "Failed to connect to socket: {}".
  Status connect();
  // Takes over a connected socket (closing any previous one).
  void attach(int fd);
  // Shuts the connection down first, so an exchange in progress ends at
  // once, then closes it. Always succeeds.
  void disconnect();

  // The reply's result, or the error text.
  Result<nlohmann::json> send_json_rpc_request(std::string_view method,
                                               const std::optional<nlohmann::json>& params = std::nullopt);

 private:
  void install(int fd);
  void shut_down_live();

  const std::filesystem::path socket_path_;
  const HostClientOptions options_;

  std::mutex stream_mutex_;  // held for a whole exchange
  Fd fd_;                    // guarded by stream_mutex_

  // The same descriptor, reachable without the stream lock for shutdown().
  // It is only closed with both locks held.
  std::mutex live_mutex_;
  int live_fd_ = -1;

  mutable std::mutex connected_mutex_;
  bool connected_ = false;
};

}  // namespace talvex::extensions
