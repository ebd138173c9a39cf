#pragma once
// The extension host's socket client, as far as stopping the host needs it:
// one connection slot that can be dropped. Connecting and the requests come
// with the extension-host protocol.

#include <filesystem>
#include <mutex>

namespace talvex::extensions {

class ExtensionHostClient {
 public:
  explicit ExtensionHostClient(std::filesystem::path socket_path);
  ~ExtensionHostClient();
  ExtensionHostClient(const ExtensionHostClient&) = delete;
  ExtensionHostClient& operator=(const ExtensionHostClient&) = delete;

  const std::filesystem::path& socket_path() const { return socket_path_; }
  bool connected() const;
  // Takes over a connected socket (closing any previous one).
  void attach(int fd);
  // Closes the connection; nothing happens when there is none.
  void disconnect();

 private:
  const std::filesystem::path socket_path_;
  mutable std::mutex mutex_;
  int fd_ = -1;
};

}  // namespace talvex::extensions
