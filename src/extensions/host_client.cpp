#include "extensions/host_client.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/log.h"
#include "extensions/host_protocol.h"

namespace talvex::extensions {
namespace {

constexpr const char* kHostClientTarget = "talvex_lib::features::inngest_feature::ipc::socket";
using Clock = std::chrono::steady_clock;

std::string sys_error(int e) { return std::strerror(e); }

// Why an exchange failed, and whether the stream is still in step.
struct Failure {
  std::string text;
  bool out_of_step = false;
};

class Exchange {
 public:
  Exchange(int fd, Clock::time_point deadline) : fd_(fd), deadline_(deadline) {}

  // Waits for `events`; false with errno set on a time-out or a failure.
  bool wait(short events) {
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) {
        errno = ETIMEDOUT;
        return false;
      }
      pollfd p{fd_, events, 0};
      const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) return false;
    }
  }

  std::optional<Failure> write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) return Failure{"Failed to write to socket: " + sys_error(EPIPE), true};
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (wait(POLLOUT)) continue;
      }
      return Failure{"Failed to write to socket: " + sys_error(errno), true};
    }
    return std::nullopt;
  }

  // Appends what arrives next (at most `most` bytes); 0 at end of stream.
  Result<std::size_t, Failure> read_some(std::string& buffer, std::size_t most) {
    char chunk[8192];
    for (;;) {
      const ssize_t n = ::recv(fd_, chunk, std::min(most, sizeof chunk), 0);
      if (n >= 0) {
        buffer.append(chunk, static_cast<std::size_t>(n));
        return static_cast<std::size_t>(n);
      }
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait(POLLIN)) continue;
      return fail_with(Failure{"Failed to read from socket: " + sys_error(errno), true});
    }
  }

  // Reads one frame: until its header end and the announced body are in.
  // A frame over the cap has its body read and dropped, so the stream stays
  // in step.
  Result<std::string, Failure> read_frame() {
    // What came in behind the last frame (a second reply read with its
    // header) starts this one.
    std::string buffer = std::exchange(ahead_, std::string());
    std::size_t header_end = std::string::npos;
    while ((header_end = find_header_end(buffer)) == std::string::npos) {
      if (buffer.size() >= kMaxReplyFrame) {
        return fail_with(Failure{"Failed to decode response: Invalid message format: no header end", true});
      }
      TALVEX_TRY_ASSIGN(auto n, read_some(buffer, kMaxReplyFrame - buffer.size()));
      if (n == 0) {
        if (buffer.empty()) return fail_with(Failure{"Connection closed", true});
        return fail_with(Failure{"Failed to decode response: Invalid message format: no header end", true});
      }
    }
    const auto length = content_length(buffer.substr(0, header_end));
    if (!length) return fail_with(Failure{"Failed to decode response: Invalid Content-Length header", true});
    const std::size_t body_start = header_end + 4;
    if (*length > kMaxReplyFrame - body_start) {
      std::uint64_t left = *length - (buffer.size() - body_start);
      while (left > 0) {
        std::string drop;
        TALVEX_TRY_ASSIGN(auto n, read_some(drop, static_cast<std::size_t>(std::min<std::uint64_t>(left, 8192))));
        if (n == 0) break;
        left -= n;
      }
      return fail_with(Failure{"Failed to decode response: Incomplete message", false});
    }
    const std::size_t total = body_start + static_cast<std::size_t>(*length);
    while (buffer.size() < total) {
      TALVEX_TRY_ASSIGN(auto n, read_some(buffer, total - buffer.size()));
      if (n == 0) return fail_with(Failure{"Failed to decode response: Incomplete message", true});
    }
    ahead_ = buffer.substr(total);
    buffer.resize(total);
    auto body = decode_frame(buffer);
    if (!body.ok()) return fail_with(Failure{std::move(body).error(), true});
    return std::move(*body);
  }

  // Bytes nobody asked for (the tail of an earlier reply) are dropped
  // before a request goes out.
  void drain() {
    char chunk[4096];
    while (::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT) > 0) {
    }
  }

 private:
  int fd_;
  Clock::time_point deadline_;
  std::string ahead_;
};

}  // namespace

