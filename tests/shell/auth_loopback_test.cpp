#include "shell/auth_loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/log.h"
#include "runtime/services.h"
#include "shell_test_support.h"

namespace talvex::shell {
namespace {

using namespace std::chrono_literals;

constexpr const char* kState = "abc-DEF_0123456789";

// -1 when nothing listens on the port.
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `request` and reads the answer to its end (a reset after the answer
// counts as the end).
std::string http_exchange(std::uint16_t port, const std::string& request) {
  const int fd = connect_to(port);
  if (fd < 0) return "(refused)";
  // An answer that does not come within 10 s reads as none.
  const timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (!request.empty()) (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  while (true) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string status_line(const std::string& response) { return response.substr(0, response.find("\r\n")); }
std::string body(const std::string& response) {
  const auto at = response.find("\r\n\r\n");
  return at == std::string::npos ? "" : response.substr(at + 4);
}

std::uint16_t port_of(const std::string& address) {
  const auto colon = address.rfind(':');
  return static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1)));
}

template <typename P>
bool eventually(P done) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

struct SignIn : ::testing::Test {
  std::atomic<std::int64_t> offset_ms{0};
  const std::chrono::steady_clock::time_point base = std::chrono::steady_clock::now();
  AuthLoopbackSettings settings = [this] {
    AuthLoopbackSettings s;
    s.read_timeout = 200ms;
    s.now = [this] { return base + std::chrono::milliseconds(offset_ms.load()); };
    return s;
  }();
  test::ShellApp shell{{test::window("main"), test::window("dashboard", true)}};

  std::vector<std::string> auth_events() {
    std::vector<std::string> out;
    for (const auto& e : shell.events()) {
      if (e.starts_with("deep-link-auth ")) out.push_back(e);
    }
    return out;
  }
  std::string start(const std::string& state = kState) {
    auto r = start_auth_loopback(shell.app(), state, settings);
    return r.ok() ? r.value() : "err " + r.error();
  }
};

TEST_F(SignIn, StatesOutsideTheAlphabetOrLengthAreRefused) {
  for (const std::string& state : {std::string(15, 'a'), std::string(257, 'a'), std::string(16, 'a') + "=",
                                  std::string(16, 'a') + "+", std::string(16, 'a') + "/"}) {
    EXPECT_EQ(start(state), "err sign-in state must be 16-256 base64url characters") << state;
  }
  EXPECT_EQ(start(std::string(256, 'a')).rfind("http://127.0.0.1:", 0), 0u);
}

TEST_F(SignIn, AnswersEveryRequestWithAStatusAndAPage) {
  const auto address = start();
  ASSERT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << address;
  EXPECT_TRUE(address.ends_with("/callback"));
  const auto port = port_of(address.substr(0, address.size() - std::string("/callback").size()));
  const std::string s = kState;
  struct Case {
    std::string request;
    std::string status;
    AuthPage page;
  };
  const std::vector<Case> cases{
      {"POST /callback?state=" + s + " HTTP/1.1\r\n\r\n", "405 Method Not Allowed", AuthPage::NothingHere},
      {"GET callback HTTP/1.1\r\n\r\n", "405 Method Not Allowed", AuthPage::NothingHere},
      {"GET /other?state=" + s + " HTTP/1.1\r\n\r\n", "404 Not Found", AuthPage::NothingHere},
      {"GET /callback HTTP/1.1\r\n\r\n", "400 Bad Request", AuthPage::Expired},
      {"GET /callback?code=1 HTTP/1.1\r\n\r\n", "400 Bad Request", AuthPage::Expired},
      {"GET /callback?state=" + s + "x HTTP/1.1\r\n\r\n", "400 Bad Request", AuthPage::Expired},
      {"GET /callback?state=zzz&state=" + s + " HTTP/1.1\r\n\r\n", "400 Bad Request", AuthPage::Expired},
      {"GET\r\n\r\n", "400 Bad Request", AuthPage::NothingHere},
      {std::string(70000, 'a'), "431 Request Header Fields Too Large", AuthPage::NothingHere},
      {"", "408 Request Timeout", AuthPage::NothingHere},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 60));
    const auto response = http_exchange(port, c.request);
    EXPECT_EQ(status_line(response), "HTTP/1.1 " + c.status);
    EXPECT_EQ(body(response), auth_page_html(c.page, "the app"));
  }
  EXPECT_TRUE(auth_events().empty());

