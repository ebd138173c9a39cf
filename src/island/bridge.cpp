#include "island/bridge.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>

#include "commands/registry.h"
#include "common/file_io.h"
#include "common/json_reader.h"
#include "common/json_write.h"
#include "common/log.h"
#include "common/unicode.h"
#include "island/island.h"
#include "island/levels.h"

namespace talvex::island {
namespace {

constexpr const char* kBridgeTarget = "talvex_lib::macos_island";
constexpr const char* kSurfaceFile = "top-surface";
constexpr const char* kEyesFile = "island-eyes";

std::mutex& links_mutex() {
  static std::mutex m;
  return m;
}

BridgeLinks& installed() {
  static BridgeLinks links;
  return links;
}

// The application handle the callback acts on: the first one stored stays.
std::atomic<runtime::App*>& stored_app() {
  static std::atomic<runtime::App*> app{nullptr};
  return app;
}

BridgeLinks complete_links(BridgeLinks links) {
  if (!links.supported) links.supported = [] { return talvex_island_supported(); };
  if (!links.start) links.start = [](talvex_island_action_callback cb) { return talvex_island_start(cb); };
  if (!links.set_visible) links.set_visible = [](bool v) { talvex_island_set_visible(v); };
  if (!links.set_eyes) links.set_eyes = [](bool on) { talvex_island_set_eyes(on); };
  if (!links.show_main_bar) links.show_main_bar = [](runtime::App&) -> Status { return fail("Bar window not found"); };
  if (!links.hide_bar_window) links.hide_bar_window = [](runtime::App&) -> Status { return {}; };
  if (!links.open_dashboard_at) {
    links.open_dashboard_at = [](runtime::App&, const std::string&) -> Status { return fail("no dashboard window"); };
  }
  if (!links.bar_window) links.bar_window = [](runtime::App&) -> std::optional<std::string> { return std::nullopt; };
  if (!links.check_use_island) links.check_use_island = [](runtime::App&, bool) -> std::optional<Status> { return {}; };
  if (!links.check_island_eyes) links.check_island_eyes = [](runtime::App&, bool) -> std::optional<Status> { return {}; };
  if (!links.wake_level_thread) links.wake_level_thread = [] { island_eyes::wake_level_thread(); };
  return links;
}

// The whole file, trimmed; none when the folder is unknown, the file is
// missing or unreadable, or it is not UTF-8.
std::optional<std::string> read_choice(runtime::App& app, const char* name) {
  auto dir = app.paths().app_data_dir();
  if (!dir.ok()) return std::nullopt;
  auto content = read_file(*dir / name);
  if (!content.ok() || !unicode::is_valid_utf8(*content)) return std::nullopt;
  return std::string(unicode::trim(*content));
}

Status write_choice(runtime::App& app, const char* name, std::string_view text) {
  auto dir = app.paths().app_data_dir();
  if (!dir.ok()) return {};  // nowhere to keep it: silently not kept
  std::error_code ignored;
  create_private_directories(*dir, ignored);
  return write_private_file_atomic(*dir / name, text);
}

void sync_use_island_item(runtime::App& app, bool on) {
  if (auto set = bridge_links().check_use_island(app, on); set && !set->ok()) {
    log::warn(kBridgeTarget, "tray: set use-island checked({}) failed: {}", on, set->error());
  }
}

bool island_is_active() { return macos_island::island_active.load(std::memory_order_relaxed); }

}  // namespace

void install_bridge_links(BridgeLinks links) {
  std::lock_guard lock(links_mutex());
  installed() = complete_links(std::move(links));
}

BridgeLinks& bridge_links() {
  std::lock_guard lock(links_mutex());
  BridgeLinks& links = installed();
  if (!links.supported) links = complete_links(std::move(links));
  return links;
}

bool read_island_eyes_choice(runtime::App& app) {
  const auto text = read_choice(app, kEyesFile);
  return !(text && *text == "off");
}

bool read_surface_is_bar(runtime::App& app) {
  const auto text = read_choice(app, kSurfaceFile);
  return text && *text == "bar";
}

nlohmann::ordered_json island_mode_status() {
  nlohmann::ordered_json status;
  status["island"] = island_is_active();
  status["supported"] = bridge_links().supported();
  return status;
}

nlohmann::ordered_json island_eyes_status(runtime::App& app) {
  nlohmann::ordered_json status;
  status["eyes"] = read_island_eyes_choice(app);
  status["supported"] = bridge_links().supported();
  return status;
}

Status register_island_bridge_commands(commands::Registry& registry) {
  namespace arg = commands::arg;
  if (auto s = registry.sync("island_mode", [] { return island_mode_status(); }); !s.ok()) return s;
  if (auto s = registry.sync(
          "island_set_mode",
          [](std::reference_wrapper<runtime::App> app, bool island) {
            macos_island::set_surface(app, island);
            return island_mode_status();
          },
          arg::app(), arg::boolean("island"));
      !s.ok()) {
    return s;
  }
  if (auto s = registry.sync("island_eyes", [](std::reference_wrapper<runtime::App> app) { return island_eyes_status(app); }, arg::app());
      !s.ok()) {
    return s;
  }
  return registry.sync(
      "island_set_eyes",
      [](std::reference_wrapper<runtime::App> app, bool eyes) {
        macos_island::set_eyes(app, eyes);
        return island_eyes_status(app);
      },
      arg::app(), arg::boolean("eyes"));
}

void forget_stored_app_for_tests() { stored_app().store(nullptr); }

}  // namespace talvex::island

