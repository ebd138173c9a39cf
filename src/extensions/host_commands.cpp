#include "extensions/host_commands.h"

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "commands/later.h"
#include "commands/registry.h"
#include "common/json_reader.h"
#include "common/log.h"
#include "extensions/inngest_state.h"
#include "extensions/jobs.h"
#include "extensions/sidecar.h"
#include "http/client.h"

namespace talvex::extensions {
namespace {

namespace arg = commands::arg;
using nlohmann::ordered_json;

constexpr const char* kHostCommandsTarget = "talvex_lib::features::inngest_feature::commands";
constexpr const char* kSidecarTarget = "talvex_lib::features::inngest_feature::sidecar";
constexpr const char* kDefaultInngestUrl = "http://127.0.0.1:8288";

void log_with(log::Level level, std::string message, std::vector<log::Field> fields) {
  log::write(level, kHostCommandsTarget, std::move(message), std::move(fields));
}

using FieldResult = Result<void, json::Error>;

json::ReadResult<ordered_json> optional_text(const json::Value& v) {
  if (v.is_null()) return ordered_json(nullptr);
  TALVEX_TRY_ASSIGN(auto s, json::read_string(v));
  return ordered_json(std::move(s));
}

json::ReadResult<ordered_json> read_command_info(const json::Value& v) {
  static constexpr std::array<std::string_view, 3> kFields{"id", "title", "category"};
  std::array<ordered_json, 3> out{nullptr, nullptr, nullptr};
  auto present = json::read_record(v, {"struct CommandInfo", kFields, true},
                                   [&](std::size_t i, const json::Value& field) -> FieldResult {
                                     auto r = i == 2 ? optional_text(field) : [&]() -> json::ReadResult<ordered_json> {
                                       TALVEX_TRY_ASSIGN(auto s, json::read_string(field));
                                       return ordered_json(std::move(s));
                                     }();
                                     if (!r.ok()) return fail_with(std::move(r).error());
                                     out[i] = std::move(*r);
                                     return {};
                                   });
  if (!present.ok()) return fail_with(std::move(present).error());
  for (std::size_t i = 0; i < 2; ++i) {
    if (!(*present)[i]) return fail_with(json::missing_field(kFields[i], v.end));
  }
  ordered_json info = ordered_json::object();
  for (std::size_t i = 0; i < 3; ++i) info[std::string(kFields[i])] = std::move(out[i]);
  return info;
}

json::ReadResult<ordered_json> read_info(const json::Value& v) {
  static constexpr std::array<std::string_view, 6> kFields{"slug", "name", "version", "description", "publisher", "commands"};
  std::array<ordered_json, 6> out{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  auto present = json::read_record(
      v, {"struct ExtensionInfo", kFields, true}, [&](std::size_t i, const json::Value& field) -> FieldResult {
        json::ReadResult<ordered_json> r = ordered_json(nullptr);
        if (i == 3 || i == 4) {
          r = optional_text(field);
        } else if (i == 5) {
          if (!field.is_array()) return fail_with(json::invalid_type(field, "a sequence"));
          ordered_json list = ordered_json::array();
          for (const json::Value& item : field.items) {
            TALVEX_TRY_ASSIGN(auto c, read_command_info(item));
            list.push_back(std::move(c));
          }
          r = std::move(list);
        } else {
          TALVEX_TRY_ASSIGN(auto s, json::read_string(field));
          r = ordered_json(std::move(s));
        }
        if (!r.ok()) return fail_with(std::move(r).error());
        out[i] = std::move(*r);
        return {};
      });
  if (!present.ok()) return fail_with(std::move(present).error());
  for (std::size_t i : {0u, 1u, 2u, 5u}) {
    if (!(*present)[i]) return fail_with(json::missing_field(kFields[i], v.end));
  }
  ordered_json info = ordered_json::object();
  for (std::size_t i = 0; i < 6; ++i) info[std::string(kFields[i])] = std::move(out[i]);
  return info;
}

std::shared_ptr<ExtensionHostSidecar> extension_host_client(const InngestState& state) { return state.sidecar.get(); }

// Starts the host when it is not running; the start's failure as it came.
Status ensure_started(ExtensionHostSidecar& sidecar) {
  if (is_running(sidecar)) return {};
  return start_extension_host_sidecar(sidecar);
}

// The steps list, get information, install and uninstall share: the
// sidecar, the host started, then (with a slug) the emptiness check.
Result<std::shared_ptr<ExtensionHostSidecar>> running_host(const InngestState& state, const std::string& not_running,
                                                           const std::string* slug) {
  auto sidecar = extension_host_client(state);
  if (!sidecar) return fail("Sidecar not initialized");
  TALVEX_TRY(ensure_started(*sidecar));
  if (!is_running(*sidecar)) return fail(not_running);
  if (slug && slug->empty()) return fail("Extension slug cannot be empty");
  return sidecar;
}

arg::Named<json::Value> json_list(std::string_view key) {
  auto d = arg::json_value(key);
  d.read = [](const json::Value& v) -> json::ReadResult<json::Value> {
    if (!v.is_array()) return fail_with(json::invalid_type(v, "a sequence"));
    return v;
  };
  return d;
}

struct Health {
  std::optional<long> status;  // nullopt: no response at all
};

Result<Health> http_get(const std::string& url) {
  http::HttpRequest request;
  request.url = url;
  request.timeout = std::chrono::milliseconds(3000);
  http::HttpClient client;
  long status = 0;
  const Status sent = client.stream(
      request,
      [&](long s) {
        status = s;
        return true;
      },
      [](std::string_view) { return true; });
  if (sent.ok()) return Health{status};
  if (sent.error() == http::kNoHandle) return fail("Failed to create HTTP client: curl_easy_init failed");
  return Health{};
}

}  // namespace

Result<ordered_json> read_extension_info(const nlohmann::json& value) {
  auto r = read_info(json::Value::from_nlohmann(value));
  if (!r.ok()) return fail(r.error().to_string());
  return std::move(*r);
}

Result<ordered_json> read_extension_list(const nlohmann::json& value) {
  const json::Value v = json::Value::from_nlohmann(value);
  if (!v.is_array()) return fail(json::invalid_type(v, "a sequence").to_string());
  ordered_json out = ordered_json::array();
  for (const json::Value& item : v.items) {
    auto r = read_info(item);
    if (!r.ok()) return fail(r.error().to_string());
    out.push_back(std::move(*r));
  }
  return out;
}

Status register_extension_host_commands(commands::Registry& registry, HostCommandOptions options) {
  TALVEX_TRY(registry.async(
      "start_extension_host",
      [](std::shared_ptr<ExtensionHostSidecar> sidecar) -> Result<std::string> {
        log::info(kSidecarTarget, "Starting extension host");
        TALVEX_TRY(start_extension_host_sidecar(*sidecar));
        return std::string("Extension host started successfully");
      },
      arg::state<ExtensionHostSidecar>("sidecarState")));

  TALVEX_TRY(registry.async(
      "stop_extension_host",
      [](std::shared_ptr<ExtensionHostSidecar> sidecar) -> Result<std::string> {
        log::info(kSidecarTarget, "Stopping extension host");
        TALVEX_TRY(stop_extension_host_sidecar(*sidecar));
        return std::string("Extension host stopped successfully");
      },
      arg::state<ExtensionHostSidecar>("sidecarState")));

  TALVEX_TRY(registry.async(
      "get_extension_host_status",
      [](std::shared_ptr<ExtensionHostSidecar> sidecar) {
        const bool running = is_running(*sidecar);
        ordered_json out = ordered_json::object();
        out["running"] = running;
        out["message"] = running ? "Extension host is running" : "Extension host is not running";
        return out;
      },
      arg::state<ExtensionHostSidecar>("sidecarState")));

  TALVEX_TRY(registry.async(
      "list_extensions",
      [](std::shared_ptr<InngestState> state) -> Result<ordered_json> {
        log::info(kHostCommandsTarget, "Listing extensions");
        auto host = running_host(*state, "Extension host not running. Cannot list extensions.", nullptr);
        if (!host.ok()) return fail(std::move(host).error());
        log::debug(kHostCommandsTarget, "Requesting extension list from sidecar");
        auto result = (*host)->client->send_json_rpc_request("extension.list", nlohmann::json::object());
        if (!result.ok()) {
          log_with(log::Level::Error, "Failed to get extension list from sidecar", {{"error", result.error()}});
          return fail("Failed to retrieve extensions: " + result.error());
        }
        auto list = read_extension_list(*result);
        if (!list.ok()) {
          log_with(log::Level::Error, "Failed to parse extension list response", {{"error", list.error()}});
          return fail("Invalid extension list response: " + list.error());
        }
        log_with(log::Level::Info, fmt::format("Retrieved {} extensions from sidecar", list->size()),
                 {{"count", std::to_string(list->size())}});
        return std::move(*list);
      },
      arg::state<InngestState>("inngestState")));

  TALVEX_TRY(registry.async(
      "get_extension_info",
      [](std::string slug, std::shared_ptr<InngestState> state) -> Result<ordered_json> {
        log_with(log::Level::Info, "Getting extension info", {{"extension", slug}});
        auto host = running_host(*state, "Extension host not running. Cannot get info for extension '" + slug + "'", &slug);
        if (!host.ok()) return fail(std::move(host).error());
        log_with(log::Level::Debug, "Requesting extension info from sidecar", {{"extension", slug}});
        auto result = (*host)->client->send_json_rpc_request("extension.getInfo", nlohmann::json{{"extensionSlug", slug}});
        if (!result.ok()) {
          log_with(log::Level::Error, "Failed to get extension info from sidecar",
                   {{"extension", slug}, {"error", result.error()}});
          return fail("Failed to get extension info for '" + slug + "': " + result.error());
        }
        auto info = read_extension_info(*result);
        if (!info.ok()) {
          log_with(log::Level::Error, "Failed to parse extension info response",
                   {{"extension", slug}, {"error", info.error()}});
          return fail("Invalid extension info response for '" + slug + "': " + info.error());
        }
        log_with(log::Level::Debug, "Retrieved extension info successfully",
                 {{"extension", slug}, {"version", (*info)["version"].get<std::string>()}});
        return std::move(*info);
      },
      arg::text("extensionSlug"), arg::state<InngestState>("inngestState")));

  TALVEX_TRY(registry.async(
      "install_extension",
      [](std::string slug, std::optional<std::string> version, std::optional<std::string> source_url,
         std::shared_ptr<InngestState> state) -> Result<ordered_json> {
        const std::string shown_version = version.value_or("latest");
        log_with(log::Level::Info, "Installing extension", {{"extension", slug}, {"version", shown_version}});
        auto host = running_host(*state, "Extension host not running. Cannot install extension '" + slug + "'", &slug);
        if (!host.ok()) return fail(std::move(host).error());
        nlohmann::json params = {{"extensionSlug", slug}, {"sourcePath", nullptr}, {"sourceUrl", nullptr}};
        if (source_url) params["sourceUrl"] = *source_url;
        auto result = (*host)->client->send_json_rpc_request("extension.install", params);
        if (!result.ok()) {
          log_with(log::Level::Error, "Failed to install extension", {{"extension", slug}, {"error", result.error()}});
          return fail("Failed to install extension '" + slug + "': " + result.error());
        }
        log_with(log::Level::Info, "Extension installed successfully", {{"extension", slug}});
        ordered_json out = ordered_json::object();
        out["success"] = true;
        out["extension_slug"] = slug;
        out["version"] = shown_version;
        out["message"] = "Extension installed successfully";
        return out;
      },
      arg::text("extensionSlug"), arg::opt_text("version"), arg::opt_text("sourceUrl"),
      arg::state<InngestState>("inngestState")));

  TALVEX_TRY(registry.async(
      "uninstall_extension",
      [](std::string slug, std::shared_ptr<InngestState> state) -> Result<ordered_json> {
        log_with(log::Level::Info, "Uninstalling extension", {{"extension", slug}});
        TALVEX_TRY_ASSIGN(auto host, running_host(*state, "Extension host not running. Cannot uninstall extension '" +
                                                              slug + "'", &slug));
        auto result = host->client->send_json_rpc_request("extension.uninstall", nlohmann::json{{"extensionSlug", slug}});
        if (!result.ok()) {
          log_with(log::Level::Error, "Failed to uninstall extension", {{"extension", slug}, {"error", result.error()}});
          return fail("Failed to uninstall extension '" + slug + "': " + result.error());
        }
        log_with(log::Level::Info, "Extension uninstalled successfully", {{"extension", slug}});
        ordered_json out = ordered_json::object();
        out["success"] = true;
        out["extension_slug"] = slug;
        out["message"] = "Extension uninstalled successfully";
        return out;
      },
      arg::text("extensionSlug"), arg::state<InngestState>("inngestState")));

  TALVEX_TRY(registry.async(
      "execute_extension_command",
      [](std::string slug, std::string command, json::Value args,
         std::shared_ptr<InngestState> state) -> Result<nlohmann::json> {
        log_with(log::Level::Info, "Executing extension command via sidecar", {{"extension", slug}, {"command", command}});
        if (slug.empty()) return fail("Extension slug cannot be empty");
        if (command.empty()) return fail("Command cannot be empty");
        const std::string count = std::to_string(args.items.size());
        log_with(log::Level::Info, "Executing extension command via sidecar",
                 {{"extension", slug}, {"command", command}, {"args_count", count}});
        auto sidecar = extension_host_client(*state);
        if (!sidecar) return fail("Extension host sidecar not initialized");
        if (auto s = ensure_started(*sidecar); !s.ok()) {
          return fail("Failed to start extension host: " + s.error() + " (needed for command '" + command +
                      "' on extension '" + slug + "')");
        }
        if (!is_running(*sidecar)) {
          return fail("Extension host not running. Cannot execute command '" + command + "' on extension '" + slug + "'");
        }
        log_with(log::Level::Debug, "Executing extension command via IPC",
                 {{"extension", slug}, {"command", command}, {"args_count", count}});
        nlohmann::json params = {{"args", args.to_nlohmann()}, {"command", command}, {"extensionSlug", slug}};
        auto result = sidecar->client->send_json_rpc_request("extension.executeCommand", params);
        if (!result.ok()) {
          log_with(log::Level::Error, "Failed to execute extension command",
                   {{"extension", slug}, {"command", command}, {"error", result.error()}});
          return fail("Extension command failed: " + result.error() + " (extension: " + slug + ", command: " + command +
                      ")");
        }
        log_with(log::Level::Info, "Extension command executed successfully", {{"extension", slug}, {"command", command}});
        return std::move(*result);
      },
      arg::text("extensionSlug"), arg::text("command"), json_list("args"), arg::state<InngestState>("inngestState")));

  TALVEX_TRY(commands::register_blocking(
      registry, "get_inngest_connection_status",
      [env = options.env](std::shared_ptr<InngestState>) -> Result<ordered_json> {
        log::info(kHostCommandsTarget, "Checking Inngest connection status");
        const std::string base = env("INNGEST_BASE_URL").value_or(kDefaultInngestUrl);
        return extension_job([&]() -> Result<ordered_json> {
          auto health = http_get(base + "/api/health");
          if (!health.ok()) return fail(std::move(health).error());
          if (!health->status) {
            health = http_get(base);
            if (!health.ok()) return fail(std::move(health).error());
          }
          const bool connected = health->status && *health->status >= 200 && *health->status <= 299;
          ordered_json out = ordered_json::object();
          out["connected"] = connected;
          out["url"] = base;
          out["message"] = (connected ? "Connected to Inngest server at " : "Cannot connect to Inngest server at ") + base;
          return out;
        });
      },
      arg::state<InngestState>("inngestState")));
  return {};
}

}  // namespace talvex::extensions
