#include "agent/connectors.h"

#include <system_error>

#include "agent/agent_env.h"
#include "agent/install.h"
#include "agent/supervision.h"
#include "common/file_io.h"
#include "common/json_limited.h"
#include "common/log.h"
#include "common/unicode.h"
#include "platform/child_process.h"

namespace talvex::agent {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr const char* kConnectorsTarget = "talvex_lib::features::hexarn_local_feature";
constexpr const char* kPinnedConnector = "talvex-brackmoor";
constexpr const char* kPinnedConnectorVersion = "1.0.30";
constexpr const char* kMarkerName = ".desktop-connectors-synced";
constexpr auto kMarkerFreshFor = std::chrono::hours(24);
// The node runner has no bound of its own (the longest a collecting run
// can wait: its polls count milliseconds in an int).
constexpr std::chrono::hours kNoLimit{24 * 20};

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (const auto& name : names) {
    if (out.size() > 1) out += ", ";
    out += nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return out + "]";
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

// Written under a day ago; a time in the future or an unreadable one is not.
bool marker_fresh(const fs::path& marker) {
  std::error_code ec;
  const auto written = fs::last_write_time(marker, ec);
  if (ec) return false;
  const auto now = fs::file_time_type::clock::now();
  return written <= now && now - written < kMarkerFreshFor;
}

bool pinned_in_place(const fs::path& connector_folder) {
  const auto text = read_file(connector_folder / "package.json");
  if (!text.ok()) return false;
  const auto manifest = talvex::json::parse_limited(*text);
  if (!manifest.ok() || !manifest->is_object()) return false;
  const auto version = manifest->find("version");
  return version != manifest->end() && version->is_string() && *version == kPinnedConnectorVersion;
}

Result<platform::Output> run_tool(const fs::path& exe, std::vector<std::string> args, const EnvPairs& env,
                                  std::chrono::milliseconds limit) {
  platform::Command command(exe, std::move(args));
  apply_env_pairs(command, env);
  command.stdin_mode = platform::Stdio::Null;
  return platform::run_and_collect(std::move(command), "", limit);
}

// A string member whose trimmed form is not empty.
std::optional<std::string> filled_string(const ordered_json* object, const char* key) {
  if (!object || !object->is_object()) return std::nullopt;
  const auto it = object->find(key);
  if (it == object->end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  if (unicode::is_blank(text)) return std::nullopt;
  return text;
}

struct Credentials {
  ordered_json params;
  std::optional<std::string> token;
  std::optional<std::string> graphql_url;
  std::optional<std::string> local_key;
};

Credentials read_credentials(const ConnectorAction& request) {
  Credentials out;
  out.params = request.params.is_object() ? request.params : ordered_json::object();
  const ordered_json* auth = request.auth.is_object() ? &request.auth : nullptr;
  const ordered_json* credentials = nullptr;
  if (auth) {
    const auto it = auth->find("credentials");
    if (it != auth->end() && it->is_object()) credentials = &*it;
  }
  for (const char* key : {"orgName", "graphqlUrl"}) {
    const auto given = filled_string(credentials, key);
    if (given && !out.params.contains(key)) out.params[key] = std::string(unicode::trim(*given));
  }
  out.token = filled_string(auth, "token");
  if (!out.token) out.token = filled_string(credentials, "accessToken");
  out.graphql_url = filled_string(&out.params, "graphqlUrl");
  if (auth) {
    const auto key = auth->find("localKey");
    if (key != auth->end() && key->is_string()) out.local_key = key->get<std::string>();
  }
  return out;
}

EnvPairs brackmoor_env(const Credentials& c) {
  EnvPairs env;
  if (c.token) env.emplace_back("BRACKMOOR_ACCESS_TOKEN", *c.token);
  if (c.graphql_url) env.emplace_back("BRACKMOOR_GRAPHQL_URL", *c.graphql_url);
  return env;
}

Result<ConnectorResult> exec_through_tool(HexarnLocalState& state, const fs::path& exe, const ConnectorAction& request,
                                          const Credentials& c) {
  std::vector<std::string> args = {"connector", "exec", "--local", "-c", request.connector, "-a", request.action,
                                   "--params", c.params.dump(-1, ' ', false, ordered_json::error_handler_t::replace)};
  if (c.local_key) {
    args.emplace_back("--key");
    args.push_back(*c.local_key);
  }
  EnvPairs env = apply_agent_base_env(*state.host, exe);
  const EnvPairs extra = brackmoor_env(c);
  env.insert(env.end(), extra.begin(), extra.end());
  auto ran = run_tool(exe, std::move(args), env, state.host->settings.connector_exec_limit);
  if (!ran.ok()) {
    // The collecting run's one way to say the limit passed.
    if (ran.error().starts_with("timed out after ")) return fail("hexarn connector exec timed out after 20s");
    return fail("Failed to run hexarn connector exec: " + ran.error());
  }
  const std::string out = unicode::to_utf8_lossy(ran->stdout_bytes);
  const std::string err = unicode::to_utf8_lossy(ran->stderr_bytes);
  const std::string joined = out + err;
  if (const auto text = first_json_object(joined)) {
    auto parsed = parse_connector_result(*text, ran->status.success(), err);
    if (!parsed.ok()) return fail("Invalid hexarn connector exec JSON (" + parsed.error() + "): " + std::string(*text));
    return parsed;
  }
  if (!unicode::is_blank(err)) return fail("hexarn connector exec failed: " + std::string(unicode::trim(err)));
  return fail("hexarn connector exec produced no JSON (exit " + platform::describe_exit(ran->status) + ")");
}

Result<ConnectorResult> exec_through_node(HexarnLocalState& state, const std::optional<fs::path>& resource_dir,
                                          const ConnectorAction& request, const Credentials& c) {
  const auto home = user_home(state.host->env);
  if (!home) return fail("Could not resolve home directory");
  const fs::path module = *home / ".hexarn" / "connectors" / request.connector / "dist" / "index.js";
  if (!is_file(module)) {
    return fail("Connector module not found for '" + request.connector + "' at " + path_text(module));
  }
  std::optional<fs::path> script;
  for (const auto& folder : runner_script_folders(resource_dir, state.host->settings.connector_source_dir)) {
    const fs::path candidate = folder / "scripts" / "connector-exec.mjs";
    if (is_file(candidate)) {
      script = candidate;
      break;
    }
  }
  if (!script) return fail("Connector runner script (connector-exec.mjs) not found in app resources or dev source tree");

  const ordered_json payload = {{"connectorPath", path_text(module)},
                                {"action", request.action},
                                {"params", c.params},
                                {"auth", {{"type", "bearer"}}}};
  platform::Command command("node", {script->string()});
  command.set_env("PATH", find_node_binary(*state.host));
  apply_env_pairs(command, brackmoor_env(c));
  // The payload goes in while both outputs are read, so a connector that
  // writes a lot before reading cannot block us.
  auto ran = platform::run_and_collect(std::move(command),
                                       payload.dump(-1, ' ', false, ordered_json::error_handler_t::replace), kNoLimit);
  if (!ran.ok()) return fail("Failed to spawn node for connector exec: " + ran.error());
  const std::string out(unicode::trim(unicode::to_utf8_lossy(ran->stdout_bytes)));
  const std::string err(unicode::trim(unicode::to_utf8_lossy(ran->stderr_bytes)));
  if (out.empty()) return fail(err.empty() ? std::string("Connector exec produced no output") : err);
  auto parsed = parse_connector_result(out, ran->status.success(), err);
  if (!parsed.ok()) return fail("Invalid connector exec JSON (" + parsed.error() + "): " + out);
  return parsed;
}

}  // namespace

ordered_json to_json(const ConnectorResult& result) {
  ordered_json out = {{"success", result.success}};
  if (result.data) out["data"] = *result.data;
  if (result.error) out["error"] = *result.error;
  return out;
}

std::string non_empty_or(std::string_view text, std::string_view fallback) {
  const std::string_view trimmed = unicode::trim(text);
  return std::string(trimmed.empty() ? fallback : trimmed);
}

Result<ConnectorResult> parse_connector_result(std::string_view json_text, bool exit_ok, std::string_view stderr_text) {
  if (unicode::trim(json_text) == "{}") {
    if (exit_ok) return ConnectorResult{true, ordered_json::object(), std::nullopt};
    return ConnectorResult{false, std::nullopt, non_empty_or(stderr_text, "Connector returned empty result")};
  }
  // A syntax error, a number out of range ("1e400") or nesting too deep.
  TALVEX_TRY_ASSIGN(ordered_json value, talvex::json::parse_limited_ordered(json_text));
  if (value.is_object()) {
    auto flag = value.find("success");
    if (flag == value.end()) flag = value.find("successful");
    if (flag != value.end() && flag->is_boolean()) {
      ConnectorResult out;
      out.success = flag->get<bool>();
      if (const auto data = value.find("data"); data != value.end()) out.data = *data;
      if (const auto error = value.find("error"); error != value.end() && error->is_string()) {
        out.error = error->get<std::string>();
      }
      if (!out.success && (!out.error || unicode::is_blank(*out.error))) {
        out.error = non_empty_or(stderr_text, "Connector action failed");
      }
      return out;
    }
  }
  if (exit_ok) return ConnectorResult{true, std::move(value), std::nullopt};
  return ConnectorResult{false, std::nullopt, non_empty_or(stderr_text, "Connector action failed")};
}

std::optional<std::string_view> first_json_object(std::string_view text) {
  const std::size_t start = text.find('{');
  if (start == std::string_view::npos) return std::nullopt;
  int depth = 0;
  bool in_string = false, escaped = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return text.substr(start, i - start + 1);
    }
  }
  return std::nullopt;
}