  // Exactly these headers, then the page.
  const auto response = http_exchange(port, "GET /nope HTTP/1.1\r\n\r\n");
  const auto page = auth_page_html(AuthPage::NothingHere, "the app");
  EXPECT_EQ(response, "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                          std::to_string(page.size()) +
                          "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nX-Content-Type-Options: "
                          "nosniff\r\nConnection: close\r\n\r\n" + page);
}

TEST_F(SignIn, FirstMatchingCallbackSignsInOnceThenTheGraceEnds) {
  log::Capture capture;
  const auto address = start();
  const auto newest = port_of(address.substr(0, address.rfind('/')));
  // The state's "-" written as %2D; the first state pair decides.
  const std::string target = "/callback?code=xyz&state=abc%2DDEF_0123456789&state=other";
  auto response = http_exchange(newest, "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(status_line(response), "HTTP/1.1 200 OK");
  EXPECT_EQ(body(response), auth_page_html(AuthPage::SignedIn, "the app"));
  ASSERT_TRUE(eventually([&] { return !auth_events().empty(); }));
  EXPECT_EQ(auth_events(), std::vector<std::string>{"deep-link-auth \"http://127.0.0.1:" + std::to_string(newest) +
                                                    target + "\""});

  // A reload in the grace: the page again, no second event.
  offset_ms = 29'000;
  response = http_exchange(newest, "GET " + target + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(status_line(response), "HTTP/1.1 200 OK");
  shell.flush();
  EXPECT_EQ(auth_events().size(), 1u);

  // After the grace nobody listens any more.
  offset_ms = 30'000;
  auth_loopback_clock_moved();
  EXPECT_TRUE(eventually([&] {
    const int fd = connect_to(newest);
    if (fd >= 0) ::close(fd);
    return fd < 0;
  }));
  EXPECT_FALSE(capture.contains("sign-in window expired"));
}

TEST_F(SignIn, ANewerSignInReplacesTheOlder) {
  log::Capture capture;
  const auto first = start();
  const auto first_port = port_of(first.substr(0, first.rfind('/')));
  const auto second = start();
  const auto second_port = port_of(second.substr(0, second.rfind('/')));
  EXPECT_NE(first_port, second_port);
  EXPECT_TRUE(eventually([&] { return capture.contains("[auth-loopback] replaced by a newer sign-in"); }));
  EXPECT_TRUE(eventually([&] {
    const int fd = connect_to(first_port);
    if (fd >= 0) ::close(fd);
    return fd < 0;
  }));
  EXPECT_EQ(status_line(http_exchange(second_port, std::string("GET /callback?state=") + kState + " HTTP/1.1\r\n\r\n")),
            "HTTP/1.1 200 OK");
}

// A client trickling its request (each read well within its time) holds no
// one else up, and is sent away once its whole head has taken 5 s.
TEST_F(SignIn, ATricklingClientDelaysNoOneAndRunsOutOfTimeForItsHead) {
  settings.read_timeout = 60s;
  const auto address = start();
  const auto port = port_of(address.substr(0, address.rfind('/')));
  const int slow = connect_to(port);
  ASSERT_GE(slow, 0);
  ASSERT_EQ(::send(slow, "GET /cal", 8, MSG_NOSIGNAL), 8);

  const auto response = http_exchange(port, std::string("GET /callback?state=") + kState + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(status_line(response), "HTTP/1.1 200 OK");
  EXPECT_TRUE(eventually([&] { return auth_events().size() == 1; }));

  offset_ms = 5'000;
  ASSERT_EQ(::send(slow, "l", 1, MSG_NOSIGNAL), 1);
  const timeval limit{10, 0};
  ::setsockopt(slow, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(slow, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  ::close(slow);
  EXPECT_EQ(status_line(answer), "HTTP/1.1 408 Request Timeout");
}

TEST_F(SignIn, TheWindowExpiresWithoutASuccess) {
  log::Capture capture;
  const auto address = start();
  offset_ms = 900'000;
  auth_loopback_clock_moved();
  EXPECT_TRUE(eventually([&] { return capture.contains("[auth-loopback] sign-in window expired"); }));
}

TEST(SignInPage, EscapesTheAppName) {
  const auto page = auth_page_html(AuthPage::SignedIn, "A<b> & 'c\"");
  EXPECT_NE(page.find("<p>You can close this tab and return to A&lt;b&gt; &amp; &#39;c&quot;.</p>"), std::string::npos);
  EXPECT_NE(page.find("<title>You're signed in</title>"), std::string::npos);
  EXPECT_TRUE(page.ends_with("<script>history.replaceState(null,'','/callback')</script></body></html>"));
}

}  // namespace
}  // namespace talvex::shell
