#include "shell/auth_loopback.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/fd.h"
#include "common/log.h"
#include "common/unicode.h"
#include "runtime/services.h"
#include "runtime/window_control.h"

namespace talvex::shell {
namespace {

constexpr const char* kAuthLoopbackTarget = "talvex_lib::auth_loopback";
constexpr std::size_t kHeadLimit = 65536;
constexpr std::size_t kChunk = 4096;

std::string system_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded: "+" is a blank, a broken escape stays
// as written.
std::string form_decode(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return unicode::to_utf8_lossy(bytes);
}

std::optional<std::string> first_state(std::string_view query) {
  while (true) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (form_decode(pair.substr(0, eq)) == "state") {
      return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

// Runs over the whole length whatever the first difference.
bool same_state(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

struct Listener : std::enable_shared_from_this<Listener> {
  Fd socket;
  // Written to make the accept loop look again: a stop, a newer sign-in, a
  // success, a connection done, a clock moved by hand.
  Fd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::uint16_t port = 0;
  std::string state;
  std::string app_name;
  std::uint64_t generation = 0;
  runtime::App* app = nullptr;
  AuthLoopbackSettings settings;
  std::chrono::steady_clock::time_point deadline;
  std::atomic<int> serving{0};
  std::mutex mutex;
  std::optional<std::chrono::steady_clock::time_point> succeeded;  // under mutex

  std::optional<std::chrono::steady_clock::time_point> success() {
    std::lock_guard lock(mutex);
    return succeeded;
  }
  void look_again() const {
    const std::uint64_t one = 1;
    (void)!::write(wake.get(), &one, sizeof one);
  }
};

// The listeners still running, for the wakes that come from outside them.
std::mutex g_listeners_mutex;
std::vector<std::weak_ptr<Listener>> g_listeners;

void wake_listeners() {
  std::lock_guard lock(g_listeners_mutex);
  std::erase_if(g_listeners, [](const std::weak_ptr<Listener>& l) { return l.expired(); });
  for (const auto& weak : g_listeners) {
    if (auto l = weak.lock()) l->look_again();
  }
}

void write_auth_response(int fd, std::string_view status, std::string_view page) {
  const std::string response = auth_response(status, page);
  std::size_t sent = 0;
  while (sent < response.size()) {
    const ssize_t n = ::send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_RDWR);
}

void serve_one(Listener& l, int fd) {
  const auto answer = [&](std::string_view status, AuthPage page) {
    write_auth_response(fd, status, auth_page_html(page, l.app_name));
  };
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

  // Each read gets its own time, and the whole head a deadline, so a client
  // trickling a byte now and then is still sent away in time.
  const auto head_deadline = l.settings.now() + l.settings.head_timeout;
  std::string head;
  char chunk[kChunk];
  while (!(head.size() > 3 && head.find("\r\n\r\n") != std::string::npos)) {
    if (head.size() > kHeadLimit) return answer("431 Request Header Fields Too Large", AuthPage::NothingHere);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(head_deadline - l.settings.now());
    if (left <= std::chrono::milliseconds(0)) return answer("408 Request Timeout", AuthPage::NothingHere);
    const auto wait = std::min(l.settings.read_timeout, left);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(wait.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return answer("408 Request Timeout", AuthPage::NothingHere);
    if (n == 0) break;
    head.append(chunk, static_cast<std::size_t>(n));
  }
  const std::string text = unicode::to_utf8_lossy(head);
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (words.size() < 2) {
    at = text.find_first_not_of(" \t\r\n\f\v", at);
    if (at == std::string::npos) break;
    const auto end = text.find_first_of(" \t\r\n\f\v", at);
    words.push_back(std::string_view(text).substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end;
  }
  if (words.size() < 2) return answer("400 Bad Request", AuthPage::NothingHere);
  const std::string_view target = words[1];
  if (words[0] != "GET" || !target.starts_with('/')) return answer("405 Method Not Allowed", AuthPage::NothingHere);
  const auto question = target.find('?');
  if (target.substr(0, question) != "/callback") return answer("404 Not Found", AuthPage::NothingHere);
  const auto state = question == std::string_view::npos ? std::nullopt : first_state(target.substr(question + 1));
  if (!state || !same_state(*state, l.state)) {
    log::warn(kAuthLoopbackTarget, "[auth-loopback] rejected a callback with a foreign state");
    return answer("400 Bad Request", AuthPage::Expired);
  }
  answer("200 OK", AuthPage::SignedIn);
  {
    std::lock_guard lock(l.mutex);
    if (l.succeeded) return;
    l.succeeded = l.settings.now();
  }
  l.look_again();  // its end is now the grace's
  const std::string address = fmt::format("http://127.0.0.1:{}{}", l.port, target);
  if (auto s = l.app->events().emit("deep-link-auth", nlohmann::json(address)); !s.ok()) {
    log::warn(kAuthLoopbackTarget, "[auth-loopback] failed to emit sign-in callback: {}", s.error());
  }
  auto& windows = runtime::window_control(*l.app);
  if (const auto visible = windows.is_visible("dashboard"); visible.ok() && *visible) {
    (void)windows.set_focus("dashboard");
  }
}

// Blocks until a connection comes, the next deadline, or a wake.
void serve_auth_loopback(Listener& l, runtime::ServiceContext& service) {
  service.on_stop([weak = l.weak_from_this()] {
    if (auto l = weak.lock()) l->look_again();
  });
  while (!service.stopping()) {
    if (l.generation != sign_in_generation.load()) {
      log::info(kAuthLoopbackTarget, "[auth-loopback] replaced by a newer sign-in");
      return;
    }
    const auto now = l.settings.now();
    const auto succeeded = l.success();
    if (!succeeded && now >= l.deadline) {
      log::info(kAuthLoopbackTarget, "[auth-loopback] sign-in window expired");
      return;
    }
    if (succeeded && now - *succeeded >= l.settings.grace) return;
    const auto until = succeeded ? *succeeded + l.settings.grace : l.deadline;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    // At the bound, further connections wait in the backlog until one is done.
    const bool room = l.serving.load() < l.settings.connections;
    pollfd fds[2] = {{l.wake.get(), POLLIN, 0}, {l.socket.get(), POLLIN, 0}};
    const int ready = ::poll(fds, room ? 2 : 1, static_cast<int>(std::min<std::int64_t>(wait.count(), INT32_MAX)));
    if (ready < 0 && errno != EINTR) {
      log::warn(kAuthLoopbackTarget, "[auth-loopback] wait failed: {}", system_error_text(errno));
      return;
    }
    if (ready <= 0) continue;
    if (fds[0].revents & POLLIN) {
      std::uint64_t count = 0;
      (void)!::read(l.wake.get(), &count, sizeof count);
    }
    if (!room || !(fds[1].revents & POLLIN)) continue;
    const int fd = ::accept4(l.socket.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
        log::warn(kAuthLoopbackTarget, "[auth-loopback] accept failed: {}", system_error_text(errno));
      }
      continue;
    }
    auto connection = std::make_shared<Fd>(fd);
    ++l.serving;
    // Closed when the job ends, or is dropped at shutdown.
    l.app->tasks().post_blocking(
        [keep = l.shared_from_this(), connection] {
          serve_one(*keep, connection->get());
          --keep->serving;
          keep->look_again();
        },
        [keep = l.shared_from_this()] {
          --keep->serving;
          keep->look_again();
        });
  }
}

const char* heading(AuthPage page) {
  switch (page) {
    case AuthPage::SignedIn: return "You're signed in";
    case AuthPage::Expired: return "This sign-in has expired";
    case AuthPage::NothingHere: break;
  }
  return "Nothing to see here";
}

}  // namespace

bool valid_sign_in_state(std::string_view state) {
  if (state.size() < 16 || state.size() > 256) return false;
  for (char c : state) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string auth_page_html(AuthPage page, std::string_view app_name) {
  const std::string name = html_escape(app_name);
  std::string message;
  switch (page) {
    case AuthPage::SignedIn: message = fmt::format("You can close this tab and return to {}.", name); break;
    case AuthPage::Expired: message = fmt::format("Start signing in again from {}.", name); break;
    case AuthPage::NothingHere: message = fmt::format("This address is used by {} to finish signing in.", name); break;
  }
  const char* title = heading(page);
  return fmt::format(
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>{0}</title><style>"
      ":root{{color-scheme:light dark}}"
      "body{{margin:0;min-height:100vh;display:grid;place-items:center;"
      "font:16px/1.5 -apple-system,BlinkMacSystemFont,\"Segoe UI\",sans-serif;background:#f6f7f9;color:#111827}}"
      "main{{max-width:28rem;padding:2rem;text-align:center}}"
      "h1{{margin:0 0 .5rem;font-size:1.375rem;font-weight:600}}"
      "p{{margin:0;color:#4b5563}}"
      "@media (prefers-color-scheme:dark){{body{{background:#0f1115;color:#f3f4f6}}p{{color:#9ca3af}}}}"
      "</style></head><body><main><h1>{0}</h1><p>{1}</p></main>"
      "<script>history.replaceState(null,'','/callback')</script></body></html>",
      title, message);
}

std::string auth_response(std::string_view status, std::string_view page) {
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "Referrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n{}",
      status, page.size(), page);
}

Result<std::string> start_auth_loopback(runtime::App& app, std::string_view state, const AuthLoopbackSettings& settings) {
  if (!valid_sign_in_state(state)) return fail("sign-in state must be 16-256 base64url characters");
  auto l = std::make_shared<Listener>();
  if (l->wake.get() < 0) return fail("configure loopback: " + system_error_text(errno));
  l->app_name = app.context().product_name.empty() ? "the app" : app.context().product_name;
  l->socket = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (l->socket.get() < 0) return fail("bind loopback: " + system_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(l->socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(l->socket.get(), 16) != 0) {
    return fail("bind loopback: " + system_error_text(errno));
  }
  const int flags = ::fcntl(l->socket.get(), F_GETFL);
  if (flags < 0 || ::fcntl(l->socket.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return fail("configure loopback: " + system_error_text(errno));
  }
  socklen_t length = sizeof address;
  if (::getsockname(l->socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail("bind loopback: " + system_error_text(errno));
  }
  l->port = ntohs(address.sin_port);
  l->state = std::string(state);
  l->settings = settings;
  l->app = &app;
  l->generation = sign_in_generation.fetch_add(1) + 1;
  l->deadline = settings.now() + settings.window;
  log::info(kAuthLoopbackTarget, "[auth-loopback] listening for sign-in on 127.0.0.1:{}", l->port);
  // The listener's socket goes with the thread; when none starts it is closed here.
  auto started = app.services().start(fmt::format("auth-loopback-{}", l->generation),
                                      [l](runtime::ServiceContext& service) { serve_auth_loopback(*l, service); });
  if (!started.ok()) return fail("start loopback: " + started.error());
  wake_listeners();  // an older one sees it was replaced
  {
    std::lock_guard lock(g_listeners_mutex);
    g_listeners.push_back(l);
  }
  return fmt::format("http://127.0.0.1:{}/callback", l->port);
}

void auth_loopback_clock_moved() { wake_listeners(); }

}  // namespace talvex::shell
