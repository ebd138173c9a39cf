#include "voice/protocol.h"

#include <algorithm>
#include <array>

#include "common/json_write.h"
#include "common/log.h"
#include "common/unicode.h"

namespace talvex::voice {
namespace {

constexpr std::array<std::string_view, 3> kKinds = {"response", "notify", "request"};
constexpr std::array<std::string_view, 6> kActivityMethods = {
    "event.transcript",           "event.interrupted",        "event.user_speech_started",
    "event.user_speech_ended",    "event.agent_speech_started", "event.agent_speech_ended"};

// The members of an object that a frame reads: each at most once; null
// counts as absent.
class Members {
 public:
  static json::ReadResult<Members> of(const json::Value& object, std::initializer_list<std::string_view> names) {
    Members out;
    for (const auto& [key, value] : object.members) {
      if (std::find(names.begin(), names.end(), key) == names.end()) continue;
      if (out.values_.contains(key)) return fail_with(json::duplicate_field(key, value.end));
      out.values_.emplace(key, &value);
    }
    out.where_ = object.end;
    return out;
  }

  const json::Value* get(std::string_view name) const {
    const auto it = values_.find(std::string(name));
    if (it == values_.end() || it->second->is_null()) return nullptr;
    return it->second;
  }

  json::ReadResult<std::string> text(std::string_view name) const {
    const json::Value* v = get(name);
    if (!v) return fail_with(json::missing_field(name, where_));
    return json::read_string(*v);
  }

  json::ReadResult<std::optional<std::string>> opt_text(std::string_view name) const {
    const json::Value* v = get(name);
    if (!v) return std::optional<std::string>();
    TALVEX_TRY_ASSIGN(auto s, json::read_string(*v));
    return std::optional<std::string>(std::move(s));
  }

  std::optional<json::Value> any(std::string_view name) const {
    const json::Value* v = get(name);
    if (!v) return std::nullopt;
    return *v;
  }

 private:
  std::unordered_map<std::string, const json::Value*> values_;
  json::Position where_;
};

json::ReadResult<ProtoError> read_proto_error(const json::Value& v) {
  if (!v.is_object()) return fail_with(json::invalid_type(v, "struct ProtoError"));
  TALVEX_TRY_ASSIGN(auto m, Members::of(v, {"code", "message", "data"}));
  ProtoError out;
  const json::Value* code = m.get("code");
  if (!code) return fail_with(json::missing_field("code", v.end));
  TALVEX_TRY_ASSIGN(out.code, json::read_i32(*code));
  TALVEX_TRY_ASSIGN(out.message, m.text("message"));
  out.data = m.any("data");
  return out;
}

json::ReadResult<InFrame> read_frame(const json::Value& v) {
  if (!v.is_object()) return fail_with(json::invalid_type(v, "internally tagged enum InFrame"));
  TALVEX_TRY_ASSIGN(auto tag, Members::of(v, {"type"}));
  TALVEX_TRY_ASSIGN(auto type, tag.text("type"));
  const auto kind = std::find(kKinds.begin(), kKinds.end(), type);
  if (kind == kKinds.end()) return fail_with(json::unknown_variant(type, kKinds, v.end));

  if (*kind == "response") {
    TALVEX_TRY_ASSIGN(auto m, Members::of(v, {"id", "result", "error"}));
    ResponseFrame out;
    TALVEX_TRY_ASSIGN(out.id, m.text("id"));
    out.result = m.any("result");
    if (const json::Value* error = m.get("error")) {
      TALVEX_TRY_ASSIGN(out.error, read_proto_error(*error));
    }
    return InFrame(std::move(out));
  }
  if (*kind == "notify") {
    TALVEX_TRY_ASSIGN(auto m, Members::of(v, {"method", "params"}));
    NotifyFrame out;
    TALVEX_TRY_ASSIGN(out.method, m.text("method"));
    out.params = m.any("params");
    return InFrame(std::move(out));
  }
  TALVEX_TRY_ASSIGN(auto m, Members::of(v, {"id", "method"}));
  RequestFrame out;
  TALVEX_TRY_ASSIGN(auto id, m.opt_text("id"));
  TALVEX_TRY_ASSIGN(auto method, m.opt_text("method"));
  out.id = std::move(id);
  out.method = std::move(method);
  return InFrame(std::move(out));
}

}  // namespace

json::ReadResult<InFrame> deserialize_in_frame(std::string_view line) {
  TALVEX_TRY_ASSIGN(auto value, json::parse(line));
  return read_frame(value);
}

std::string request_line(std::string_view id, std::string_view method, const std::optional<json::Value>& params) {
  json::Writer w;
  w.begin_object().key("type").string("request").key("id").string(id).key("method").string(method);
  if (params && !params->is_null()) w.key("params").lossless(*params);
  w.end_object();
  return w.take() + "\n";
}

std::string next_request_id(std::atomic<std::uint64_t>& counter) {
  return "rq-" + std::to_string(counter.fetch_add(1));
}

std::string voice_error_text(const ProtoError& error) {
  return "voice error " + std::to_string(error.code) + ": " + error.message;
}

VoiceReply reply_of(const ResponseFrame& response) {
  if (response.error) return *response.error;
  if (response.result) return *response.result;
  return json::Value::null();
}

void ReplySlot::deliver(VoiceReply reply) {
  {
    std::lock_guard lock(mutex_);
    if (reply_ || dropped_) return;
    reply_ = std::move(reply);
  }
  cv_.notify_all();
}

void ReplySlot::drop() {
  {
    std::lock_guard lock(mutex_);
    if (reply_) return;
    dropped_ = true;
  }
  cv_.notify_all();
}

ReplySlot::Outcome ReplySlot::wait(std::chrono::milliseconds limit, VoiceReply& out) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, limit, [&] { return reply_ || dropped_; })) return Outcome::TimedOut;
  if (!reply_) return Outcome::Dropped;
  out = std::move(*reply_);
  return Outcome::Answered;
}

