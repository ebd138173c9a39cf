#include "agent/jobs.h"

#include <algorithm>
#include <chrono>

#include "common/log.h"
#include "common/unicode.h"

namespace talvex::agent {
namespace {

constexpr const char* kJobsTarget = "talvex_lib::features::agent_runs";

std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

template <typename Json>
Json optional_text(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

template <typename Json>
Json job_object(const AgentJob& job) {
  Json out = Json::object();
  out["runId"] = job.run_id;
  out["title"] = job.title;
  out["agent"] = optional_text<Json>(job.agent);
  out["folder"] = optional_text<Json>(job.folder);
  out["state"] = serialize_job_state(job.state);
  out["activity"] = optional_text<Json>(job.activity);
  out["question"] = optional_text<Json>(job.question);
  out["summary"] = optional_text<Json>(job.summary);
  out["text"] = optional_text<Json>(job.text);
  out["outputs"] = job.outputs;
  out["leftForYou"] = job.left_for_you;
  out["todos"] = Json::parse(job.todos.dump());
  out["startedAt"] = job.started_at;
  out["updatedAt"] = job.updated_at;
  out["finishedAt"] = job.finished_at ? Json(*job.finished_at) : Json(nullptr);
  return out;
}

nlohmann::json job_event(std::string_view kind, std::string data, const std::string& run_id,
                         const std::optional<AgentJob>& job) {
  return {{"event", kind}, {"data", std::move(data)}, {"runId", run_id},
          {"job", job ? serialize_agent_job(*job) : nlohmann::json(nullptr)}};
}

bool is_true(const nlohmann::json& payload, const char* key) {
  if (!payload.is_object()) return false;
  const auto it = payload.find(key);
  return it != payload.end() && it->is_boolean() && it->get<bool>();
}

// The activity shown for a status text.
std::optional<std::string> status_activity(std::string_view status) {
  std::string_view s = unicode::trim(status);
  s = unicode::trim(strip_leading_bullets(s));
  if (s.starts_with("Running:")) s = unicode::trim(s.substr(8));
  if (s.empty()) return std::nullopt;
  std::string lower(s.substr(0, 8));
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "thinking") return std::nullopt;
  return std::string(s);
}

void apply_effect(AgentJob& job, std::string_view kind, const nlohmann::json& payload, std::uint64_t now) {
  const auto field = [&](const char* key) { return trimmed_text_field(payload, key); };
  if (kind == "job_started") {
    if (auto v = field("title")) job.title = *v;
    if (auto v = field("agent")) job.agent = v;
    if (auto v = field("folder")) job.folder = v;
    if (job.state != AgentJobState::Queued && job.state != AgentJobState::Running) {
      job.summary.reset();
      job.text.reset();
      job.outputs.clear();
      job.left_for_you.clear();
      job.finished_at.reset();
    }
    job.question.reset();
    job.activity.reset();
    job.state = is_true(payload, "queued") ? AgentJobState::Queued : AgentJobState::Running;
  } else if (kind == "status") {
    const auto status = field("status");
    if (!status) {
      job.activity.reset();
      return;
    }
    if (status->size() >= 13 && status->starts_with("Left for you:")) {
      const std::string item(unicode::trim(std::string_view(*status).substr(13)));
      if (!item.empty() && std::find(job.left_for_you.begin(), job.left_for_you.end(), item) == job.left_for_you.end()) {
        job.left_for_you.push_back(item);
      }
    }
    job.activity = status_activity(*status);
  } else if (kind == "tool_call") {
    auto v = field("detail");
    if (!v) v = field("name");
    job.activity = v;
  } else if (kind == "todos") {
    job.todos = payload.is_object() && payload.contains("todos") ? payload["todos"] : nlohmann::json(nullptr);
  } else if (kind == "job_needs_you") {
    job.state = AgentJobState::NeedsYou;
    job.question = field("question");
    job.activity.reset();
  } else if (kind == "done") {
    if (job.state == AgentJobState::Queued || job.state == AgentJobState::Running) {
      job.state = AgentJobState::Done;
      job.activity.reset();
      job.finished_at = now;
    }
  } else if (kind == "error") {
    if (is_open(job.state)) {
      job.state = AgentJobState::Failed;
      job.summary = field("message").value_or("The job failed.");
      job.finished_at = now;
    }
  } else if (kind == "job_finished") {
    const bool ok = is_true(payload, "ok");
    job.summary = field("summary");
    job.text = field("text");
    const bool has_outputs = payload.is_object() && payload.contains("outputs") && payload["outputs"].is_array();
    job.outputs = has_outputs ? text_items(payload["outputs"]) : std::vector<std::string>{};
    job.state = ok ? AgentJobState::Done
                   : (job.summary == std::optional<std::string>("Stopped.") ? AgentJobState::Stopped
                                                                             : AgentJobState::Failed);
    job.question.reset();
    job.activity.reset();
    job.finished_at = now;
  }
}

void prune_finished(std::vector<AgentJob>& jobs) {
  std::size_t finished = std::count_if(jobs.begin(), jobs.end(), [](const AgentJob& j) { return !is_open(j.state); });
  for (auto it = jobs.begin(); it != jobs.end() && finished > kMaxFinishedJobs;) {
    if (!is_open(it->state)) {
      it = jobs.erase(it);
      --finished;
    } else {
      ++it;
    }
  }
}

}  // namespace

std::uint64_t now_unix_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string_view serialize_job_state(AgentJobState state) {
  switch (state) {
    case AgentJobState::Queued: return "queued";
    case AgentJobState::Running: return "running";
    case AgentJobState::NeedsYou: return "needs_you";
    case AgentJobState::Done: return "done";
    case AgentJobState::Failed: return "failed";
    case AgentJobState::Stopped: return "stopped";
  }
  return "running";
}

bool is_open(AgentJobState state) {
  return state == AgentJobState::Queued || state == AgentJobState::Running || state == AgentJobState::NeedsYou;
}

nlohmann::ordered_json serialize_agent_job_ordered(const AgentJob& job) { return job_object<nlohmann::ordered_json>(job); }
nlohmann::json serialize_agent_job(const AgentJob& job) { return job_object<nlohmann::json>(job); }

nlohmann::ordered_json serialize_job_list(const std::vector<AgentJob>& jobs) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& job : jobs) out.push_back(serialize_agent_job_ordered(job));
  return out;
}

