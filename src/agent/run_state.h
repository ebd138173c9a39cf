#pragma once
// The agent's run state as the status answers and the logs name it.

#include <cstdint>
#include <string_view>

namespace talvex::agent {

enum class AgentRunState : std::uint8_t { Stopped = 0, Downloading = 1, Starting = 2, Running = 3, Error = 4 };

constexpr std::string_view json_name(AgentRunState s) {
  switch (s) {
    case AgentRunState::Stopped: return "stopped";
    case AgentRunState::Downloading: return "downloading";
    case AgentRunState::Starting: return "starting";
    case AgentRunState::Running: return "running";
    case AgentRunState::Error: return "error";
  }
  return "stopped";
}

constexpr std::string_view log_name(AgentRunState s) {
  switch (s) {
    case AgentRunState::Stopped: return "Stopped";
    case AgentRunState::Downloading: return "Downloading";
    case AgentRunState::Starting: return "Starting";
    case AgentRunState::Running: return "Running";
    case AgentRunState::Error: return "Error";
  }
  return "Stopped";
}

// Starting or running.
constexpr bool is_active(AgentRunState s) { return s == AgentRunState::Starting || s == AgentRunState::Running; }

}  // namespace talvex::agent
