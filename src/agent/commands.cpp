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
#include "commands/registry.h"
#include "common/unicode.h"
#include "platform/opener.h"
#include "runtime/app.h"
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

// The call's answer, taken over by a body that answers after it returned.
// Last among a body's descriptors, so a failed argument is still answered
// by the dispatch.
struct AnswerLater {
  using value_type = std::shared_ptr<runtime::Resolver>;
  Result<value_type> take(commands::Call& call) const {
    return std::make_shared<runtime::Resolver>(std::move(call.invocation().resolver));
  }
};

void answer_with(runtime::Resolver& answer, const Status& status) {
  if (status.ok()) {
    answer.resolve_json("null");
  } else {
    answer.reject(status.error());
  }
}

template <typename F>
auto on_blocking_pool(runtime::App& app, F work) {
  return app.tasks().spawn_blocking(std::move(work)).get();
}

Result<bool> write_job_line(HexarnLocalState& state, const std::string& run_id, nlohmann::json line) {
  auto id = validate_job_id(run_id);
  if (!id.ok()) return fail(id.error());
  line["runId"] = *id;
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

  TALVEX_TRY(registry.async(
      "hexarn_local_start",
      [](StatePtr s, runtime::App& app) {
        return on_blocking_pool(app, [s, &app] {
          spawn_local_agent(*s);
          app.tasks().post_blocking([s] { sync_desktop_connectors(*s, {}); });
          return to_json(agent_status_snapshot(*s));
        });
      },
      state, arg::app()));

  TALVEX_TRY(registry.async(
      "hexarn_local_stop",
      [](StatePtr s, runtime::App& app) { on_blocking_pool(app, [s] { stop_local_agent(*s); }); }, state,
      arg::app()));

  TALVEX_TRY(registry.async(
      "hexarn_local_set_api_key",
      [](StatePtr s, std::optional<std::string> key) {
        s->router_api_key->with([&](std::optional<std::string>& stored) { stored = normalize_api_key(key); });
      },
      state, arg::opt_text("key")));

  TALVEX_TRY(registry.async(
      "hexarn_local_set_agent_login",
      [](StatePtr s, runtime::App& app, std::string endpoint, std::optional<std::string> token) {
        return on_blocking_pool(app, [s, endpoint, token] { return set_agent_login(*s, endpoint, token); });
      },
      state, arg::app(), arg::text("endpoint"), arg::opt_text("token")));

  TALVEX_TRY(registry.async(
      "hexarn_local_status", [](StatePtr s) { return to_json(agent_status_snapshot(*s)); }, state));

  TALVEX_TRY(registry.async(
      "hexarn_local_port", [](StatePtr s) { return static_cast<std::uint64_t>(s->http_port->get()); }, state));

  TALVEX_TRY(registry.async(
      "hexarn_local_create_session",
      [](StatePtr s, runtime::App& app, std::optional<std::string> prompt) {
        return on_blocking_pool(app, [s, prompt] { return create_session(*s, prompt); });
      },
      state, arg::app(), arg::opt_text("systemPrompt")));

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
            answer_with(*answer, stream_agent_chat(*s, tasks, session_id, message,
                                                   images.value_or(std::vector<std::string>{}), sink));
          } catch (const std::exception& e) {
            answer->reject(e.what());
          }
        };
        launch_reader(*s, "hexarn-turn", std::move(run), [s] { (void)cancel_turn(*s); });
      },
      state, arg::app(), arg::text("sessionId"), arg::text("message"), arg::opt_text_list("images"),
      arg::channel("onEvent"), AnswerLater{}));

  TALVEX_TRY(registry.async(
      "hexarn_local_relay_pairing",
      [](StatePtr s, runtime::App& app) { return on_blocking_pool(app, [s] { return pairing_json(probe_browser_relay(*s)); }); },
      state, arg::app()));

  TALVEX_TRY(registry.async(
      "island_relay_status",
      [](StatePtr s, runtime::App& app) { return on_blocking_pool(app, [s] { return island_relay_status(*s); }); },
      state, arg::app()));

  TALVEX_TRY(registry.async(
      "island_chrome_link",
      [](StatePtr s, runtime::App& app, std::string step) {
        return on_blocking_pool(app, [s, &app, step] { return chrome_link(app, *s, step); });
      },
      state, arg::app(), arg::text("step")));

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
      arg::app(), AnswerLater{}));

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
      arg::json_value("auth"), AnswerLater{}));

  TALVEX_TRY(registry.async(
      "hexarn_local_sync_connectors",
      [](StatePtr s, runtime::App& app, std::optional<std::vector<std::string>> names,
         std::shared_ptr<runtime::Resolver> answer) {
        auto& tasks = app.tasks();
        tasks.post_blocking(
            [s, &tasks, names, answer] {
              if (sync_and_keep_connector_names(*s, names)) {
                tasks.post_blocking([s] { restart_agent_when_idle(*s, "connectors changed"); });
              }
              answer->resolve_json("null");
            },
            [answer] { answer->reject(runtime::ShuttingDown().what()); });
      },
      state, arg::app(), arg::opt_text_list("connectors"), AnswerLater{}));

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

  TALVEX_TRY(registry.async(
      "hexarn_job_reveal",
      [](StatePtr s, runtime::App& app, std::string path) {
        return on_blocking_pool(app, [s, path] {
          return reveal_job_file(s->executable_path->get(), path, *s->host->opener);
        });
      },
      state, arg::app(), arg::text("path")));
  return {};
}

}  // namespace talvex::agent
