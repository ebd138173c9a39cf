#include "island/actions.h"

#include "common/unicode.h"

namespace talvex::island::actions {
namespace {

nlohmann::json typed(const char* type) { return nlohmann::json{{"type", type}}; }

nlohmann::json with_job(const char* type, std::string_view job_id) {
  auto a = typed(type);
  a["jobId"] = std::string(job_id);
  return a;
}

}  // namespace

nlohmann::json expanded(bool value) { return {{"type", "expanded"}, {"value", value}}; }

std::optional<nlohmann::json> submit(std::string_view draft, const island_model::IslandState& state) {
  const std::string text(unicode::trim(unicode::to_utf8_lossy(draft)));
  if (text.empty()) return std::nullopt;
  auto a = typed("submit");
  a["text"] = text;
  if (state.replyTo) a["replyTo"] = state.replyTo->jobId;
  return a;
}

nlohmann::json voice() { return typed("voice"); }

nlohmann::json speak_replies_setting(const island_model::IslandState& state) {
  return {{"type", "setting"}, {"key", "speakReplies"}, {"value", !state.speakReplies}};
}

nlohmann::json eyes(bool currently_enabled) { return {{"type", "eyes"}, {"value", !currently_enabled}}; }

nlohmann::json card(std::string_view card_id, std::string_view action_id) {
  return {{"type", "card"}, {"cardId", std::string(card_id)}, {"action", std::string(action_id)}};
}

nlohmann::json reply_target(std::optional<std::string_view> job_id) {
  auto a = typed("reply_target");
  a["jobId"] = job_id ? nlohmann::json(std::string(*job_id)) : nlohmann::json(nullptr);
  return a;
}

nlohmann::json stop(std::string_view job_id) { return with_job("stop", job_id); }
nlohmann::json job_open(std::string_view job_id) { return with_job("job_open", job_id); }
nlohmann::json use_bar() { return typed("use_bar"); }
nlohmann::json open_bar() { return typed("open_bar"); }
nlohmann::json open_settings() { return typed("open_settings"); }

}  // namespace talvex::island::actions
