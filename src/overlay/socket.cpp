#include "overlay/socket.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>
#include <nlohmann/json.hpp>

#include "common/fd.h"
#include "common/log.h"
#include "common/unicode.h"

namespace talvex::overlay {
namespace {

namespace fs = std::filesystem;
using asio::local::stream_protocol;

constexpr std::string_view kSocketTarget = "talvex_lib::features::visual_overlay::socket";

std::string errno_text(int e) { return std::strerror(e); }

bool fill_address(sockaddr_un& addr, const std::string& path) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool someone_listens(const std::string& path) {
  sockaddr_un addr{};
  if (!fill_address(addr, path)) return false;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

Status claim_path(const fs::path& path) {
  const std::string p = path.string();
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 && ::lstat(p.c_str(), &st) != 0) return {};
  if (someone_listens(p)) return fail(p + " is in use by another Talvex");
  // Only a socket is ours to remove: a file of another kind stays.
  if (::lstat(p.c_str(), &st) != 0) return fail("remove stale " + p + ": " + errno_text(errno));
  if (!S_ISSOCK(st.st_mode)) return fail("remove stale " + p + ": not a socket");
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) return fail("remove stale " + p + ": " + errno_text(errno));
  return {};
}

// Creates each missing ancestor for our user alone.
Status make_parents(const fs::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  if (auto s = make_parents(dir.parent_path()); !s.ok()) return s;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text(errno));
  return {};
}

// Binds in a fresh private folder beside the path and moves the socket onto
// the path only once its bits are 0600, so it is never reachable looser.
Result<int, std::string> bind_listener(const fs::path& path) {
  const std::string p = path.string();
  sockaddr_un addr{};
  if (!fill_address(addr, p)) return fail("bind " + p + ": " + errno_text(ENAMETOOLONG));
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::string dir_template = (parent / ".overlay-XXXXXX").string();
  if (::mkdtemp(dir_template.data()) == nullptr) return fail("bind " + p + ": " + errno_text(errno));
  const std::string dir = dir_template;
  const std::string temp = dir + "/s";
  struct Cleanup {
    const std::string& dir;
    const std::string& temp;
    ~Cleanup() {
      ::unlink(temp.c_str());
      ::rmdir(dir.c_str());
    }
  } cleanup{dir, temp};

  if (!fill_address(addr, temp)) return fail("bind " + p + ": " + errno_text(ENAMETOOLONG));
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return fail("bind " + p + ": " + errno_text(errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return fail("bind " + p + ": " + errno_text(errno));
  }
  if (::chmod(temp.c_str(), 0600) != 0) return fail(errno_text(errno));
  if (::listen(fd.get(), 1024) != 0) return fail("bind " + p + ": " + errno_text(errno));
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, p.c_str(), RENAME_NOREPLACE) != 0) {
    return fail("bind " + p + ": " + errno_text(errno));
  }
  return fd.release();
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

// Counts the connections open; each holds a place until it is gone.
class OpenCount {
 public:
  bool take(std::size_t most) {
    std::size_t now = open_.load();
    do {
      if (now >= most) return false;
    } while (!open_.compare_exchange_weak(now, now + 1));
    return true;
  }
  void give_back() { open_.fetch_sub(1); }

 private:
  std::atomic<std::size_t> open_{0};
};