std::optional<fs::path> user_home(const EnvReader& env) {
  if (auto home = env("HOME")) return fs::path(*home);
  if (auto profile = env("USERPROFILE")) return fs::path(*profile);
  return std::nullopt;
}

fs::path connectors_folder(const fs::path& executable, const fs::path& home) {
  if (const auto tool_home = agent_home(executable)) return *tool_home / "connectors";
  return home / ".hexarn" / "connectors";
}

Status check_connector_name(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
    return fail("invalid connector name: " + name);
  }
  return {};
}

void sync_desktop_connectors(HexarnLocalState& state, const std::vector<std::string>& extra_names) {
  const auto names = desktop_connector_list(extra_names);
  const fs::path exe = state.executable_path->get();
  std::error_code ec;
  if (exe.empty() || !fs::exists(exe, ec) || ec) return;
  const auto home = user_home(state.host->env);
  if (!home) return;
  const fs::path folder = connectors_folder(exe, *home);
  const fs::path marker = folder / kMarkerName;

  std::vector<std::string> missing;
  for (const auto& name : names) {
    if (!is_file(folder / name / "dist" / "index.js")) missing.push_back(name);
  }
  const bool fresh = marker_fresh(marker);
  if (missing.empty() && fresh) return;
  log::info(kConnectorsTarget, "[hexarn-local] ensuring desktop connectors {} (missing={}, fresh={})", quoted_list(names),
            quoted_list(missing), fresh);

  const EnvPairs env = apply_agent_base_env(*state.host, exe);
  const auto limit = state.host->settings.connector_sync_step_limit;
  (void)run_tool(exe, {"connector", "update"}, env, limit);
  bool write_marker = true;
  for (const auto& name : names) {
    if (name == kPinnedConnector && pinned_in_place(folder / name)) {
      log::info(kConnectorsTarget, "[hexarn-local] connector '{}' pinned at v{} — skipping refresh", name, kPinnedConnectorVersion);
      continue;
    }
    auto ran = run_tool(exe, {"connector", "install", name, "--force"}, env, limit);
    if (!ran.ok()) {
      // Not run, or killed at the limit: the next trigger tries again.
      log::warn(kConnectorsTarget, "[hexarn-local] connector install '{}' failed: {}", name, ran.error());
      write_marker = false;
      continue;
    }
    log::info(kConnectorsTarget, "[hexarn-local] connector install '{}': {}", name,
              std::string(unicode::trim(unicode::to_utf8_lossy(ran->stdout_bytes))));
  }
  if (!write_marker) return;
  create_private_directories(folder, ec);
  (void)create_private_file(marker);
  // Rewriting an empty file need not touch its time.
  fs::last_write_time(marker, fs::file_time_type::clock::now(), ec);
}

