#pragma once
// The agent's JSON lines over its standard streams: the standard-output
// reader that routes each line to the chat turn or the job registry, the
// log readers of the other streams, the one writer of lines to the agent,
// and the stop.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/hexarn_local_state.h"
#include "common/result.h"
#include "platform/child_process.h"
#include "runtime/channel.h"

namespace talvex::runtime {
class ServiceContext;
}

namespace talvex::agent {

inline constexpr const char* kAgentStoppedUnexpectedly = "Talvex's agent stopped unexpectedly.";
inline constexpr const char* kJobsStoppedMessage = "Stopped: Talvex's agent stopped.";

// One agent child in the process slot, with the end of its event reader.
struct AgentProcess {
  std::unique_ptr<platform::ChildProcess> child;
  // Raised when the standard-output reader has run its end-of-stream steps
  // (none for the HTTP transport, whose readers only log).
  std::shared_ptr<runtime::StopSignal> reader_done;
};

// The fields of the state the standard-output reader works on.
struct StdioReaderFields {
  std::shared_ptr<std::atomic<std::uint64_t>> last_activity_ms;
  std::shared_ptr<AgentJobRegistry> job_registry;
  Shared<std::optional<TurnSender>> active_turn;
  Shared<AgentRunState> status;
};
StdioReaderFields stdio_reader_fields(const HexarnLocalState& state);

// Parses one line of the agent; nullopt when it is not JSON (nesting deeper
// than 128 counts as not JSON).
std::optional<nlohmann::json> parse_agent_line(std::string_view text);

// The value's "runId" when it is a non-empty text, else "main".
std::string event_run_id(const nlohmann::json& value);
// Compact JSON, keys ascending, then a line feed.
std::string json_line(const nlohmann::json& value);
// Compact JSON text of a value as the agent's events carry it.
std::string compact_json(const nlohmann::json& value);

// Routes one standard-output line (without its line end).
void route_stdio_line(const StdioReaderFields& fields, std::string_view line);
// The end-of-stream steps.
void finish_stdio_stream(const StdioReaderFields& fields);
// Reads the stream to its end, routing every line, then finishes.
void read_stdio_agent_events(platform::LineReader& reader, const StdioReaderFields& fields);

void forward_stdio_agent_stderr(platform::LineReader& reader);
void forward_agent_stdout_log(platform::LineReader& reader);
void forward_agent_stderr(platform::LineReader& reader);

// Writes one complete line to the agent under the stdin slot's lock: true
// when written, false without an agent, or "stdin write: {}".
Result<bool> write_agent_stdin_line(HexarnLocalState& state, std::string_view line);

// One reader of a child's stream, run as a service loop with `cancel` as its
// stop hook. A service stopped before its loop began (a stop at exit right
// after the start) drops the loop unrun; the reader then runs as it is
// dropped, cancelled first, so its end-of-stream steps still happen.
class ReaderRun {
 public:
  ReaderRun(std::function<void()> run, std::function<void()> cancel);
  ~ReaderRun();
  ReaderRun(const ReaderRun&) = delete;
  ReaderRun& operator=(const ReaderRun&) = delete;
  // The service loop (again after a throw).
  void operator()(runtime::ServiceContext& context);
  // Runs it where no service can: drains the stream to its end.
  void run_alone();

 private:
  std::function<void()> run_;
  std::function<void()> cancel_;
  std::atomic<bool> started_{false};
};

// Starts a reader on the host's launcher (a service by default).
void launch_reader(HexarnLocalState& state, const std::string& name, std::function<void()> run,
                   std::function<void()> cancel);

}  // namespace talvex::agent