// The socket runs on a strand of its own, so its timer's handler and its
// read and write handlers never run at once.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(stream_protocol::socket socket, std::shared_ptr<const OverlayRequestHandler> handler,
             std::chrono::milliseconds request_time, std::shared_ptr<OpenCount> open)
      : socket_(std::move(socket)),
        handler_(std::move(handler)),
        deadline_(socket_.get_executor()),
        request_time_(request_time),
        open_(std::move(open)) {}
  ~Connection() { open_->give_back(); }

  void start() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->next(); });
  }

 private:
  // Answers the next complete line in the inbox, or reads more.
  void next() {
    const auto newline = inbox_.find('\n');
    if (newline != std::string::npos && newline <= kOverlayLineLimit) {
      request_came();
      std::string line = inbox_.substr(0, newline);
      inbox_.erase(0, newline + 1);
      answer(std::move(line), false);
      return;
    }
    if (inbox_.size() > kOverlayLineLimit) {
      request_came();
      reply(nlohmann::json{{"ok", false}, {"error", "request too large"}}, true);
      return;
    }
    if (eof_) {
      if (inbox_.empty()) return finish();
      request_came();
      std::string line = std::move(inbox_);
      inbox_.clear();
      answer(std::move(line), true);
      return;
    }
    if (!waiting_) wait_for_request();
    // Never more than the limit plus one bytes of a line are read.
    const std::size_t room = std::min(buffer_.size(), kOverlayLineLimit + 1 - inbox_.size());
    socket_.async_read_some(asio::buffer(buffer_.data(), room),
                            [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                              if (self->closed_) return;  // closed by its deadline
                              self->inbox_.append(self->buffer_.data(), n);
                              if (ec == asio::error::eof) {
                                self->eof_ = true;
                              } else if (ec) {
                                return self->broken(ec.message());
                              }
                              self->next();
                            });
  }

  // The time a request may take to arrive counts from when it is awaited,
  // never while its answer is worked out.
  void wait_for_request() {
    waiting_ = true;
    deadline_.expires_after(request_time_);
    deadline_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      if (ec || !self->waiting_ || self->closed_) return;
      self->broken("no complete request in time");
    });
  }

  void request_came() {
    waiting_ = false;
    deadline_.cancel();
  }

  void answer(std::string line, bool last) {
    if (!unicode::is_valid_utf8(line)) return broken("stream did not contain valid UTF-8");
    reply((*handler_)(unicode::trim(line)), last);
  }

  void reply(const nlohmann::json& object, bool last) {
    out_ = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out_.push_back('\n');
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this(), last](const asio::error_code& ec, std::size_t) {
                        if (ec) return self->broken(ec.message());
                        if (last) return self->finish();
                        self->next();
                      });
  }

  void broken(const std::string& why) {
    log::warn(kSocketTarget, "visual overlay: draw socket connection: {}", why);
    finish();
  }

  void finish() {
    if (closed_) return;
    closed_ = true;
    deadline_.cancel();
    asio::error_code ignored;
    socket_.shutdown(stream_protocol::socket::shutdown_send, ignored);
    socket_.close(ignored);
  }

  stream_protocol::socket socket_;
  std::shared_ptr<const OverlayRequestHandler> handler_;
  asio::steady_timer deadline_;
  std::chrono::milliseconds request_time_;
  std::shared_ptr<OpenCount> open_;
  std::array<char, 8192> buffer_{};
  std::string inbox_;
  std::string out_;
  bool eof_ = false;
  bool waiting_ = false;
  bool closed_ = false;
};

class Server final : public OverlaySocketServer, public std::enable_shared_from_this<Server> {
 public:
  Server(asio::io_context& io, OverlayRequestHandler handler, std::function<void(const std::string&)> on_end,
         OverlaySocketLimits limits)
      : io_(io),
        acceptor_(asio::make_strand(io)),
        handler_(std::make_shared<const OverlayRequestHandler>(std::move(handler))),
        on_end_(std::move(on_end)),
        limits_(limits) {}

  Status adopt(int fd) {
    asio::error_code ec;
    acceptor_.assign(stream_protocol(), fd, ec);
    if (ec) {
      ::close(fd);
      return fail(ec.message());
    }
    return {};
  }

  void accept() {
    acceptor_.async_accept(asio::make_strand(io_), [self = shared_from_this()](const asio::error_code& ec,
                                                                              stream_protocol::socket peer) {
      if (ec == asio::error::operation_aborted) return;
      if (ec == asio::error::would_block || ec == asio::error::try_again) return self->accept();
      if (ec) {
        if (self->on_end_) self->on_end_(ec.message());
        return;
      }
      if (!same_user(peer.native_handle())) {
        log::warn(kSocketTarget, "visual overlay: draw socket connection: {}", "peer is another user");
      } else if (!self->open_->take(self->limits_.connections)) {
        log::warn(kSocketTarget, "visual overlay: draw socket connection: {}", "too many connections open");
      } else {
        std::make_shared<Connection>(std::move(peer), self->handler_, self->limits_.request_time, self->open_)
            ->start();
      }
      self->accept();
    });
  }

  // The io context runs on several workers: the acceptor's handlers and its
  // close (asked for more than once at a stop) keep to one strand.
  void close() override {
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
      asio::error_code ignored;
      self->acceptor_.close(ignored);
    });
  }

 private:
  asio::io_context& io_;
  stream_protocol::acceptor acceptor_;
  std::shared_ptr<const OverlayRequestHandler> handler_;
  std::function<void(const std::string&)> on_end_;
  OverlaySocketLimits limits_;
  std::shared_ptr<OpenCount> open_ = std::make_shared<OpenCount>();
};

}  // namespace

Result<std::shared_ptr<OverlaySocketServer>, std::string> OverlaySocketServer::start(
    asio::io_context& io, const fs::path& path, OverlayRequestHandler handler,
    std::function<void(const std::string&)> on_end, OverlaySocketLimits limits) {
  if (auto s = claim_path(path); !s.ok()) return fail(s.error());
  if (path.has_parent_path()) {
    if (auto s = make_parents(path.parent_path()); !s.ok()) return fail(s.error());
  }
  TALVEX_TRY_ASSIGN(auto fd, bind_listener(path));
  auto server = std::make_shared<Server>(io, std::move(handler), std::move(on_end), limits);
  if (auto s = server->adopt(fd); !s.ok()) return fail(s.error());
  log::info(kSocketTarget, "visual overlay: draw socket at {}", path.string());
  server->accept();
  return std::shared_ptr<OverlaySocketServer>(server);
}

}  // namespace talvex::overlay
