#include "overlay/socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <nlohmann/json.hpp>

namespace talvex::overlay {
namespace {

namespace fs = std::filesystem;

// A blocking client of the socket.
class Client {
 public:
  explicit Client(const fs::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
      const auto n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;  // the server may close early
      off += static_cast<std::size_t>(n);
    }
  }
  void close_write() { ::shutdown(fd_, SHUT_WR); }
  // Everything until the server closes.
  std::string read_all() {
    std::string out;
    char buf[4096];
    for (;;) {
      const auto n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Whether the server closes the connection, sending nothing, within the
  // limit.
  bool closed_unanswered(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
    char c;
    const auto n = ::read(fd_, &c, 1);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }
  std::string read_line() {
    std::string out;
    char c;
    while (::read(fd_, &c, 1) == 1) {
      if (c == '\n') return out;
      out.push_back(c);
    }
    return out + "<closed>";
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

class OverlaySocket : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("overlay-socket-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    path_ = dir_ / "data" / "overlay.sock";
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    for (auto& s : servers_) s->close();
    guard_.reset();
    io_.stop();
    thread_.join();
    fs::remove_all(dir_);
  }
  Result<std::shared_ptr<OverlaySocketServer>, std::string> start(OverlaySocketLimits limits = {}) {
    auto s = OverlaySocketServer::start(
        io_, path_,
        [](std::string_view line) {
          return nlohmann::json{{"ok", true}, {"echo", std::string(line).substr(0, 40)}, {"size", line.size()}};
        },
        {}, limits);
    if (s.ok()) servers_.push_back(*s);
    return s;
  }

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_{std::in_place, io_.get_executor()};
  std::thread thread_;
  fs::path dir_;
  fs::path path_;
  std::vector<std::shared_ptr<OverlaySocketServer>> servers_;
};

TEST_F(OverlaySocket, SocketIsPrivateAndNothingIsLeftBeside) {
  const mode_t old = ::umask(0);
  auto s = start();
  ::umask(old);
  ASSERT_TRUE(s.ok()) << s.error();
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path_.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(path_.parent_path())) beside.push_back(e.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"overlay.sock"});
}

TEST_F(OverlaySocket, LiveStaleAndForeignFilesAtThePath) {
  ASSERT_TRUE(start().ok());
  auto second = start();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), path_.string() + " is in use by another Talvex");
  {
    Client c(path_);  // the first still serves
    c.send("{}\n");
    EXPECT_EQ(c.read_line(), R"({"echo":"{}","ok":true,"size":2})");
  }
  servers_.front()->close();
  // A socket nobody listens on is stale: replaced.
  for (int i = 0; i < 100000 && Client(path_).connected(); ++i) std::this_thread::yield();
  auto third = start();
  ASSERT_TRUE(third.ok()) << third.error();
  servers_.back()->close();

  fs::remove(path_);
  std::ofstream(path_) << "keep me";
  auto fourth = start();
  ASSERT_FALSE(fourth.ok());
  EXPECT_EQ(fourth.error(), "remove stale " + path_.string() + ": not a socket");
  std::ifstream in(path_);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "keep me");
}

TEST_F(OverlaySocket, LinesAndTheirReplies) {
  ASSERT_TRUE(start().ok());
  {
    Client c(path_);
    c.send("one\n \t two\r\n\n");
    EXPECT_EQ(c.read_line(), R"({"echo":"one","ok":true,"size":3})");
    EXPECT_EQ(c.read_line(), R"({"echo":"two","ok":true,"size":3})");
    EXPECT_EQ(c.read_line(), R"({"echo":"","ok":true,"size":0})");
    c.send("last");
    c.close_write();
    EXPECT_EQ(c.read_all(), "{\"echo\":\"last\",\"ok\":true,\"size\":4}\n");
  }
  {
    Client c(path_);
    c.send("ok\nbad \xff line\nnever\n");
    EXPECT_EQ(c.read_all(), "{\"echo\":\"ok\",\"ok\":true,\"size\":2}\n");
  }
}

TEST_F(OverlaySocket, LineLimit) {
  ASSERT_TRUE(start().ok());
  {
    Client c(path_);
    std::thread writer([&] { c.send(std::string(kOverlayLineLimit, 'a') + "\nnext\n"); });
    EXPECT_NE(c.read_line().find("\"size\":1048576"), std::string::npos);
    EXPECT_EQ(c.read_line(), R"({"echo":"next","ok":true,"size":4})");
    writer.join();
  }
  {
    Client c(path_);
    std::thread writer([&] { c.send(std::string(kOverlayLineLimit + 1, 'a') + "\nnext\n"); });
    EXPECT_EQ(c.read_all(), "{\"error\":\"request too large\",\"ok\":false}\n");
    writer.join();
  }
}

TEST_F(OverlaySocket, ManyClientsAtOnce) {
  ASSERT_TRUE(start().ok());
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 20; ++i) clients.push_back(std::make_unique<Client>(path_));
  for (int i = 0; i < 20; ++i) clients[i]->send(std::to_string(i) + "\n");
  for (int i = 19; i >= 0; --i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(clients[i]->read_line(), "{\"echo\":\"" + n + "\",\"ok\":true,\"size\":" + std::to_string(n.size()) + "}");
  }
}

TEST_F(OverlaySocket, ClientsThatSendNoCompleteRequestInTimeAreClosed) {
  ASSERT_TRUE(start({.request_time = std::chrono::milliseconds(100)}).ok());
  Client silent(path_);
  Client trickling(path_);
  trickling.send("{\"op\":");
  Client answered(path_);
  answered.send("one\n");
  EXPECT_EQ(answered.read_line(), R"({"echo":"one","ok":true,"size":3})");
  EXPECT_TRUE(silent.closed_unanswered());
  EXPECT_TRUE(trickling.closed_unanswered());
  // The time counts again from the last reply.
  EXPECT_TRUE(answered.closed_unanswered());
}

TEST_F(OverlaySocket, ConnectionsPastTheLimitAreClosedUntilOneEnds) {
  ASSERT_TRUE(start({.connections = 2}).ok());
  auto first = std::make_unique<Client>(path_);
  Client second(path_);
  for (Client* c : {first.get(), &second}) {
    c->send("hi\n");
    EXPECT_EQ(c->read_line(), R"({"echo":"hi","ok":true,"size":2})");
  }
  EXPECT_TRUE(Client(path_).closed_unanswered());
  first.reset();
  // The place of the first is free once the server has seen it go.
  bool served = false;
  for (int attempt = 0; attempt < 1000 && !served; ++attempt) {
    Client next(path_);
    next.send("again\n");
    served = next.read_line() == R"({"echo":"again","ok":true,"size":5})";
  }
  EXPECT_TRUE(served);
  second.send("still\n");
  EXPECT_EQ(second.read_line(), R"({"echo":"still","ok":true,"size":5})");
}

// Even with the socket's bits loosened, another user is closed unanswered.
TEST_F(OverlaySocket, AnotherUserGetsNoReply) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_TRUE(start().ok());
  ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(path_.parent_path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit codes: 2 set-up failed, 3 got bytes back, 0 closed unanswered.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(2);
    const char line[] = "{\"op\":\"status\"}\n";
    if (::send(fd, line, sizeof line - 1, MSG_NOSIGNAL) < 0) ::_exit(0);
    char c;
    ::_exit(::read(fd, &c, 1) > 0 ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  Client mine(path_);
  mine.send("x\n");
  EXPECT_EQ(mine.read_line(), R"({"echo":"x","ok":true,"size":1})");
}

}  // namespace
}  // namespace talvex::overlay
