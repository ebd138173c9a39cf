#include "commands/args.h"

#include <fmt/format.h>

namespace talvex::commands {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

std::string missing_key(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string unnamed_argument(std::string_view command) {
  return fmt::format("command {} has an argument with no name with a non-optional value", command);
}

std::string state_not_managed(std::string_view field, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", field,
      command);
}

std::string not_available(std::string_view command) { return fmt::format("{} is not available yet", command); }

Result<const json::Value*> Call::named(std::string_view key, bool optional) const {
  const std::string& name = command();
  if (std::holds_alternative<runtime::Bytes>(invocation_.payload)) {
    return fail(invalid_args(key, name, bytes_payload(name, key)));
  }
  if (key.empty() && !optional) return fail(invalid_args(key, name, unnamed_argument(name)));
  const auto& payload = std::get<json::Value>(invocation_.payload);
  // A payload that is not an object holds no keys at all.
  const json::Value* found = payload.is_object() ? payload.find(key) : nullptr;
  if (!found || (optional && found->is_null())) {
    if (optional) return static_cast<const json::Value*>(nullptr);
    return fail(invalid_args(key, name, missing_key(name, key)));
  }
  return found;
}

std::string Call::invalid(std::string_view key, const json::Error& cause) const {
  return invalid_args(key, command(), cause.to_string());
}

namespace {

json::ReadResult<json::Value> any(const json::Value& v) { return v; }

// Without the owner's decoder a record can only be checked for its shape.
json::ReadResult<bool> record_shape(const json::Value& v, std::string_view name) {
  if (v.is_object() || v.is_array()) return true;
  return fail_with(json::invalid_type(v, "struct " + std::string(name)));
}

template <typename V>
json::ReadResult<bool> discard(json::ReadResult<V> r) {
  if (!r.ok()) return fail_with(std::move(r).error());
  return true;
}

json::ReadResult<bool> read_by_type(const ArgSpec& spec, const json::Value& v) {
  switch (spec.type) {
    case ArgType::Text: return discard(json::read_string(v));
    case ArgType::Bool: return discard(json::read_bool(v));
    case ArgType::I32: return discard(json::read_i32(v));
    case ArgType::U32: return discard(json::read_u32(v));
    case ArgType::U64: return discard(json::read_u64(v));
    case ArgType::I64: return discard(json::read_i64(v));
    case ArgType::F32: return discard(json::read_f32(v));
    case ArgType::Json: return true;
    case ArgType::TextList: return discard(json::read_string_list(v));
    case ArgType::Enum: return discard(json::read_variant(v));
    case ArgType::Record: return record_shape(v, spec.record);
    case ArgType::RecordList:
      if (!v.is_array()) return fail_with(json::invalid_type(v, "a sequence"));
      for (const auto& item : v.items) {
        auto r = record_shape(item, spec.record);
        if (!r.ok()) return r;
      }
      return true;
    case ArgType::Channel: return true;
  }
  return true;
}

}  // namespace

Status take_by_spec(Call& call, const ArgSpec& spec) {
  TALVEX_TRY_ASSIGN(auto raw, call.named(spec.key, spec.optional));
  if (!raw) return {};
  auto r = read_by_type(spec, *raw);
  if (!r.ok()) return fail(call.invalid(spec.key, r.error()));
  return {};
}

namespace arg {

Named<std::string> text(std::string_view key) { return {{key, ArgType::Text}, json::read_string}; }
Optional<std::string> opt_text(std::string_view key) { return {{key, ArgType::Text, true}, json::read_string}; }
Named<bool> boolean(std::string_view key) { return {{key, ArgType::Bool}, json::read_bool}; }
Optional<bool> opt_boolean(std::string_view key) { return {{key, ArgType::Bool, true}, json::read_bool}; }
Named<std::int32_t> i32(std::string_view key) { return {{key, ArgType::I32}, json::read_i32}; }
Named<std::uint32_t> u32(std::string_view key) { return {{key, ArgType::U32}, json::read_u32}; }
Optional<std::uint32_t> opt_u32(std::string_view key) { return {{key, ArgType::U32, true}, json::read_u32}; }
Named<std::uint64_t> u64(std::string_view key) { return {{key, ArgType::U64}, json::read_u64}; }
Optional<std::uint64_t> opt_u64(std::string_view key) { return {{key, ArgType::U64, true}, json::read_u64}; }
Optional<std::int64_t> opt_i64(std::string_view key) { return {{key, ArgType::I64, true}, json::read_i64}; }
Named<float> f32(std::string_view key) { return {{key, ArgType::F32}, json::read_f32}; }
Named<json::Value> json_value(std::string_view key) { return {{key, ArgType::Json}, any}; }
Optional<json::Value> opt_json_value(std::string_view key) { return {{key, ArgType::Json, true}, any}; }
Named<std::vector<std::string>> text_list(std::string_view key) {
  return {{key, ArgType::TextList}, json::read_string_list};
}
Optional<std::vector<std::string>> opt_text_list(std::string_view key) {
  return {{key, ArgType::TextList, true}, json::read_string_list};
}

ChannelArg channel(std::string_view key) { return {{key, ArgType::Channel}}; }

Result<runtime::Channel> ChannelArg::take(Call& call) const {
  TALVEX_TRY_ASSIGN(auto raw, call.named(spec.key, false));
  const json::Value& reference = *raw;
  std::optional<runtime::Channel> opened;
  if (call.invocation().open_channel) opened = call.invocation().open_channel(reference);
  if (!opened || !opened->valid()) return fail(call.invalid(spec.key, json::invalid_value(reference, "a channel reference")));
  return std::move(*opened);
}

AppHandle app() { return {}; }

Result<std::reference_wrapper<runtime::App>> AppHandle::take(Call& call) const {
  if (!call.app()) return fail(fmt::format("command {} was called outside an application", call.command()));
  return std::ref(*call.app());
}

CallerArg caller() { return {}; }

Result<Caller> CallerArg::take(Call& call) const {
  const auto& inv = call.invocation();
  return Caller{inv.window_label, inv.webview_label, inv.origin};
}

}  // namespace arg
}  // namespace talvex::commands