ExtensionHostClient::ExtensionHostClient(std::filesystem::path socket_path, HostClientOptions options)
    : socket_path_(std::move(socket_path)), options_(options) {}

ExtensionHostClient::~ExtensionHostClient() {
  std::lock_guard stream(stream_mutex_);
  fd_.reset();
}

bool ExtensionHostClient::connected() const {
  std::lock_guard lock(connected_mutex_);
  return connected_;
}

Status ExtensionHostClient::connect() {
  log::write(log::Level::Info, kHostClientTarget, "Connecting to extension host", {{"path", socket_path_.string()}});
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket_path_.string();
  if (path.size() >= sizeof address.sun_path) return fail("Failed to connect to socket: " + sys_error(ENAMETOOLONG));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail("Failed to connect to socket: " + sys_error(errno));
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail("Failed to connect to socket: " + sys_error(errno));
  install(fd.release());
  log::info(kHostClientTarget, "Connected to extension host");
  return {};
}

void ExtensionHostClient::attach(int fd) { install(fd); }

void ExtensionHostClient::install(int fd) {
  // Non-blocking, so every wait on it goes through the exchange's deadline.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  {
    shut_down_live();
    std::lock_guard stream(stream_mutex_);
    std::lock_guard live(live_mutex_);
    fd_.reset(fd);
    live_fd_ = fd;
  }
  std::lock_guard lock(connected_mutex_);
  connected_ = true;
}

void ExtensionHostClient::shut_down_live() {
  std::lock_guard live(live_mutex_);
  if (live_fd_ >= 0) ::shutdown(live_fd_, SHUT_RDWR);
}

void ExtensionHostClient::disconnect() {
  shut_down_live();
  {
    std::lock_guard stream(stream_mutex_);
    std::lock_guard live(live_mutex_);
    fd_.reset();
    live_fd_ = -1;
  }
  {
    std::lock_guard lock(connected_mutex_);
    connected_ = false;
  }
  log::info(kHostClientTarget, "Disconnected from extension host");
}

Result<nlohmann::json> ExtensionHostClient::send_json_rpc_request(std::string_view method,
                                                                  const std::optional<nlohmann::json>& params) {
  if (!connected()) return fail("Not connected to extension host");
  const std::string id = fresh_request_id();
  log::write(log::Level::Debug, kHostClientTarget, "Sending IPC request", {{"method", std::string(method)}, {"id", id}});
  TALVEX_TRY_ASSIGN(auto body, encode_request(method, params, id));

  std::lock_guard stream(stream_mutex_);
  if (!fd_) return fail("No stream connection");
  Exchange exchange(fd_.get(), Clock::now() + options_.exchange_timeout);
  exchange.drain();
  // Only the reply that carries this request's id answers it: one for
  // another id (a late or stray reply) is passed over, and a request whose
  // reply never comes fails at the deadline.
  auto reply = [&]() -> Result<JsonRpcResponse, Failure> {
    if (auto failed = exchange.write_all(frame(body))) return fail_with(std::move(*failed));
    for (;;) {
      TALVEX_TRY_ASSIGN(auto text, exchange.read_frame());
      auto response = parse_response(text);
      if (!response.ok()) return fail_with(Failure{std::move(response).error(), false});
      if (response->id == id) return std::move(*response);
      log::write(log::Level::Warn, kHostClientTarget, "Response ID mismatch", {{"expected", id}, {"got", response->id}});
    }
  }();
  if (!reply.ok()) {
    // Later requests then fail as after a dead host, never with this reply.
    if (reply.error().out_of_step) ::shutdown(fd_.get(), SHUT_RDWR);
    return fail(std::move(reply).error().text);
  }
  return json_rpc_result(*reply);
}

}  // namespace talvex::extensions
