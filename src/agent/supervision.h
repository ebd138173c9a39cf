#pragma once
// Keeping the agent running for the user: its status, restarts that wait
// until no turn or job is busy, and the settings the start reads.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/hexarn_local_state.h"
#include "common/result.h"
#include "runtime/tasks.h"

namespace talvex::agent {

struct AgentStatus {
  AgentRunState status = AgentRunState::Stopped;
  std::uint16_t port = 0;
  std::optional<std::string> error;
  // Where the agent tool is looked for and installed (none before the data
  // folder is known), so a person can put it there.
  std::optional<std::string> program;
};
nlohmann::ordered_json to_json(const AgentStatus& status);

// The status, port and last error, copied together.
AgentStatus agent_status_snapshot(HexarnLocalState& state);
bool agent_is_active(HexarnLocalState& state);

// A stop, then a start. Blocks.
void restart_local_agent(HexarnLocalState& state);
// Waits (bounded) until no turn streams and no job is queued or running,
// ends the open jobs with the restart text, then restarts. Blocks.
void restart_agent_when_idle(HexarnLocalState& state, const std::string& reason);
// The same without holding a thread: the idle wait looks on the runtime's
// timers and the restart runs on the blocking pool; `done` runs after it,
// with the restart's failure if it threw.
void restart_agent_when_idle_later(const std::shared_ptr<HexarnLocalState>& state, runtime::Tasks& tasks,
                                   std::string reason, std::function<void(Status restarted)> done = {});

// The stored forms of the two settings.
std::optional<std::string> normalize_api_key(const std::optional<std::string>& key);
// None without a token; else the checked endpoint (no trailing "/") and token.
Result<std::optional<AgentLogin>> parse_agent_login(const std::string& endpoint, const std::optional<std::string>& token);
// What a stored sign-in asks for next.
enum class LoginFollowUp { Nothing, RestartWhenIdle, MoveRelay };
// Stores the sign-in and says what its change asks for.
Result<LoginFollowUp> store_agent_login(HexarnLocalState& state, const std::string& endpoint,
                                        const std::optional<std::string>& token);
// Stores the sign-in; on a change restarts the agent when idle (or moves the
// relay to it). Answers the launch count afterwards. Blocks.
Result<std::uint64_t> set_agent_login(HexarnLocalState& state, const std::string& endpoint,
                                      const std::optional<std::string>& token);
// Moves the browser relay to the stored sign-in. Blocks.
void move_relay_to_sign_in(HexarnLocalState& state);

}  // namespace talvex::agent
