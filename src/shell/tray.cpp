#include "shell/tray.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/log.h"
#include "platform/key_names.h"
#include "runtime/window_control.h"
#include "shell/activation.h"
#include "shell/app_windows.h"
#include "shell/bar_placement.h"
#include "shell/bar_shortcut.h"
#include "shell/bar_show.h"
#include "shell/bar_state.h"
#include "shell/bar_window.h"
#include "shell/links.h"
#include "shell/notch_layout.h"
#include "shell/notch_monitors.h"
#include "shell/tray_state.h"
#include "shell/updates.h"

namespace talvex::shell {
namespace {

constexpr const char* kTrayTarget = "talvex_lib::tray";

using platform::MenuEntry;
using platform::MenuItem;

struct TrayLinksState {
  TrayLinks links;
};

// The handles the menu handler holds.
struct HeldItems {
  std::shared_ptr<MenuItem> use_island;
  std::shared_ptr<MenuItem> island_eyes;
  std::shared_ptr<MenuItem> pin;
};

// A menu item seen as one of the island's check items.
class MenuCheckItem final : public TrayCheckItem {
 public:
  explicit MenuCheckItem(std::shared_ptr<MenuItem> item) : item_(std::move(item)) {}
  Status set_checked(bool checked) override { return item_->set_checked(checked); }

