#pragma once
// The loopback sign-in: a one-shot HTTP listener on 127.0.0.1 that the
// browser is sent back to after signing in. A callback carrying the page's
// own state gets the "signed in" page and hands the full address to the web
// UI as "deep-link-auth"; everything else gets a plain refusal page. The
// listener ends 30 s after its first success, after 900 s, or when a newer
// sign-in starts. Each connection is served on the blocking pool, so a slow
// one never delays another; between them the listener's thread sleeps in
// its wait until a connection, its next deadline or a wake.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "runtime/app.h"

namespace talvex::shell {

enum class AuthPage { SignedIn, Expired, NothingHere };

struct AuthLoopbackSettings {
  // Each read of a request waits this long, and its whole head no longer
  // than `head_timeout` (measured by `now`).
  std::chrono::milliseconds read_timeout{5000};
  std::chrono::milliseconds head_timeout{5000};
  // Connections served at once; more wait to be accepted.
  int connections = 8;
  std::chrono::seconds window{900};
  std::chrono::seconds grace{30};
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// Each start adds one; a listener whose number is no longer the newest stops.
inline std::atomic<std::uint64_t> sign_in_generation{0};

// 16 to 256 characters of A-Z, a-z, 0-9, "-" and "_".
bool valid_sign_in_state(std::string_view state);

std::string auth_page_html(AuthPage page, std::string_view app_name);
// One complete response: status line, the fixed headers, the page.
std::string auth_response(std::string_view status, std::string_view page);

// Binds the listener, starts its thread and answers the callback address
// "http://127.0.0.1:<port>/callback".
Result<std::string> start_auth_loopback(runtime::App& app, std::string_view state,
                                        const AuthLoopbackSettings& settings = {});

// Makes every running listener read its `now` again: for a clock that is
// moved by hand, which its waits cannot see.
void auth_loopback_clock_moved();

}  // namespace talvex::shell
