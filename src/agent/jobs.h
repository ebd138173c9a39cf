#pragma once
// Background jobs the agent runs beside the chat turn, as reported by its
// job event lines ("runId" beginning "j-"): the job records, the watchers
// that hear every job event, and the end of open jobs when the agent stops.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/poison_lock.h"
#include "common/result.h"
#include "runtime/invocation.h"

namespace talvex::agent {

enum class AgentJobState { Queued = 0, Running = 1, NeedsYou = 2, Done = 3, Failed = 4, Stopped = 5 };

std::string_view serialize_job_state(AgentJobState state);
// Queued, running and needs_you are open; the rest are finished.
bool is_open(AgentJobState state);

struct AgentJob {
  std::string run_id;
  std::string title = "Background job";
  std::optional<std::string> agent;
  std::optional<std::string> folder;
  AgentJobState state = AgentJobState::Running;
  std::optional<std::string> activity;
  std::optional<std::string> question;
  std::optional<std::string> summary;
  std::optional<std::string> text;
  std::vector<std::string> outputs;
  std::vector<std::string> left_for_you;
  nlohmann::json todos;  // null when none
  std::uint64_t started_at = 0;
  std::uint64_t updated_at = 0;
  std::optional<std::uint64_t> finished_at;
  bool operator==(const AgentJob&) const = default;
};

// The record in the list answer's key order, and with keys ascending (events).
nlohmann::ordered_json serialize_agent_job_ordered(const AgentJob& job);
nlohmann::json serialize_agent_job(const AgentJob& job);
nlohmann::ordered_json serialize_job_list(const std::vector<AgentJob>& jobs);

inline constexpr std::size_t kMaxFinishedJobs = 30;

std::uint64_t now_unix_millis();

class AgentJobRegistry {
 public:
  using Clock = std::function<std::uint64_t()>;
  explicit AgentJobRegistry(Clock now = now_unix_millis) : now_(std::move(now)) {}
  AgentJobRegistry(const AgentJobRegistry&) = delete;
  AgentJobRegistry& operator=(const AgentJobRegistry&) = delete;

  // Never held together: an event updates the list, releases it, then sends.
  PoisonLock<std::vector<AgentJob>> jobs;
  PoisonLock<std::vector<runtime::Channel>> watchers;
  std::uint64_t now() const { return now_(); }

 private:
  Clock now_;
};

// One job event line of the agent, with its run id.
void apply_job_event(AgentJobRegistry& registry, const nlohmann::json& line, const std::string& run_id);
// Ends every open job as "failed" with `message` and tells the watchers.
void finish_open_jobs(AgentJobRegistry& registry, const std::string& message);
// Sends to every watcher in order; one that refuses is dropped.
void broadcast_job_event(AgentJobRegistry& registry, const nlohmann::json& event);
// A copy of the job list (empty when its lock is poisoned).
std::vector<AgentJob> snapshot_jobs(AgentJobRegistry& registry);
// Registers a watcher, then answers the snapshot.
std::vector<AgentJob> watch_jobs(AgentJobRegistry& registry, runtime::Channel channel);

// "j-" and 1 to 64 of [A-Za-z0-9_-]; else "invalid job id".
Result<std::string> validate_job_id(std::string_view id);
std::optional<std::string> trimmed_text_field(const nlohmann::json& value, std::string_view key);
std::vector<std::string> text_items(const nlohmann::json& array);
std::string_view strip_leading_bullets(std::string_view text);

}  // namespace talvex::agent
