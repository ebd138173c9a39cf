#pragma once
// Bodies of callbacks that a C library calls (GLib, GTK, WebKit, libsecret,
// SQLite, ...): an exception must never unwind into C, so it is logged here
// and the callback answers its fallback.

#include <exception>
#include <type_traits>
#include <utility>

#include "common/log.h"

namespace talvex {

template <typename F, typename R = std::invoke_result_t<F>>
R guard_callback(const char* where, R fallback, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (const std::exception& e) {
    log::error("talvex_lib::runtime", "{} failed: {}", where, e.what());
  } catch (...) {
    log::error("talvex_lib::runtime", "{} failed", where);
  }
  return fallback;
}

template <typename F>
void guard_callback(const char* where, F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (const std::exception& e) {
    log::error("talvex_lib::runtime", "{} failed: {}", where, e.what());
  } catch (...) {
    log::error("talvex_lib::runtime", "{} failed", where);
  }
}

}  // namespace talvex