 private:
  std::shared_ptr<MenuItem> item_;
};

MenuEntry item(std::string id, std::string text, std::optional<std::string> accelerator = std::nullopt,
               bool enabled = true) {
  MenuEntry e;
  e.kind = MenuEntry::Kind::Item;
  e.id = std::move(id);
  e.text = std::move(text);
  e.accelerator = std::move(accelerator);
  e.enabled = enabled;
  return e;
}

MenuEntry check(std::string id, std::string text, bool enabled, bool checked) {
  MenuEntry e = item(std::move(id), std::move(text), std::nullopt, enabled);
  e.kind = MenuEntry::Kind::Check;
  e.checked = checked;
  return e;
}

MenuEntry standard(MenuEntry::Kind kind, std::string text) {
  MenuEntry e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

// A floating coordinate as the integer it truncates to; NaN gives 0.
std::int64_t truncated(double value) {
  if (std::isnan(value)) return 0;
  constexpr double limit = static_cast<double>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int64_t>(std::clamp(value, -limit, limit));
}

std::int32_t clamp32(std::int64_t value) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The check state of a clicked item (the click has flipped it already), or
// none when it cannot be read.
Result<bool> clicked_state(const std::shared_ptr<MenuItem>& item) {
  if (!item) return fail("no menu item");
  return item->checked();
}

void handle_menu(runtime::App& app, const HeldItems& held, const std::string& id) {
  auto& links = tray_links(app);
  auto& island = *shell_links(app).island;
  if (id == "show_bar") {
    if (auto s = show_bar_or_expand_island(app); !s.ok()) log::warn(kTrayTarget, "tray: show_main_bar failed: {}", s.error());
  } else if (id == "hide_bar") {
    if (!app.has_window("main")) return;
    if (auto s = runtime::window_control(app).hide("main"); !s.ok()) {
      log::warn(kTrayTarget, "tray: force-hide bar failed: {}", s.error());
      return;
    }
    log::info(kTrayTarget, "tray: force-hide bar (bypassed pin)");
  } else if (id == "open_dashboard") {
    if (auto s = open_dashboard_at(app, std::nullopt); !s.ok()) {
      log::warn(kTrayTarget, "tray: open_dashboard failed: {}", s.error());
    }
  } else if (id == "preferences") {
    if (auto s = open_dashboard_at(app, std::string("/settings")); !s.ok()) {
      log::warn(kTrayTarget, "tray: preferences open_dashboard failed: {}", s.error());
    }
  } else if (id == "toggle_stage") {
    if (auto s = toggle_stage_window(app); !s.ok()) log::warn(kTrayTarget, "tray: toggle_stage_window failed: {}", s.error());
  } else if (id == "pin_bar") {
    bool pinned = false;
    if (auto state = clicked_state(held.pin); state.ok()) {
      pinned = *state;
    } else {
      log::warn(kTrayTarget, "tray: read pin menu checked state failed: {}", state.error());
      pinned = !read_managed_state_flag(app);
    }
    if (auto s = set_bar_pinned(app, pinned, "tray"); !s.ok()) {
      log::warn(kTrayTarget, "tray: set_always_on_top({}) failed: {}", pinned, s.error());
    }
    if (pinned) {
      if (auto s = show_bar_or_expand_island(app); !s.ok()) {
        log::warn(kTrayTarget, "tray: show_main_bar after pin failed: {}", s.error());
      }
    }
  } else if (id == "use_island") {
    const auto state = clicked_state(held.use_island);
    island.set_surface(app, state.ok() ? *state : !island.active());
  } else if (id == "island_eyes") {
    const auto state = clicked_state(held.island_eyes);
    island.set_eyes(app, state.ok() ? *state : !island.eyes_choice(app));
  } else if (id == "launch_at_login") {
    auto& launch = *links.launch_at_login;
    const auto enabled = launch.is_enabled();
    const bool turn_on = !(enabled.ok() && *enabled);
    if (auto s = turn_on ? launch.enable() : launch.disable(); !s.ok()) {
      log::warn(kTrayTarget, "tray: toggle launch_at_login failed: {}", s.error());
      return;
    }
    log::info(kTrayTarget, "tray: launch_at_login -> {}", turn_on);
  } else if (id == "hide_dock") {
    auto tray = app.try_state<TrayState>();
    if (!tray) return;
    bool hidden = false;
    {
      auto flags = tray->flags.lock();
      if (!flags) {
        // Nothing sound can be read: leave the Dock as it is.
        log::warn(kTrayTarget, "tray: {}", kTrayStatePoisoned);
        return;
      }
      hidden = !(*flags)->dock_hidden;
      (*flags)->dock_hidden = hidden;
    }
    set_dock_visibility(app, !hidden);
    stabilize_bar_after_activation_policy_change(app);
    log::info(kTrayTarget, "tray: hide_dock_icon -> {}", hidden);
    tell_dock_hidden(app, hidden, "tray");
  } else if (id == "check_updates") {
    if (!links.check_updates || !links.check_updates(app)) {
      log::warn(kTrayTarget, "updates: chosen before the tray was set up");
    }
  } else if (id == "quit") {
    log::info(kTrayTarget, "tray: quit requested");
    links.exit(app, 0);
  }
}

}  // namespace

void install_tray_links(runtime::App& app, TrayLinks links) {
  if (!links.tray) links.tray = std::make_shared<platform::SimulatedTray>();
  if (!links.launch_at_login) links.launch_at_login = std::make_shared<platform::SimulatedLaunchAtLogin>();
  if (!links.exit) links.exit = [](runtime::App& a, int code) { a.exit(code); };
  if (!links.start_updates) links.start_updates = start_update_service;
  if (!links.check_updates) links.check_updates = start_manual_update_check;
  app.manage(std::make_shared<TrayLinksState>(TrayLinksState{std::move(links)}));
}

TrayLinks& tray_links(runtime::App& app) {
  if (auto state = app.try_state<TrayLinksState>()) return state->links;
  install_tray_links(app, {});
  return app.try_state<TrayLinksState>()->links;
}

std::string tray_app_name(runtime::App& app) {
  const std::string& name = app.context().product_name;
  return name.empty() ? "Talvex" : name;
}

std::vector<MenuEntry> tray_menu_entries(const TrayMenuInputs& in) {
  const std::string& name = in.app_name;
  MenuEntry about = standard(MenuEntry::Kind::About, "About " + name);
  about.about_name = name;
  about.about_version = in.version;
  const MenuEntry separator = standard(MenuEntry::Kind::Separator, "");
  return {
      item("show_bar", fmt::format("Show {} Bar", name), platform::chord_label(command_shift(platform::Key::KeyY))),
      item("hide_bar", fmt::format("Hide {} Bar (Force)", name),
           platform::chord_label(command_shift(platform::Key::KeyH))),
      item("open_dashboard", "Open Dashboard"),
      item("preferences", "Preferences\u2026", platform::chord_label(platform::modifier::kControl, ",")),
      item("toggle_stage", "Toggle Character Stage"),
      separator,
      check("use_island", "Use Island (top of screen)", in.island_supported, in.island_active),
      check("island_eyes", "Show Eyes in Island", in.island_supported, in.eyes_choice),
      check("pin_bar", "Pin Bar (Always on Top)", true, false),
      check("launch_at_login", "Launch at Login", true, in.launch_at_login),
      check("hide_dock", "Hide Dock Icon", true, true),
      separator,
      about,
      item("check_updates", "Check for Updates\u2026"),
      separator,
      standard(MenuEntry::Kind::Services, "Services"),
      standard(MenuEntry::Kind::Hide, "Hide " + name),
      standard(MenuEntry::Kind::HideOthers, "Hide Others"),
      standard(MenuEntry::Kind::ShowAll, "Show All"),
      separator,
      item("quit", fmt::format("Quit {}", name), platform::chord_label(platform::modifier::kControl, "Q")),
  };
}

platform::TrayIcon tray_icon() {
  platform::TrayIcon icon;
  icon.id = kTrayIconId;
  icon.width = icon.height = 32;
  icon.tooltip = "Talvex";
  icon.template_image = false;
  icon.left_click_opens_menu = false;
  icon.rgba.assign(32 * 32 * 4, 0);
  // A round head with two eyes cut out.
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const auto inside = [&](double cx, double cy, double r) {
        return (x + 0.5 - cx) * (x + 0.5 - cx) + (y + 0.5 - cy) * (y + 0.5 - cy) <= r * r;
      };
      if (!inside(16, 16, 14) || inside(11, 14, 3) || inside(21, 14, 3)) continue;
      std::uint8_t* p = &icon.rgba[static_cast<std::size_t>(y * 32 + x) * 4];
      p[0] = 40, p[1] = 44, p[2] = 60, p[3] = 255;
    }
  }
  return icon;
}

