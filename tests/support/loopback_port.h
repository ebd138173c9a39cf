#pragma once
// TCP sockets on free loopback ports, for tests that need a port with
// nothing behind it or a server that never answers.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace talvex::testing {

// A socket bound to a free loopback port, closed when dropped; fd is -1 when
// none could be had. A listening one accepts connections into its backlog
// and never answers them.
class LoopbackSocket {
 public:
  explicit LoopbackSocket(bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || (listening && ::listen(fd_, 4) != 0) ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      close();
      return;
    }
    port_ = ntohs(addr.sin_port);
  }
  ~LoopbackSocket() { close(); }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  int fd() const { return fd_; }
  int port() const { return port_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port nothing listens on: bound once, then let go.
inline int closed_loopback_port() { return LoopbackSocket(false).port(); }

}  // namespace talvex::testing
