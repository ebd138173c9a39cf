#include "agent/commands.h"

#include <system_error>

#include "agent/agent_env.h"
#include "agent/chat.h"
#include "agent/connectors.h"
#include "agent/install.h"
#include "agent/jobs.h"
#include "agent/local_agent.h"
#include "agent/relay.h"
#include "agent/sign_in.h"
#include "agent/stdio_protocol.h"
#include "agent/supervision.h"
#include "commands/later.h"
#include "commands/registry.h"
#include "common/unicode.h"
#include "platform/opener.h"
#include "runtime/app.h"
#include "runtime/awaiting.h"
#include "runtime/tasks.h"

namespace talvex::agent {
namespace fs = std::filesystem;
namespace {

using StatePtr = std::shared_ptr<HexarnLocalState>;

// Inside `folder` by whole path components, and not the folder itself.
bool strictly_inside(const fs::path& file, const fs::path& folder) {
  auto f = file.begin();
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
    if (f == file.end() || *f != *d) return false;
  }
  return f != file.end();
}

Result<bool> write_job_line(HexarnLocalState& state, const std::string& run_id, nlohmann::json line) {
  TALVEX_TRY_ASSIGN(auto id, validate_job_id(run_id));
  line["runId"] = id;
  return write_agent_stdin_line(state, json_line(line));
}

}  // namespace

Status reveal_job_file(const fs::path& executable, const std::string& path, platform::Opener& opener) {
  const auto home = agent_home(executable);
  if (!home) return fail("the agent has no data folder yet");
  const std::string trimmed(unicode::trim(path));
  if (!trimmed.starts_with('/')) return fail("not an absolute path");
  std::error_code ec;
  const fs::path file = fs::canonical(trimmed, ec);
  if (ec) return fail("that file is gone");
  for (const char* sub : {"jobs", "agents"}) {
    const fs::path folder = fs::canonical(*home / sub, ec);
    if (ec || !strictly_inside(file, folder)) continue;
    auto status = opener.reveal_file(file);
    if (!status.ok()) return fail("open: " + status.error());
    if (!status->success()) return fail("open exited with " + platform::describe_exit(*status));
    return {};
  }
  return fail("only a job's own files can be shown");
}