Status setup_autostart(runtime::App& app) {
  app.manage(std::make_shared<TrayState>());  // one already there is kept
  return tray_links(app).launch_at_login->register_service();
}

Status build_tray(runtime::App& app) {
  app.manage(std::make_shared<TrayState>());
  auto& links = tray_links(app);
  auto& island = *shell_links(app).island;
  TrayMenuInputs inputs;
  inputs.app_name = tray_app_name(app);
  inputs.version = app.context().version;
  inputs.island_supported = island.supported();
  inputs.island_active = island.active();
  inputs.eyes_choice = island.eyes_choice(app);
  auto launch = links.launch_at_login->is_enabled();
  inputs.launch_at_login = launch.ok() && *launch;

  const platform::TrayIcon icon = tray_icon();
  log::diag(fmt::format("[tray] using Talvex silhouette template icon ({}x{})\n", icon.width, icon.height));
  auto held = std::make_shared<HeldItems>();
  auto items = links.tray->show(
      icon, tray_menu_entries(inputs),
      [&app, held](const std::string& id) { handle_menu(app, *held, id); },
      [&app](const platform::TrayIconEvent& event) { handle_tray_icon_event(app, event); });
  if (!items.ok()) return fail(items.error());
  const auto find = [&](const char* id) -> std::shared_ptr<MenuItem> {
    auto it = items->find(id);
    return it == items->end() ? nullptr : it->second;
  };
  held->use_island = find("use_island");
  held->island_eyes = find("island_eyes");
  held->pin = find("pin_bar");
  const auto hide_dock = find("hide_dock");

  auto tray = app.try_state<TrayState>();
  bool pinned = false;
  bool dock_hidden = true;
  if (auto flags = tray->flags.lock()) {
    (*flags)->pin_item = held->pin;
    if (held->use_island) (*flags)->use_island = std::make_shared<MenuCheckItem>(held->use_island);
    if (held->island_eyes) (*flags)->island_eyes = std::make_shared<MenuCheckItem>(held->island_eyes);
    if (hide_dock) (*flags)->hide_dock = std::make_shared<MenuCheckItem>(hide_dock);
    pinned = (*flags)->pinned;
    dock_hidden = (*flags)->dock_hidden;
  }
  if (held->pin) (void)held->pin->set_checked(pinned);
  // A choice the page applied before the tray existed shows at once.
  if (hide_dock && !dock_hidden) (void)hide_dock->set_checked(false);
  if (links.start_updates) {
    if (auto updates = find("check_updates")) links.start_updates(app, updates);
  }
  log::diag(fmt::format("[tray] status bar icon registered (id={})\n", icon.id));
  return {};
}

UnderIconPlacement place_under_icon(const platform::TrayRect& icon, std::int32_t bar_width,
                                    std::optional<std::int32_t> monitor_width) {
  const std::int64_t x = truncated(icon.x), y = truncated(icon.y);
  const std::int64_t width = truncated(icon.width), height = truncated(icon.height);
  const std::int64_t w = bar_width;
  const std::int64_t centre = x + width / 2;
  std::int64_t left = centre - w / 2;
  if (monitor_width) left = left < 0 ? 0 : std::min(left, *monitor_width - w);
  UnderIconPlacement out;
  out.left = clamp32(left);
  out.top = clamp32(y + height + 4);
  out.origin_ratio = w == 0 ? 0.5f : std::clamp(static_cast<float>(centre - left) / static_cast<float>(w), 0.0f, 1.0f);
  return out;
}

