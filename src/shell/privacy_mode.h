#pragma once
// Privacy mode: set and cleared by the privacy command; read without a lock.
// While it is on, activity tracking and screen capture read no screen.

#include <atomic>

namespace talvex::shell {

inline std::atomic<bool> privacy_mode_flag{false};

}  // namespace talvex::shell
