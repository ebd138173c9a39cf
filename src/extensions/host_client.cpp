#include "extensions/host_client.h"

#include <unistd.h>

namespace talvex::extensions {

ExtensionHostClient::ExtensionHostClient(std::filesystem::path socket_path) : socket_path_(std::move(socket_path)) {}

ExtensionHostClient::~ExtensionHostClient() { disconnect(); }

bool ExtensionHostClient::connected() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

void ExtensionHostClient::attach(int fd) {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

void ExtensionHostClient::disconnect() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace talvex::extensions
