#pragma once
// A value or an error, for operations whose failures are ordinary outcomes
// (bad input, missing files) rather than programming faults.

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace talvex {

template <typename E>
struct Err {
  // A constructor rather than an aggregate: older compilers neither deduce
  // nor parenthesise-initialise aggregate templates.
  Err(E e) : error(std::move(e)) {}
  E error;
};

// Deduces Err<std::string> from text literals so `return fail("...")` works.
inline Err<std::string> fail(std::string message) { return {std::move(message)}; }
template <typename E>
Err<std::decay_t<E>> fail_with(E&& error) {
  return {std::forward<E>(error)};
}

template <typename T, typename E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <typename U>
    requires std::is_constructible_v<E, U>
  Result(Err<U> err) : state_(std::in_place_index<1>, std::move(err.error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(state_); }
  const T& value() const& { assert(ok()); return std::get<0>(state_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& { assert(!ok()); return std::get<1>(state_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(state_)); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, E> state_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <typename U>
    requires std::is_constructible_v<E, U>
  Result(Err<U> err) : error_(std::move(err.error)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const E& error() const& { assert(!ok_); return error_; }
  E&& error() && { assert(!ok_); return std::move(error_); }

 private:
  E error_{};
  bool ok_ = true;
};

using Status = Result<void, std::string>;

}  // namespace talvex

// Propagates the error of a Result-returning expression.
#define TALVEX_TRY(expr)                                  \
  do {                                                    \
    auto&& talvex_try_result_ = (expr);                   \
    if (!talvex_try_result_.ok())                         \
      return ::talvex::fail_with(std::move(talvex_try_result_).error()); \
  } while (false)

// Declares or assigns from a Result-returning expression, or propagates its
// error: `TALVEX_TRY_ASSIGN(auto x, read());` or `TALVEX_TRY_ASSIGN(out.name, read());`.
// It expands to several statements, so it cannot be the unbraced body of an
// `if`; the temporary is named after the line, so one per line.
#define TALVEX_TRY_ASSIGN(lhs, ...) \
  TALVEX_TRY_ASSIGN_IMPL_(TALVEX_TRY_CONCAT_(talvex_try_value_, __LINE__), lhs, __VA_ARGS__)
#define TALVEX_TRY_ASSIGN_IMPL_(tmp, lhs, ...)                       \
  auto tmp = (__VA_ARGS__);                                         \
  if (!tmp.ok()) return ::talvex::fail_with(std::move(tmp).error()); \
  lhs = std::move(*tmp)
#define TALVEX_TRY_CONCAT_(a, b) TALVEX_TRY_CONCAT_INNER_(a, b)
#define TALVEX_TRY_CONCAT_INNER_(a, b) a##b