bool sync_and_keep_connector_names(HexarnLocalState& state, const std::optional<std::vector<std::string>>& names) {
  const std::vector<std::string> given = names.value_or(std::vector<std::string>{});
  sync_desktop_connectors(state, given);
  const auto cleaned = clean_connector_names(given);
  const bool changed = state.connector_names->with([&](std::vector<std::string>& stored) {
    if (stored == cleaned) return false;
    stored = cleaned;
    return true;
  });
  return changed && agent_is_active(state);
}

std::vector<fs::path> runner_script_folders(const std::optional<fs::path>& resource_dir, const fs::path& source_dir) {
  std::vector<fs::path> out;
  if (resource_dir) out.push_back(*resource_dir);
  if (!source_dir.empty()) {
    out.push_back(source_dir.parent_path());
    out.push_back(source_dir);
  }
  return out;
}

Result<ConnectorResult> run_connector_action(HexarnLocalState& state, const std::optional<fs::path>& data_dir,
                                             const std::optional<fs::path>& resource_dir,
                                             const ConnectorAction& request) {
  TALVEX_TRY(check_connector_name(request.connector));
  const Credentials credentials = read_credentials(request);
  if (const auto exe = find_agent_binary(&state, data_dir, state.host->env)) {
    auto answer = exec_through_tool(state, *exe, request, credentials);
    if (answer.ok()) return answer;
    log::warn(kConnectorsTarget, "[hexarn] CLI connector exec failed ({}); trying node runner", answer.error());
  }
  return exec_through_node(state, resource_dir, request, credentials);
}

}  // namespace talvex::agent
