#pragma once
// Chat sessions and turns with the agent over either transport, chosen per
// call: a stdio turn is one message line whose events come back through the
// standard-output reader; an HTTP turn is a streamed request to the agent's
// local server. One stdio turn runs at a time; HTTP turns cannot be stopped.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/hexarn_local_state.h"
#include "common/result.h"

namespace talvex::runtime {
class Tasks;
}

namespace talvex::agent {

// Where a turn's events go (the page's channel); false once nobody listens.
using EventSink = std::function<bool(const nlohmann::ordered_json& event)>;

nlohmann::ordered_json stream_event_json(const AgentStreamEvent& event);

void stamp_agent_activity(std::atomic<std::uint64_t>& last_activity_ms);

// The session id: "stdio-session" in stdio, else the server's "session_id".
Result<std::string> create_session(HexarnLocalState& state, const std::optional<std::string>& system_prompt);

// One turn, until it has ended. HTTP transfers run on `tasks`' blocking pool.
Status stream_agent_chat(HexarnLocalState& state, runtime::Tasks& tasks, const std::string& session_id,
                         const std::string& message, const std::vector<std::string>& images, const EventSink& sink);

// Asks the agent once to stop the stdio turn of `generation`.
Result<bool> cancel_stdio_turn(HexarnLocalState& state, std::uint64_t generation);
// The command: false in HTTP or with no stdio turn streaming.
Result<bool> cancel_turn(HexarnLocalState& state);

// Passes an approval answer on to the agent.
Result<bool> send_control(HexarnLocalState& state, const nlohmann::json& line);

}  // namespace talvex::agent
