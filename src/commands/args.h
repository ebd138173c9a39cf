#pragma once
// Typed argument descriptors. A handler lists what it takes, in the order it
// takes it; the registry checks the JSON ones against the command's row and
// takes them one by one, stopping at the first failure:
//
//   registry.sync("cursor_move_to", body, arg::i32("x"), arg::i32("y"));
//
// JSON arguments come from the payload object under their camelCase key;
// context arguments (the application, the caller, a managed state) never do.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/table.h"
#include "common/json_reader.h"
#include "common/result.h"
#include "runtime/app.h"
#include "runtime/invocation.h"

namespace talvex::commands {

// The texts of argument failures.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause);
std::string missing_key(std::string_view command, std::string_view key);
std::string bytes_payload(std::string_view command, std::string_view key);
std::string unnamed_argument(std::string_view command);
std::string state_not_managed(std::string_view field, std::string_view command);
std::string not_available(std::string_view command);

// One call while its arguments are taken.
class Call {
 public:
  explicit Call(runtime::Invocation& invocation) : invocation_(invocation) {}

  runtime::Invocation& invocation() { return invocation_; }
  const std::string& command() const { return invocation_.command; }
  runtime::App* app() const { return invocation_.app; }

  // The value under `key`, inside the payload, or nullptr for an optional
  // key that is absent or null. Failures are the whole answer text
  // ("invalid args ...").
  Result<const json::Value*> named(std::string_view key, bool optional) const;

  // Wraps a reader's failure for `key` into the answer text.
  std::string invalid(std::string_view key, const json::Error& cause) const;

 private:
  runtime::Invocation& invocation_;
};

template <typename V>
using Reader = std::function<json::ReadResult<V>(const json::Value&)>;

// Takes an argument by its row alone, as its owner would, discarding it:
// for rows whose handler has not been registered.
Status take_by_spec(Call& call, const ArgSpec& spec);

namespace arg {

template <typename V>
struct Named {
  using value_type = V;
  ArgSpec spec;
  Reader<V> read;

  Result<V> take(Call& call) const {
    TALVEX_TRY_ASSIGN(auto raw, call.named(spec.key, false));
    auto v = read(*raw);
    if (!v.ok()) return fail(call.invalid(spec.key, v.error()));
    return std::move(*v);
  }
};

template <typename V>
struct Optional {
  using value_type = std::optional<V>;
  ArgSpec spec;
  Reader<V> read;

  Result<std::optional<V>> take(Call& call) const {
    TALVEX_TRY_ASSIGN(auto raw, call.named(spec.key, true));
    if (!raw) return std::optional<V>();
    auto v = read(*raw);
    if (!v.ok()) return fail(call.invalid(spec.key, v.error()));
    return std::optional<V>(std::move(*v));
  }
};

Named<std::string> text(std::string_view key);
Optional<std::string> opt_text(std::string_view key);
Named<bool> boolean(std::string_view key);
Optional<bool> opt_boolean(std::string_view key);
Named<std::int32_t> i32(std::string_view key);
Named<std::uint32_t> u32(std::string_view key);
Optional<std::uint32_t> opt_u32(std::string_view key);
Named<std::uint64_t> u64(std::string_view key);
Optional<std::uint64_t> opt_u64(std::string_view key);
Optional<std::int64_t> opt_i64(std::string_view key);
Named<float> f32(std::string_view key);
// Any JSON value, null included.
Named<json::Value> json_value(std::string_view key);
Optional<json::Value> opt_json_value(std::string_view key);
Named<std::vector<std::string>> text_list(std::string_view key);
Optional<std::vector<std::string>> opt_text_list(std::string_view key);

// Variants belong to the owner; json::read_unit_variant and
// json::read_variant do the usual shapes.
template <typename E>
Named<E> enumeration(std::string_view key, Reader<E> read) {
  return {{key, ArgType::Enum, false, {}}, std::move(read)};
}
template <typename E>
Optional<E> opt_enumeration(std::string_view key, Reader<E> read) {
  return {{key, ArgType::Enum, true, {}}, std::move(read)};
}

// A record of the owner, by the name the command's row gives it.
template <typename R>
Named<R> record(std::string_view key, std::string_view name, Reader<R> read) {
  return {{key, ArgType::Record, false, name}, std::move(read)};
}
template <typename R>
Named<std::vector<R>> record_list(std::string_view key, std::string_view name, Reader<R> read) {
  Reader<std::vector<R>> list = [read = std::move(read)](const json::Value& v) -> json::ReadResult<std::vector<R>> {
    if (!v.is_array()) return fail_with(json::invalid_type(v, "a sequence"));
    std::vector<R> out;
    out.reserve(v.items.size());
    for (const json::Value& item : v.items) {
      TALVEX_TRY_ASSIGN(auto r, read(item));
      out.push_back(std::move(r));
    }
    return out;
  };
  return {{key, ArgType::RecordList, false, name}, std::move(list)};
}

// The page's per-call channel for streamed messages.
struct ChannelArg {
  using value_type = runtime::Channel;
  ArgSpec spec;
  Result<runtime::Channel> take(Call& call) const;
};
ChannelArg channel(std::string_view key);

// A managed state by its type; `field` is the handler's name for it, used
// in the not-managed text.
template <typename S>
struct State {
  using value_type = std::shared_ptr<S>;
  std::string_view field;

  Result<std::shared_ptr<S>> take(Call& call) const {
    std::shared_ptr<S> state = call.app() ? call.app()->template try_state<S>() : nullptr;
    if (!state) return fail(state_not_managed(field, call.command()));
    return state;
  }
};
template <typename S>
State<S> state(std::string_view field) {
  return {field};
}

// The application that owns the calling web view.
struct AppHandle {
  using value_type = std::reference_wrapper<runtime::App>;
  Result<std::reference_wrapper<runtime::App>> take(Call& call) const;
};
AppHandle app();

// Who called: the window and web view labels and the page's origin.
struct Caller {
  std::string window_label;
  std::string webview_label;
  std::string origin;
};
struct CallerArg {
  using value_type = Caller;
  Result<Caller> take(Call& call) const;
};
CallerArg caller();

}  // namespace arg

// A descriptor: takes a value of value_type from the call, or fails with the
// answer text. JSON descriptors also carry their row's ArgSpec.
template <typename D>
concept Descriptor = requires(const D& d, Call& call) {
  typename D::value_type;
  { d.take(call) } -> std::same_as<Result<typename D::value_type>>;
};

template <typename D>
concept JsonDescriptor = Descriptor<D> && requires(const D& d) {
  { d.spec } -> std::convertible_to<ArgSpec>;
};

}  // namespace talvex::commands