void handle_tray_icon_event(runtime::App& app, const platform::TrayIconEvent& event) {
  using Event = platform::TrayIconEvent;
  log::diag(fmt::format("[tray] event: {}\n", event.debug_text()));
  if (event.kind != Event::Kind::Click || event.button != Event::Button::Left || event.state != Event::State::Up) return;
  log::diag(fmt::format("[tray] LEFT-CLICK Up: rect={}\n", event.rect_text()));

  const auto layout = compute_notch_layout(app);
  if (layout && layout->has_notch) {
    prepare_bar_for_notch_show(app);
  } else if (const auto bar = window::bar_window(app)) {
    auto& windows = runtime::window_control(app);
    if (auto size = windows.outer_size(*bar); size.ok()) {
      std::optional<std::int32_t> monitor_width;
      if (auto primary = windows.primary_monitor(); primary.ok() && *primary) {
        monitor_width = clamp32((*primary)->size.width);
      }
      const auto place = place_under_icon(event.rect, clamp32(size->width), monitor_width);
      (void)windows.set_physical_position(*bar, {place.left, place.top});
      bar_ui_flags().origin_ratio = place.origin_ratio;
    }
  }
  if (auto s = show_bar_or_expand_island(app); !s.ok()) {
    log::diag(fmt::format("[tray] show_main_bar failed: {}\n", s.error()));
  } else {
    log::diag("[tray] show_main_bar: ok\n");
  }
}

Status emit_bool_event(runtime::App& app, const std::string& name, bool value) {
  return app.events().emit(name, nlohmann::json(value));
}

void tell_dock_hidden(runtime::App& app, bool hidden, const char* source) {
  if (auto s = emit_bool_event(app, kDockHiddenEvent, hidden); !s.ok()) {
    log::warn(kTrayTarget, "{}: emit {} failed: {}", source, kDockHiddenEvent, s.error());
  }
}

Status set_bar_pinned(runtime::App& app, bool pinned, const std::string& source) {
  if (auto tray = app.try_state<TrayState>()) {
    std::shared_ptr<MenuItem> item;
    if (auto flags = tray->flags.lock()) {
      (*flags)->pinned = pinned;
      item = (*flags)->pin_item;
    } else {
      log::warn(kTrayTarget, "tray: TrayState mutex poisoned while setting pin state: {}", kTrayStatePoisoned);
    }
    if (item) {
      if (auto s = item->set_checked(pinned); !s.ok()) {
        log::warn(kTrayTarget, "tray: set pin menu checked({}) failed: {}", pinned, s.error());
      }
    }
  }
  const auto bar = window::bar_window(app);
  if (!bar) return fail("Bar window not found");
  configure_bar_panel(app, *bar);
  auto& flags = bar_ui_flags();
  const auto visible = runtime::window_control(app).is_visible(*bar);
  if (visible.ok() && *visible && (!flags.moveable || bar_is_docked(*bar))) {
    if (flags.notch_style && !flags.moveable) {
      (void)position_bar_under_notch(app, *bar);
      emit_notch_layout(app);
    } else if (!flags.popover_expanded) {
      (void)apply_bar_size(app, *bar, false);
    }
  }
  if (auto s = emit_bool_event(app, "bar:always-on-top-changed", pinned); !s.ok()) {
    log::warn(kTrayTarget, "{}: emit {} failed: {}", source, "bar:always-on-top-changed", s.error());
  }
  log::info(kTrayTarget, "{}: always_on_top -> {}", source, pinned);
  return {};
}

Status toggle_stage_window(runtime::App& app) {
  if (!app.has_window("stage")) return {};
  auto& windows = runtime::window_control(app);
  const auto visible = windows.is_visible("stage");
  if (visible.ok() && *visible) {
    if (auto s = windows.hide("stage"); !s.ok()) return fail("hide stage failed: " + s.error());
    return {};
  }
  (void)place_stage_beside_bar(app);
  if (auto s = windows.show("stage"); !s.ok()) return fail("show stage failed: " + s.error());
  return {};
}

}  // namespace talvex::shell
