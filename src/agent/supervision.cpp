#include "agent/supervision.h"

#include <algorithm>
#include <thread>

#include "agent/install.h"
#include "agent/jobs.h"
#include "agent/local_agent.h"
#include "agent/relay.h"
#include "common/log.h"
#include "common/unicode.h"
#include "common/url.h"
#include "runtime/awaiting.h"

namespace talvex::agent {
namespace {

constexpr const char* kSupervisionTarget = "talvex_lib::features::hexarn_local_feature";

bool busy(HexarnLocalState& state) {
  if (state.active_turn_count->load() != 0) return true;
  auto jobs = state.job_registry->jobs.lock();
  if (!jobs) return false;
  return std::any_of((*jobs)->begin(), (*jobs)->end(), [](const AgentJob& j) {
    return j.state == AgentJobState::Queued || j.state == AgentJobState::Running;
  });
}

}  // namespace

std::function<void(std::chrono::milliseconds)> sleeping_pause() {
  return [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

nlohmann::ordered_json to_json(const AgentStatus& status) {
  return {{"status", json_name(status.status)},
          {"port", status.port},
          {"error", status.error ? nlohmann::ordered_json(*status.error) : nlohmann::ordered_json(nullptr)},
          {"program", status.program ? nlohmann::ordered_json(*status.program) : nlohmann::ordered_json(nullptr)}};
}

AgentStatus agent_status_snapshot(HexarnLocalState& state) {
  AgentStatus out;
  state.status->with([&](AgentRunState& s) {
    state.http_port->with([&](std::uint16_t& port) {
      state.last_error->with([&](std::optional<std::string>& error) {
        out = {s, port, error, std::nullopt};
      });
    });
  });
  if (const auto exe = state.executable_path->get(); !exe.empty()) out.program = exe.string();
  return out;
}

bool agent_is_active(HexarnLocalState& state) { return is_active(agent_status_snapshot(state).status); }

void restart_local_agent(HexarnLocalState& state) {
  stop_local_agent(state);
  spawn_local_agent(state);
}

namespace {

void restart_now(HexarnLocalState& state, const std::string& reason) {
  log::info(kSupervisionTarget, "[hexarn-local] {}; restarting the local agent", reason);
  finish_open_jobs(*state.job_registry, "Stopped: Talvex's agent restarted (" + reason + ").");
  restart_local_agent(state);
}

}  // namespace

void restart_agent_when_idle(HexarnLocalState& state, const std::string& reason) {
  const auto& settings = state.host->settings;
  for (int i = 0; i < settings.idle_wait_attempts && busy(state); ++i) state.host->pause(settings.idle_wait_interval);
  restart_now(state, reason);
}

void restart_agent_when_idle_later(const std::shared_ptr<HexarnLocalState>& state, runtime::Tasks& tasks,
                                   std::string reason, std::function<void(Status)> done) {
  const auto& settings = state->host->settings;
  runtime::poll(tasks, [state] { return !busy(*state); }, settings.idle_wait_interval, settings.idle_wait_attempts,
                [state, &tasks, reason = std::move(reason), done = std::move(done)](bool) {
                  runtime::then_blocking(tasks, [state, reason] { restart_now(*state, reason); },
                                         [done](std::future<void> restarted) {
                                           Status outcome;
                                           try {
                                             restarted.get();
                                           } catch (const std::exception& e) {
                                             outcome = fail(e.what());
                                           }
                                           if (done) done(std::move(outcome));
                                         });
                });
}

std::optional<std::string> normalize_api_key(const std::optional<std::string>& key) {
  if (!key) return std::nullopt;
  const std::string trimmed(unicode::trim(*key));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

Result<std::optional<AgentLogin>> parse_agent_login(const std::string& endpoint,
                                                    const std::optional<std::string>& token) {
  const std::string token_text = token ? std::string(unicode::trim(*token)) : std::string();
  if (token_text.empty()) return std::optional<AgentLogin>();
  std::string address(unicode::trim(endpoint));
  while (address.ends_with('/')) address.pop_back();
  auto url = Url::parse(address);
  if (!url.ok()) return fail("agent endpoint: " + url.error());
  const bool local = is_loopback_host(url->host);
  if (!(url->scheme == "https" || (url->scheme == "http" && local))) return fail("agent endpoint must be https");
  if (std::count(token_text.begin(), token_text.end(), '.') != 2) return fail("agent token must be a JWT");
  return std::optional<AgentLogin>(AgentLogin{address, token_text});
}

Result<LoginFollowUp> store_agent_login(HexarnLocalState& state, const std::string& endpoint,
                                        const std::optional<std::string>& token) {
  TALVEX_TRY_ASSIGN(auto login, parse_agent_login(endpoint, token));
  const bool changed = state.agent_login->with([&](std::optional<AgentLogin>& stored) {
    const bool same = stored.has_value() == login.has_value() &&
                      (!stored || (stored->endpoint == login->endpoint && stored->token == login->token));
    if (!same) stored = login;
    return !same;
  });
  if (!changed) return LoginFollowUp::Nothing;
  if (agent_is_active(state)) return LoginFollowUp::RestartWhenIdle;
  return state.relay_child->get() ? LoginFollowUp::MoveRelay : LoginFollowUp::Nothing;
}

void move_relay_to_sign_in(HexarnLocalState& state) {
  stop_browser_relay(state);
  start_browser_relay(state);
}

Result<std::uint64_t> set_agent_login(HexarnLocalState& state, const std::string& endpoint,
                                      const std::optional<std::string>& token) {
  TALVEX_TRY_ASSIGN(auto next, store_agent_login(state, endpoint, token));
  if (next == LoginFollowUp::RestartWhenIdle) restart_agent_when_idle(state, "sign-in changed");
  if (next == LoginFollowUp::MoveRelay) move_relay_to_sign_in(state);
  return state.launch_count->load();
}

}  // namespace talvex::agent