void broadcast_job_event(AgentJobRegistry& registry, const nlohmann::json& event) {
  auto watchers = registry.watchers.lock();
  if (!watchers) return;
  std::erase_if(**watchers, [&](const runtime::Channel& channel) { return !channel.send(event); });
}

void apply_job_event(AgentJobRegistry& registry, const nlohmann::json& line, const std::string& run_id) {
  std::string kind = "unknown";
  nlohmann::json payload = nullptr;
  bool has_data = false;
  if (line.is_object()) {
    if (const auto t = line.find("type"); t != line.end() && t->is_string()) kind = t->get<std::string>();
    if (const auto d = line.find("data"); d != line.end()) {
      payload = *d;
      has_data = true;
    }
  }
  const std::string data = has_data ? compact(payload) : "null";
  std::optional<AgentJob> recorded;
  if (kind != "delta" && kind != "output" && kind != "tool_result") {
    if (auto jobs = registry.jobs.lock()) {
      auto& list = **jobs;
      auto it = std::find_if(list.begin(), list.end(), [&](const AgentJob& j) { return j.run_id == run_id; });
      if (it == list.end() && kind == "job_started") {
        AgentJob job;
        job.run_id = run_id;
        job.started_at = job.updated_at = registry.now();
        list.push_back(std::move(job));
        prune_finished(list);
        it = std::find_if(list.begin(), list.end(), [&](const AgentJob& j) { return j.run_id == run_id; });
      }
      if (it != list.end()) {
        const std::uint64_t now = registry.now();
        it->updated_at = now;
        apply_effect(*it, kind, payload, now);
        recorded = *it;
      }
    }
  }
  if (recorded) {
    if (kind == "job_started" || kind == "job_finished" || kind == "job_needs_you" || kind == "cancelled") {
      log::info(kJobsTarget, "[hexarn-local/jobs] {} {}", run_id, kind);
    }
    broadcast_job_event(registry, job_event(kind, data, run_id, recorded));
    return;
  }
  if (kind == "error" || kind == "approval_request") broadcast_job_event(registry, job_event(kind, data, run_id, {}));
}

void finish_open_jobs(AgentJobRegistry& registry, const std::string& message) {
  std::vector<AgentJob> ended;
  {
    auto jobs = registry.jobs.lock();
    if (!jobs) return;
    const std::uint64_t now = registry.now();
    for (auto& job : **jobs) {
      if (!is_open(job.state)) continue;
      job.state = AgentJobState::Failed;
      job.summary = message;
      job.question.reset();
      job.activity.reset();
      job.finished_at = now;
      job.updated_at = now;
      ended.push_back(job);
    }
  }
  const std::string data = compact(
      {{"needsYou", false}, {"ok", false}, {"outputs", nlohmann::json::array()}, {"summary", message}, {"text", ""}});
  for (const auto& job : ended) {
    log::warn(kJobsTarget, "[hexarn-local/jobs] {} ended: {}", job.run_id, message);
    broadcast_job_event(registry, job_event("job_finished", data, job.run_id, job));
  }
}

std::vector<AgentJob> snapshot_jobs(AgentJobRegistry& registry) {
  auto jobs = registry.jobs.lock();
  if (!jobs) return {};
  return **jobs;
}

std::vector<AgentJob> watch_jobs(AgentJobRegistry& registry, runtime::Channel channel) {
  if (auto watchers = registry.watchers.lock()) (*watchers)->push_back(std::move(channel));
  return snapshot_jobs(registry);
}

Result<std::string> validate_job_id(std::string_view id) {
  const bool ok = id.size() >= 3 && id.size() <= 66 && id.starts_with("j-") &&
                  std::all_of(id.begin() + 2, id.end(), [](char c) {
                    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-';
                  });
  if (!ok) return fail("invalid job id");
  return std::string(id);
}

std::optional<std::string> trimmed_text_field(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  const std::string_view trimmed = unicode::trim(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::vector<std::string> text_items(const nlohmann::json& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const auto& item : array) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

std::string_view strip_leading_bullets(std::string_view text) {
  static constexpr std::string_view kBullets[] = {"\u25CF", "\u23FA", "\u2022"};
  bool stripped = true;
  while (stripped) {
    stripped = false;
    for (const auto bullet : kBullets) {
      if (text.starts_with(bullet)) {
        text.remove_prefix(bullet.size());
        stripped = true;
      }
    }
  }
  return text;
}

}  // namespace talvex::agent
