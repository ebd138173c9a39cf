#pragma once
// The program's side of the island: whether the island or the bar is the
// top surface, the eyes choice, the two saved choice files, the action
// callback (four actions handled here, the rest forwarded to the bar page as
// "island:action") and the status commands. Main thread.
//
// What it reaches of the shell and the tray comes through BridgeLinks, bound
// by the program; the module's entry points are links too, so tests stand
// them in.

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "island/talvex_island.h"
#include "runtime/app.h"

namespace talvex::commands {
class Registry;
}

namespace talvex::island {

struct BridgeLinks {
  // The module's entry points (the real ones by default).
  std::function<bool()> supported;
  std::function<bool(talvex_island_action_callback)> start;
  std::function<void(bool)> set_visible;
  std::function<void(bool)> set_eyes;
  // The shell: shows the bar; hides the bar window natively when it exists;
  // opens the dashboard at a route; the bar window's label.
  std::function<Status(runtime::App&)> show_main_bar;
  std::function<Status(runtime::App&)> hide_bar_window;
  std::function<Status(runtime::App&, const std::string& route)> open_dashboard_at;
  std::function<std::optional<std::string>(runtime::App&)> bar_window;
  // The tray's check items: none when the tray holds no such item (or its
  // state is absent or poisoned), else the result of setting the mark.
  std::function<std::optional<Status>(runtime::App&, bool)> check_use_island;
  std::function<std::optional<Status>(runtime::App&, bool)> check_island_eyes;
  // Starts or wakes the voice-level thread.
  std::function<void()> wake_level_thread;
};

// Fills what is left empty (the entry points, the level thread's wake, and
// shell links that fail or find nothing) and installs the links.
void install_bridge_links(BridgeLinks links);
BridgeLinks& bridge_links();

// The saved choices: `top-surface` ("island" or "bar") and `island-eyes`
// ("on" or "off"), trimmed and compared exactly; missing, unreadable or not
// UTF-8 counts as missing.
bool read_island_eyes_choice(runtime::App& app);
bool read_surface_is_bar(runtime::App& app);

// {"island": the island-active switch, "supported": ...}
nlohmann::ordered_json island_mode_status();
// {"eyes": the saved choice, "supported": ...}
nlohmann::ordered_json island_eyes_status(runtime::App& app);

// The four status commands: island_mode, island_set_mode, island_eyes,
// island_set_eyes.
Status register_island_bridge_commands(commands::Registry& registry);

// Forgets the stored application (tests; the program stores it once).
void forget_stored_app_for_tests();

}  // namespace talvex::island

namespace talvex::macos_island {

void start_island(runtime::App& app);
// The C callback handed to the module: one nullable NUL-terminated text.
void on_island_action(const char* action_json);
void set_surface(runtime::App& app, bool island);
void set_eyes(runtime::App& app, bool on);
Status save_surface_choice(runtime::App& app, bool island);

}  // namespace talvex::macos_island
