#pragma once
// The action objects the island sends to the program, one builder per type.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "island_model/state.h"

namespace talvex::island::actions {

nlohmann::json expanded(bool value);
// None for a blank draft; the text is trimmed, "replyTo" only with a target.
std::optional<nlohmann::json> submit(std::string_view draft, const island_model::IslandState& state);
nlohmann::json voice();
nlohmann::json speak_replies_setting(const island_model::IslandState& state);
nlohmann::json eyes(bool currently_enabled);
nlohmann::json card(std::string_view card_id, std::string_view action_id);
// A job's id, or none to clear the target.
nlohmann::json reply_target(std::optional<std::string_view> job_id);
nlohmann::json stop(std::string_view job_id);
nlohmann::json job_open(std::string_view job_id);
nlohmann::json use_bar();
nlohmann::json open_bar();
nlohmann::json open_settings();

}  // namespace talvex::island::actions