std::shared_ptr<ReplySlot> insert_pending(PendingTable& table, const std::string& id) {
  auto slot = std::make_shared<ReplySlot>();
  table[id] = std::make_unique<ReplySender>(slot);
  return slot;
}

std::unique_ptr<ReplySender> take_pending_request(PendingTable& table, const std::string& id) {
  const auto it = table.find(id);
  if (it == table.end()) return nullptr;
  auto sender = std::move(it->second);
  table.erase(it);
  return sender;
}

void fail_all_pending(PendingTable& table, std::string_view message) {
  for (auto& [id, sender] : table) sender->send(ProtoError{kInternalErrorCode, std::string(message), std::nullopt});
  table.clear();
}

bool is_activity_method(std::string_view method) {
  return std::find(kActivityMethods.begin(), kActivityMethods.end(), method) != kActivityMethods.end();
}

void handle_voice_line(std::string_view raw, const VoiceLineContext& context) {
  const std::string_view line = unicode::trim(raw);
  if (line.empty()) return;
  auto frame = deserialize_in_frame(line);
  if (!frame.ok()) {
    log::warn(kVoiceTarget, "[talvex-voice] parse error: {} line={}", frame.error().to_string(), line);
    return;
  }
  if (auto* response = std::get_if<ResponseFrame>(&*frame)) {
    auto sender = context.pending->with([&](PendingTable& table) { return take_pending_request(table, response->id); });
    if (sender) {
      sender->send(reply_of(*response));
    } else {
      log::debug(kVoiceTarget, "[talvex-voice] response for unknown id {}", response->id);
    }
    return;
  }
  if (auto* notify = std::get_if<NotifyFrame>(&*frame)) {
    if (notify->method == "event.ready") {
      if (context.mark_ready) context.mark_ready();
      log::info(kVoiceTarget, "[talvex-voice] ready");
    }
    if (is_activity_method(notify->method) && context.touch_activity) context.touch_activity();
    json::Writer payload;
    payload.begin_object().key("method").string(notify->method).key("params");
    if (notify->params) {
      payload.lossless(*notify->params);
    } else {
      payload.null();
    }
    payload.end_object();
    if (context.emit) {
      if (auto sent = context.emit(kVoiceEvent, payload.take()); !sent.ok()) {
        log::warn(kVoiceTarget, "[talvex-voice] emit failed: {}", sent.error());
      }
    }
    return;
  }
  log::debug(kVoiceTarget, "[talvex-voice] ignoring inbound request");
}

}  // namespace talvex::voice