Status register_agent_commands(commands::Registry& registry) {
  namespace arg = commands::arg;
  const auto state = arg::state<HexarnLocalState>("state");

  TALVEX_TRY(commands::register_blocking(
      registry, "hexarn_local_start",
      [](StatePtr s, runtime::App& app) {
        spawn_local_agent(*s);
        app.tasks().post_blocking([s] { sync_desktop_connectors(*s, {}); });
        return to_json(agent_status_snapshot(*s));
      },
      state, arg::app()));

  TALVEX_TRY(commands::register_blocking(
      registry, "hexarn_local_stop", [](StatePtr s) { stop_local_agent(*s); }, state));

  TALVEX_TRY(registry.async(
      "hexarn_local_set_api_key",
      [](StatePtr s, std::optional<std::string> key) {
        s->router_api_key->with([&](std::optional<std::string>& stored) { stored = normalize_api_key(key); });
      },
      state, arg::opt_text("key")));

  // The idle wait before a restart can last minutes: it holds no thread.
  TALVEX_TRY(registry.async(
      "hexarn_local_set_agent_login",
      [](StatePtr s, runtime::App& app, std::string endpoint, std::optional<std::string> token,
         std::shared_ptr<runtime::Resolver> answer) {
        auto next = store_agent_login(*s, endpoint, token);
        if (!next.ok()) return answer->reject(next.error());
        // The launch count once the follow-up is done.
        const auto launches = [s, answer](const Status& done) {
          if (!done.ok()) return answer->reject(done.error());
          answer->resolve(nlohmann::json(s->launch_count->load()));
        };
        switch (*next) {
          case LoginFollowUp::Nothing: return launches(Status());
          case LoginFollowUp::RestartWhenIdle:
            return restart_agent_when_idle_later(s, app.tasks(), "sign-in changed", launches);
          case LoginFollowUp::MoveRelay:
            return runtime::then_blocking(app.tasks(), [s] { move_relay_to_sign_in(*s); }, [launches](std::future<void> moved) {
              Status done;
              try {
                moved.get();
              } catch (const std::exception& e) {
                done = fail(e.what());
              }
              launches(done);
            });
        }
      },
      state, arg::app(), arg::text("endpoint"), arg::opt_text("token"), arg::answer_later()));

  TALVEX_TRY(registry.async(
      "hexarn_local_status", [](StatePtr s) { return to_json(agent_status_snapshot(*s)); }, state));

  TALVEX_TRY(registry.async(
      "hexarn_local_port", [](StatePtr s) { return static_cast<std::uint64_t>(s->http_port->get()); }, state));

  TALVEX_TRY(commands::register_blocking(
      registry, "hexarn_local_create_session",
      [](StatePtr s, std::optional<std::string> prompt) { return create_session(*s, prompt); }, state,
      arg::opt_text("systemPrompt")));

  // A turn lasts as long as the agent talks: it waits on a service of its
  // own and answers from there, so it never holds a worker.
  TALVEX_TRY(registry.async(
      "hexarn_local_chat_stream",
      [](StatePtr s, runtime::App& app, std::string session_id, std::string message,
         std::optional<std::vector<std::string>> images, runtime::Channel channel,
         std::shared_ptr<runtime::Resolver> answer) {
        auto run = [s, &tasks = app.tasks(), session_id, message, images, channel, answer] {
          const EventSink sink = [channel](const nlohmann::ordered_json& event) { return channel.send(event); };
          try {
            commands::answer(*answer, stream_agent_chat(*s, tasks, session_id, message,
                                                   images.value_or(std::vector<std::string>{}), sink));
          } catch (const std::exception& e) {
            answer->reject(e.what());
          }
        };
        launch_reader(*s, "hexarn-turn", std::move(run), [s] { (void)cancel_turn(*s); });
      },
      state, arg::app(), arg::text("sessionId"), arg::text("message"), arg::opt_text_list("images"),
      arg::channel("onEvent"), arg::answer_later()));

  TALVEX_TRY(commands::register_blocking(
      registry, "hexarn_local_relay_pairing", [](StatePtr s) { return pairing_json(probe_browser_relay(*s)); }, state));

  TALVEX_TRY(commands::register_blocking(
      registry, "island_relay_status", [](StatePtr s) { return island_relay_status(*s); }, state));

  TALVEX_TRY(commands::register_blocking(
      registry, "island_chrome_link",
      [](StatePtr s, runtime::App& app, std::string step) { return chrome_link(app, *s, step); }, state, arg::app(),
      arg::text("step")));

  // The user signs in meanwhile, for as long as it takes: a child wait on
  // the blocking pool, answered from there.
  TALVEX_TRY(registry.async(
      "hexarn_auth_login",
      [](runtime::App& app, std::shared_ptr<runtime::Resolver> answer) {
        auto s = app.try_state<HexarnLocalState>();
        std::optional<fs::path> data_dir;
        if (auto dir = app.paths().app_data_dir(); dir.ok()) data_dir = *dir;
        app.tasks().post_blocking(
            [s, data_dir, answer] {
              const EnvReader env = s ? s->host->env : process_env_reader();
              auto signed_in = run_agent_sign_in(find_agent_binary(s.get(), data_dir, env), env);
              if (signed_in.ok()) {
                answer->resolve(*signed_in);
              } else {
                answer->reject(signed_in.error());
              }
            },
            [answer] { answer->reject(runtime::ShuttingDown().what()); });
      },
      arg::app(), arg::answer_later()));

  // The tool's action is bounded, the node runner and the sync's installs
  // are not: both wait on the blocking pool and answer from there.
  TALVEX_TRY(registry.async(
      "hexarn_connector_exec",
      [](StatePtr s, runtime::App& app, std::string connector, std::string action, json::Value params,
         json::Value auth, std::shared_ptr<runtime::Resolver> answer) {
        std::optional<fs::path> data_dir, resource_dir;
        if (auto dir = app.paths().app_data_dir(); dir.ok()) data_dir = *dir;
        if (auto dir = app.paths().resource_dir(); dir.ok()) resource_dir = *dir;
        ConnectorAction request{std::move(connector), std::move(action), params.to_ordered(), auth.to_ordered()};
        app.tasks().post_blocking(
            [s, data_dir, resource_dir, request = std::move(request), answer] {
              auto result = run_connector_action(*s, data_dir, resource_dir, request);
              if (result.ok()) {
                answer->resolve(to_json(*result));
              } else {
                answer->reject(result.error());
              }
            },
            [answer] { answer->reject(runtime::ShuttingDown().what()); });
      },
      state, arg::app(), arg::text("connector"), arg::text("action"), arg::json_value("params"),
      arg::json_value("auth"), arg::answer_later()));

  TALVEX_TRY(registry.async(
      "hexarn_local_sync_connectors",
      [](StatePtr s, runtime::App& app, std::optional<std::vector<std::string>> names,
         std::shared_ptr<runtime::Resolver> answer) {
        auto& tasks = app.tasks();
        tasks.post_blocking(
            [s, &tasks, names, answer] {
              if (sync_and_keep_connector_names(*s, names)) restart_agent_when_idle_later(s, tasks, "connectors changed");
              answer->resolve_json("null");
            },
            [answer] { answer->reject(runtime::ShuttingDown().what()); });
      },
      state, arg::app(), arg::opt_text_list("connectors"), arg::answer_later()));

  TALVEX_TRY(registry.async(
      "hexarn_local_cancel_turn", [](StatePtr s) { return cancel_turn(*s); }, state));

  TALVEX_TRY(registry.async(
      "hexarn_local_send_control", [](StatePtr s, json::Value line) { return send_control(*s, line.to_nlohmann()); },
      state, arg::json_value("line")));

  TALVEX_TRY(registry.async(
      "hexarn_jobs_watch",
      [](StatePtr s, runtime::Channel channel) { return serialize_job_list(watch_jobs(*s->job_registry, channel)); },
      state, arg::channel("onEvent")));

  TALVEX_TRY(registry.async(
      "hexarn_jobs_list", [](StatePtr s) { return serialize_job_list(snapshot_jobs(*s->job_registry)); }, state));

  TALVEX_TRY(registry.async(
      "hexarn_job_stop",
      [](StatePtr s, std::string run_id) { return write_job_line(*s, run_id, {{"type", "cancel"}}); }, state,
      arg::text("runId")));

  TALVEX_TRY(registry.async(
      "hexarn_job_answer",
      [](StatePtr s, std::string run_id, std::string text) -> Result<bool> {
        if (auto id = validate_job_id(run_id); !id.ok()) return fail(id.error());
        const std::string answer(unicode::trim(text));
        if (answer.empty()) return fail("an empty answer");
        return write_job_line(*s, run_id, {{"type", "message"}, {"content", answer}});
      },
      state, arg::text("runId"), arg::text("text")));

  TALVEX_TRY(commands::register_blocking(
      registry, "hexarn_job_reveal",
      [](StatePtr s, std::string path) { return reveal_job_file(s->executable_path->get(), path, *s->host->opener); },
      state, arg::text("path")));
  return {};
}

}  // namespace talvex::agent