namespace talvex::macos_island {

using island::bridge_links;
using island::BridgeLinks;
using island::kBridgeTarget;

void start_island(runtime::App& app) {
  BridgeLinks& links = bridge_links();
  const bool eyes = island::read_island_eyes_choice(app);
  links.set_eyes(eyes);
  if (!links.supported()) return;
  runtime::App* expected = nullptr;
  island::stored_app().compare_exchange_strong(expected, &app);
  if (!links.start(&on_island_action)) return;
  links.set_visible(true);
  island_active.store(true);
  island_eyes::eyes_active.store(eyes);
  if (eyes) links.wake_level_thread();
  island::sync_use_island_item(app, true);
}

void on_island_action(const char* action_json) {
  if (!action_json) return;
  const std::string text = unicode::to_utf8_lossy(std::string_view(action_json));
  runtime::App* app = island::stored_app().load();
  if (!app) return;
  auto parsed = json::parse(text);
  if (!parsed.ok()) return;
  const json::Value& action = *parsed;

  if (action.kind == json::Kind::Object) {
    const json::Value* type = action.find("type");
    if (type && type->kind == json::Kind::String) {
      const std::string& t = type->text;
      if (t == "eyes") {
        const json::Value* value = action.find("value");
        set_eyes(*app, !(value && value->kind == json::Kind::Bool) || value->boolean);
        return;
      }
      if (t == "use_bar") {
        set_surface(*app, false);
        return;
      }
      if (t == "open_bar") {
        if (auto s = bridge_links().show_main_bar(*app); !s.ok()) {
          log::warn(kBridgeTarget, "island: opening the bar failed: {}", s.error());
        }
        return;
      }
      if (t == "open_settings") {
        if (auto s = bridge_links().open_dashboard_at(*app, "/settings"); !s.ok()) {
          log::warn(kBridgeTarget, "island: opening the settings page failed: {}", s.error());
        }
        return;
      }
    }
  }
  runtime::Event event;
  event.name = "island:action";
  event.payload = json::Writer().lossless(action).take();
  event.target = bridge_links().bar_window(*app).value_or("main");
  if (auto s = app->events().emit_raw(std::move(event)); !s.ok()) {
    log::warn(kBridgeTarget, "island: forwarding an action to the bar failed: {}", s.error());
  }
}

void set_surface(runtime::App& app, bool island) {
  BridgeLinks& links = bridge_links();
  const bool supported = island && links.supported();
  if (island) {
    if (auto s = save_surface_choice(app, supported); !s.ok()) {
      log::warn(kBridgeTarget, "island: saving the surface choice failed: {}", s.error());
    }
  }
  if (supported) {
    (void)links.hide_bar_window(app);
    start_island(app);
  } else {
    if (!island) {
      if (auto s = save_surface_choice(app, false); !s.ok()) {
        log::warn(kBridgeTarget, "island: saving the surface choice failed: {}", s.error());
      }
    }
    island_active.store(false);
    island_eyes::eyes_active.store(false);
    links.set_visible(false);
    if (auto s = links.show_main_bar(app); !s.ok()) {
      log::warn(kBridgeTarget, "island: showing the bar after switching failed: {}", s.error());
    }
  }
  const bool active = island_active.load();
  island::sync_use_island_item(app, active);
  nlohmann::ordered_json mode;
  mode["island"] = active;
  mode["supported"] = links.supported();
  (void)app.events().emit("island:mode", mode);
  log::info(kBridgeTarget, "island: surface -> {}", active ? "island" : "bar");
}

void set_eyes(runtime::App& app, bool on) {
  BridgeLinks& links = bridge_links();
  if (auto s = island::write_choice(app, island::kEyesFile, on ? "on" : "off"); !s.ok()) {
    log::warn(kBridgeTarget, "island: saving the eyes choice failed: {}", s.error());
  }
  links.set_eyes(on);
  const bool active = island_active.load();
  island_eyes::eyes_active.store(on && active);
  if (on && active) links.wake_level_thread();
  if (auto set = links.check_island_eyes(app, on); set && !set->ok()) {
    log::warn(kBridgeTarget, "tray: set island-eyes checked({}) failed: {}", on, set->error());
  }
  nlohmann::ordered_json payload;
  payload["eyes"] = on;
  (void)app.events().emit("island:eyes", payload);
  log::info(kBridgeTarget, "island: eyes {}", on ? "on" : "off");
}

Status save_surface_choice(runtime::App& app, bool island) {
  return island::write_choice(app, island::kSurfaceFile, island ? "island" : "bar");
}

}  // namespace talvex::macos_island
