#pragma once
// The handlers of the command table's rows. Each subsystem registers its
// own (register_<subsystem>_commands(registry)); registration holds every
// handler to its row: the name must be in the table, once, with the row's
// mode and the row's argument keys and kinds in the row's order.
//
// A body gets the taken arguments as parameters and returns what the page
// receives: Result<T> or T for T one of Reply, nlohmann::json,
// nlohmann::ordered_json, std::string (a JSON string), bool or an integer;
// Status or void for null.

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/args.h"
#include "commands/reply.h"
#include "commands/table.h"
#include "common/result.h"

namespace talvex::commands {

// Takes the arguments and runs the body; the dispatch answers the result.
using Handler = std::function<Result<Reply>(Call&)>;

struct Entry {
  const Row* row = nullptr;
  Handler handler;  // empty until the owner registers one
};

namespace detail {

inline Reply to_reply(Reply r) { return r; }
inline Reply to_reply(const nlohmann::json& v) { return Reply(v); }
inline Reply to_reply(const nlohmann::ordered_json& v) { return Reply(v); }
inline Reply to_reply(const std::string& text) { return Reply::text(text); }
inline Reply to_reply(bool b) { return Reply(nlohmann::json(b)); }
template <std::integral I>
  requires(!std::same_as<I, bool>)
Reply to_reply(I n) {
  return Reply(nlohmann::json(n));
}

template <typename R>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<Result<T, std::string>> : std::true_type {};

template <typename R>
Result<Reply> to_result(R&& r) {
  using Plain = std::remove_cvref_t<R>;
  if constexpr (std::same_as<Plain, Status>) {
    if (!r.ok()) return fail(std::forward<R>(r).error());
    return Reply();
  } else if constexpr (IsResult<Plain>::value) {
    if (!r.ok()) return fail(std::forward<R>(r).error());
    return to_reply(std::forward<R>(r).value());
  } else {
    return to_reply(std::forward<R>(r));
  }
}

template <typename Body, typename... D>
Handler bind(Body body, D... descriptors) {
  return [body = std::move(body), ds = std::make_tuple(std::move(descriptors)...)](Call& call) -> Result<Reply> {
    std::tuple<std::optional<typename D::value_type>...> values;
    std::string error;
    // Left to right, stopping at the first failure: later keys are never read.
    const bool taken = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return ([&] {
        auto r = std::get<I>(ds).take(call);
        if (!r.ok()) {
          error = std::move(r).error();
          return false;
        }
        std::get<I>(values).emplace(std::move(*r));
        return true;
      }() && ...);
    }(std::index_sequence_for<D...>{});
    if (!taken) return fail(std::move(error));
    return std::apply(
        [&](auto&... v) -> Result<Reply> {
          if constexpr (std::is_void_v<std::invoke_result_t<const Body&, typename D::value_type...>>) {
            body(std::move(*v)...);
            return Reply();
          } else {
            return to_result(body(std::move(*v)...));
          }
        },
        values);
  };
}

template <typename... D>
std::vector<ArgSpec> specs_of(const D&... descriptors) {
  std::vector<ArgSpec> out;
  (
      [&] {
        if constexpr (JsonDescriptor<D>) out.push_back(descriptors.spec);
      }(),
      ...);
  return out;
}

}  // namespace detail

class Registry {
 public:
  // Over the program's command table.
  Registry();
  // Over another table (tests).
  explicit Registry(const std::vector<Row>& table);

  template <typename Body, Descriptor... D>
  Status sync(std::string_view name, Body body, D... descriptors) {
    return add(name, Mode::Sync, detail::specs_of(descriptors...), detail::bind(std::move(body), std::move(descriptors)...));
  }

  template <typename Body, Descriptor... D>
  Status async(std::string_view name, Body body, D... descriptors) {
    return add(name, Mode::Async, detail::specs_of(descriptors...), detail::bind(std::move(body), std::move(descriptors)...));
  }

  // The type-erased form: `args` are the JSON arguments `handler` takes.
  Status add(std::string_view name, Mode mode, const std::vector<ArgSpec>& args, Handler handler);

  // The entry of exactly this name, or nullptr.
  const Entry* find(std::string_view name) const;

  // Rows still without a handler, in table order.
  std::vector<std::string_view> unregistered() const;

 private:
  const std::vector<Row>* table_;
  std::unordered_map<std::string_view, Entry> entries_;
};

}  // namespace talvex::commands
