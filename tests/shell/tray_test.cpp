#include "shell/tray.h"

#include <gtest/gtest.h>

#include "commands/dispatch.h"
#include "commands/registry.h"
#include "common/log.h"
#include "shell/bar_shortcut.h"
#include "shell/bar_state.h"
#include "shell/commands.h"
#include "runtime/test_support.h"
#include "shell/tray_state.h"
#include "shell_test_support.h"

namespace talvex::shell {
namespace {

using platform::MenuEntry;
using Kind = MenuEntry::Kind;
using Lines = std::vector<std::string>;

// The tray built on a simulated tray, with the exits it asks for recorded.
struct Tray {
  explicit Tray(std::vector<platform::Screen> screens = {platform::notched_builtin_screen()},
                std::vector<runtime::WindowRecord> windows = {test::window("main")})
      : shell(std::move(windows), std::move(screens)) {
    TrayLinks links;
    links.tray = tray;
    links.launch_at_login = launch;
    links.exit = [this](runtime::App&, int code) { exits.push_back(code); };
    links.check_updates = [this](runtime::App&) {
      ++update_checks;
      return updates_ready;
    };
    links.start_updates = [this](runtime::App&, std::shared_ptr<platform::MenuItem> item) { updates_item = item; };
    install_tray_links(shell.app(), std::move(links));
  }
  Status build() {
    return shell.on_main([this]() -> Status {
      TALVEX_TRY(setup_autostart(shell.app()));
      return build_tray(shell.app());
    });
  }
  void click(const std::string& id) {
    shell.on_main([&] { EXPECT_TRUE(tray->click(id)) << id; });
  }
  bool checked(const std::string& id) { return tray->entry(id)->checked; }
  bool pinned() { return read_managed_state_flag(shell.app()); }

  test::ShellApp shell;
  std::shared_ptr<platform::SimulatedTray> tray = std::make_shared<platform::SimulatedTray>();
  std::shared_ptr<platform::SimulatedLaunchAtLogin> launch = std::make_shared<platform::SimulatedLaunchAtLogin>();
  std::vector<int> exits;
  int update_checks = 0;
  bool updates_ready = true;
  std::shared_ptr<platform::MenuItem> updates_item;
};

TEST(TrayMenu, TheTwentyOneEntries) {
  struct Row {
    Kind kind;
    const char* id;
    const char* text;
    std::optional<std::string> accelerator;
  };
  const std::vector<Row> rows{
      {Kind::Item, "show_bar", "Show Acme Bar", "Super+Shift+Y"},
      {Kind::Item, "hide_bar", "Hide Acme Bar (Force)", "Super+Shift+H"},
      {Kind::Item, "open_dashboard", "Open Dashboard", {}},
      {Kind::Item, "preferences", "Preferences\u2026", "Ctrl+,"},
      {Kind::Item, "toggle_stage", "Toggle Character Stage", {}},
      {Kind::Separator, "", "", {}},
      {Kind::Check, "use_island", "Use Island (top of screen)", {}},
      {Kind::Check, "island_eyes", "Show Eyes in Island", {}},
      {Kind::Check, "pin_bar", "Pin Bar (Always on Top)", {}},
      {Kind::Check, "launch_at_login", "Launch at Login", {}},
      {Kind::Check, "hide_dock", "Hide Dock Icon", {}},
      {Kind::Separator, "", "", {}},
      {Kind::About, "", "About Acme", {}},
      {Kind::Item, "check_updates", "Check for Updates\u2026", {}},
      {Kind::Separator, "", "", {}},
      {Kind::Services, "", "Services", {}},
      {Kind::Hide, "", "Hide Acme", {}},
      {Kind::HideOthers, "", "Hide Others", {}},
      {Kind::ShowAll, "", "Show All", {}},
      {Kind::Separator, "", "", {}},
      {Kind::Item, "quit", "Quit Acme", "Ctrl+Q"},
  };
  for (const bool supported : {true, false}) {
    SCOPED_TRACE(supported ? "island supported" : "no island");
    const auto entries = tray_menu_entries({"Acme", "1.2.3", supported, false, true, true});
    ASSERT_EQ(entries.size(), 21u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(i + 1);
      EXPECT_EQ(entries[i].kind, rows[i].kind);
      EXPECT_EQ(entries[i].id, rows[i].id);
      EXPECT_EQ(entries[i].text, rows[i].text);
      EXPECT_EQ(entries[i].accelerator, rows[i].accelerator);
    }
    EXPECT_EQ(entries[6].enabled, supported);
    EXPECT_EQ(entries[7].enabled, supported);
    EXPECT_FALSE(entries[6].checked);  // the island starts later
    EXPECT_TRUE(entries[7].checked);   // the saved eyes choice
    EXPECT_FALSE(entries[8].checked);
    EXPECT_TRUE(entries[9].checked);
    EXPECT_TRUE(entries[10].checked);
    EXPECT_EQ(entries[12].about_name, "Acme");
    EXPECT_EQ(entries[12].about_version, "1.2.3");
    // The menu shows the very chords the bar's shortcuts grab.
    for (const auto& [index, chord] : {std::pair{0, command_shift(platform::Key::KeyY)},
                                       std::pair{1, command_shift(platform::Key::KeyH)}}) {
      const auto parsed = platform::parse_accelerator(entries[index].accelerator.value_or(""));
      ASSERT_TRUE(parsed);
      EXPECT_EQ(parsed->super, (chord.modifiers & platform::modifier::kSuper) != 0);
      EXPECT_EQ(parsed->shift, (chord.modifiers & platform::modifier::kShift) != 0);
      EXPECT_FALSE(parsed->control);
      EXPECT_FALSE(parsed->alt);
      EXPECT_EQ(parsed->key, index == 0 ? "y" : "h");
    }
  }
}

TEST(TrayMenu, BuildWithoutAProductName) {
  Tray t;
  t.shell.island().eyes = true;
  ASSERT_TRUE(t.launch->enable().ok());
  log::Capture capture;
  ASSERT_TRUE(t.build().ok());
  EXPECT_EQ(t.tray->entries().front().text, "Show Talvex Bar");
  EXPECT_EQ(t.tray->entries().back().text, "Quit Talvex");
  EXPECT_TRUE(t.checked("island_eyes"));
  EXPECT_TRUE(t.checked("launch_at_login"));
  EXPECT_FALSE(t.tray->entry("use_island")->enabled);
  const auto icon = *t.tray->icon();
  EXPECT_EQ(icon.id, "talvex-tray");
  EXPECT_EQ(icon.tooltip, "Talvex");
  EXPECT_EQ(icon.rgba.size(), 32u * 32u * 4u);
  EXPECT_FALSE(icon.template_image);
  EXPECT_FALSE(icon.left_click_opens_menu);
  EXPECT_EQ(capture.diagnostics(), (Lines{"[tray] using Talvex silhouette template icon (32x32)\n",
                                          "[tray] status bar icon registered (id=talvex-tray)\n"}));
  ASSERT_TRUE(t.updates_item);
  ASSERT_TRUE(t.updates_item->set_text("Checking\u2026").ok());
  EXPECT_EQ(t.tray->entry("check_updates")->text, "Checking\u2026");
}

TEST(TrayMenu, FailuresWhileBuilding) {
  {
    Tray t;
    t.launch->fail("register", "no autostart folder");
    EXPECT_EQ(t.build().error(), "no autostart folder");
    EXPECT_TRUE(t.shell.app().try_state<TrayState>());  // pin and Dock still work
  }
  {
    Tray t;
    t.launch->fail("query", "unreadable");
    ASSERT_TRUE(t.build().ok());
    EXPECT_FALSE(t.checked("launch_at_login"));
  }
  {
    Tray t;
    t.tray->fail_show("no status area");
    EXPECT_EQ(t.build().error(), "no status area");
  }
}

TEST(TrayMenu, APinSetBeforeTheTrayShowsAtOnce) {
  Tray t;
  t.shell.on_main([&] {
    ASSERT_TRUE(setup_autostart(t.shell.app()).ok());
    (void)set_bar_pinned(t.shell.app(), true, "settings");
  });
  ASSERT_TRUE(t.build().ok());
  EXPECT_TRUE(t.checked("pin_bar"));
}

TEST(TrayMenu, EachItem) {
  struct Row {
    const char* id;
    std::function<void(Tray&)> check;
  };
  const std::vector<Row> rows{
      {"show_bar", [](Tray& t) { EXPECT_TRUE(t.shell.record().visible); }},
      {"open_dashboard", [](Tray& t) { EXPECT_TRUE(t.shell.record("dashboard").visible); }},
      {"preferences",
       [](Tray& t) {
         const auto url = t.shell.record("dashboard").url;
         EXPECT_NE(url.find("/settings"), std::string::npos) << url;
       }},
      {"use_island", [](Tray& t) { EXPECT_EQ(t.shell.island().calls(), Lines{"surface island"}); }},
      {"island_eyes", [](Tray& t) { EXPECT_EQ(t.shell.island().calls(), Lines{"eyes on"}); }},
      {"launch_at_login", [](Tray& t) { EXPECT_TRUE(t.launch->enabled()); }},
      {"check_updates", [](Tray& t) { EXPECT_EQ(t.update_checks, 1); }},
      {"quit", [](Tray& t) { EXPECT_EQ(t.exits, std::vector<int>{0}); }},
      {"toggle_stage", [](Tray& t) { EXPECT_FALSE(t.shell.app().has_window("stage")); }},  // none: nothing
      {"no_such_item", [](Tray&) {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    Tray t;
    ASSERT_TRUE(t.build().ok());
    log::Capture capture;
    if (std::string(row.id) == "no_such_item") {
      EXPECT_FALSE(t.tray->click(row.id));
    } else {
      t.click(row.id);
    }
    row.check(t);
    for (const auto& record : capture.records()) EXPECT_NE(record.level, log::Level::Warn) << record.message;
  }
}

TEST(TrayMenu, HideBarBypassesThePin) {
  Tray t;
  ASSERT_TRUE(t.build().ok());
  t.click("pin_bar");
  EXPECT_TRUE(t.pinned());
  EXPECT_TRUE(t.shell.record().visible);  // pinning shows the bar
  log::Capture capture;
  t.click("hide_bar");
  EXPECT_FALSE(t.shell.record().visible);
  EXPECT_TRUE(t.pinned());
  EXPECT_TRUE(capture.contains("tray: force-hide bar (bypassed pin)"));
  t.click("pin_bar");
  EXPECT_FALSE(t.pinned());
  EXPECT_FALSE(t.shell.record().visible);  // unpinning leaves it where it is
  EXPECT_EQ(t.shell.events().back(), "bar:always-on-top-changed false");
}

TEST(TrayMenu, UnreadableChecksFallBackToWhatIsKnown) {
  Tray t;
  ASSERT_TRUE(t.build().ok());
  t.shell.island().eyes = true;
  for (const char* id : {"pin_bar", "use_island", "island_eyes"}) t.tray->fail_check_read(id, "gone");
  log::Capture capture;
  t.click("pin_bar");
  EXPECT_TRUE(capture.contains("tray: read pin menu checked state failed: gone"));
  EXPECT_TRUE(t.pinned());  // the opposite of the stored flag
  t.click("use_island");
  t.click("island_eyes");
  EXPECT_EQ(t.shell.island().calls(), (Lines{"surface island", "eyes off"}));
}

TEST(TrayMenu, HideDockTwiceAndAPoisonedState) {
  Tray t;
  ASSERT_TRUE(t.build().ok());
  t.shell.activation().clear_calls();
  t.click("hide_dock");
  EXPECT_FALSE(t.checked("hide_dock"));
  EXPECT_EQ(t.shell.activation().dock_visible(), true);
  t.click("hide_dock");
  EXPECT_TRUE(t.checked("hide_dock"));
  EXPECT_EQ(t.shell.activation().dock_visible(), false);

  auto tray = t.shell.app().try_state<TrayState>();
  try {
    auto flags = tray->flags.lock();
    throw std::runtime_error("failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
  t.shell.activation().clear_calls();
  log::Capture capture;
  t.click("hide_dock");
  EXPECT_TRUE(capture.contains("tray: TrayState mutex poisoned"));
  EXPECT_TRUE(t.shell.activation().calls().empty());
}

TEST(TrayMenu, UpdatesChosenTooEarlyAndLaunchFailures) {
  Tray t;
  t.updates_ready = false;
  ASSERT_TRUE(t.build().ok());
  log::Capture capture;
  t.click("check_updates");
  EXPECT_TRUE(capture.contains("updates: chosen before the tray was set up"));
  t.launch->fail("enable", "read-only folder");
  t.click("launch_at_login");
  EXPECT_TRUE(capture.contains("tray: toggle launch_at_login failed: read-only folder"));
}

TEST(TrayMenu, StageBesideTheBar) {
  auto stage = test::window("stage");
  stage.url = "/stage";
  Tray t({platform::notched_builtin_screen()}, {test::window("main"), stage});
  ASSERT_TRUE(t.build().ok());
  t.shell.on_main([&] {
    ASSERT_TRUE(t.shell.windows().set_physical_position("main", {100, 40}).ok());
    ASSERT_TRUE(t.shell.windows().set_size("stage", {300, 500}).ok());
  });
  t.click("toggle_stage");
  auto record = t.shell.record("stage");
  EXPECT_TRUE(record.visible);
  const auto position = t.shell.on_main([&] { return *t.shell.windows().outer_position("stage"); });
  EXPECT_EQ(position, (runtime::PhysicalPosition{8, 40}));
  t.click("toggle_stage");
  EXPECT_FALSE(t.shell.record("stage").visible);
}

TEST(TrayIcon, PlacementUnderTheIcon) {
  struct Case {
    const char* what;
    platform::TrayRect icon;
    std::int32_t bar;
    std::optional<std::int32_t> monitor;
    UnderIconPlacement expected;
  };
  const std::vector<Case> cases{
      {"centred, 4 px below", {1000, 0, 24, 24}, 760, 1920, {632, 28, 0.5f}},
      {"odd widths round toward zero", {1001.9, 0.7, 25, 21.9}, 761, 1920, {633, 25, 380.0f / 761.0f}},
      {"clamped right: ratio toward the icon", {1900, 0, 20, 24}, 760, 1920, {1160, 28, 750.0f / 760.0f}},
      {"clamped left", {10, 0, 20, 24}, 760, 1920, {0, 28, 20.0f / 760.0f}},
      {"no monitor: not clamped", {10, 0, 20, 24}, 760, std::nullopt, {-360, 28, 0.5f}},
      {"bar width 0", {1000, 0, 24, 24}, 0, 1920, {1012, 28, 0.5f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = place_under_icon(c.icon, c.bar, c.monitor);
    EXPECT_EQ(got.left, c.expected.left);
    EXPECT_EQ(got.top, c.expected.top);
    EXPECT_FLOAT_EQ(got.origin_ratio, c.expected.origin_ratio);
  }
}

TEST(TrayIcon, LeftClickShowsTheBar) {
  using Event = platform::TrayIconEvent;
  Event left_up;
  left_up.rect = {1400, 0, 24, 24};
  {
    SCOPED_TRACE("a notch: under the notch, ratio 0.5");
    Tray t;
    ASSERT_TRUE(t.build().ok());
    bar_ui_flags().origin_ratio = 0.9f;
    t.shell.on_main([&] { t.tray->icon_event(left_up); });
    EXPECT_TRUE(t.shell.record().visible);
    EXPECT_EQ(t.shell.events().back(), R"(bar:show {"originRatio":0.5})");
  }
  {
    SCOPED_TRACE("no notch: under the icon, clamped right");
    Tray t({platform::plain_screen(1440, 900, 24)});
    ASSERT_TRUE(t.build().ok());
    // With the notch style the show itself re-centres the bar (ratio 0.5).
    bar_ui_flags().notch_style = false;
    log::Capture capture;
    Event other = left_up;
    other.state = Event::State::Down;
    Event right = left_up;
    right.button = Event::Button::Right;
    t.shell.on_main([&] {
      t.tray->icon_event(other);
      t.tray->icon_event(right);
    });
    EXPECT_FALSE(t.shell.record().visible);
    const auto width = t.shell.on_main([&] { return t.shell.windows().outer_size("main")->width; });
    t.shell.on_main([&] { t.tray->icon_event(left_up); });
    EXPECT_TRUE(t.shell.record().visible);
    ASSERT_GT(width, 0u);
    const float ratio = place_under_icon(left_up.rect, static_cast<std::int32_t>(width), 1440).origin_ratio;
    EXPECT_GT(ratio, 0.5f);
    std::optional<float> sent;
    for (const auto& e : t.shell.events()) {
      if (e.starts_with("bar:show ")) sent = nlohmann::json::parse(e.substr(9))["originRatio"].get<float>();
    }
    ASSERT_TRUE(sent);
    EXPECT_FLOAT_EQ(*sent, ratio);
    Lines diagnostics;
    for (const auto& line : capture.diagnostics()) {
      if (line.starts_with("[tray]")) diagnostics.push_back(line);
    }
    ASSERT_EQ(diagnostics.size(), 5u);
    EXPECT_EQ(diagnostics[0].rfind("[tray] event: Click { button: Left, button_state: Down", 0), 0u);
    EXPECT_EQ(diagnostics[3].rfind("[tray] LEFT-CLICK Up: rect=Rect", 0), 0u);
    EXPECT_EQ(diagnostics[4], "[tray] show_main_bar: ok\n");
  }
}

// A shell command answered as the page calls it: "ok <json>" or "err <json>".
std::string call(Tray& t, const std::string& command, nlohmann::json args) {
  auto registry = std::make_shared<commands::Registry>();
  EXPECT_TRUE(register_shell_commands(*registry).ok());
  return t.shell.on_main([&] {
    auto handler = commands::make_handler(registry);
    runtime::Invocation inv;
    inv.command = command;
    inv.window_label = "main";
    inv.origin = "talvex://localhost";
    inv.payload = runtime::test::args_value(args);
    inv.app = &t.shell.app();
    std::string out;
    inv.resolver = runtime::Resolver([&out](runtime::Answer a) { out = (a.ok ? "ok " : "err ") + a.json; });
    (void)handler(std::move(inv));
    return out;
  });
}

// Settings and the tray show one switch: the command moves the mark as a
// click would.
TEST(TrayDock, TheCommandMovesTheCheckMark) {
  Tray t;
  ASSERT_TRUE(t.build().ok());
  ASSERT_TRUE(t.checked("hide_dock"));
  EXPECT_EQ(call(t, "set_hide_dock_icon", {{"hide", false}}), "ok null");
  EXPECT_FALSE(t.checked("hide_dock"));
  EXPECT_EQ(t.shell.activation().dock_visible(), true);
  // The next click flips from what the command set.
  t.click("hide_dock");
  EXPECT_TRUE(t.checked("hide_dock"));
  EXPECT_EQ(t.shell.activation().dock_visible(), false);
}

// The pages keep the choice Settings shows: they hear it from a click as
// from the command.
TEST(TrayDock, EveryChangeIsToldToThePages) {
  Tray t;
  ASSERT_TRUE(t.build().ok());
  t.shell.clear_events();
  t.click("hide_dock");
  EXPECT_EQ(call(t, "set_hide_dock_icon", {{"hide", true}}), "ok null");
  t.click("hide_dock");
  Lines told;
  for (const auto& e : t.shell.events()) {
    if (e.starts_with("bar:hide-dock-icon-changed")) told.push_back(e);
  }
  EXPECT_EQ(told, (Lines{"bar:hide-dock-icon-changed false", "bar:hide-dock-icon-changed true",
                         "bar:hide-dock-icon-changed false"}));
}

TEST(TrayDock, AChoiceMadeBeforeTheTrayShowsWhenItIsBuilt) {
  Tray t;
  t.shell.app().manage(std::make_shared<TrayState>());
  EXPECT_EQ(call(t, "set_hide_dock_icon", {{"hide", false}}), "ok null");
  ASSERT_TRUE(t.build().ok());
  EXPECT_FALSE(t.checked("hide_dock"));
}

TEST(TrayPin, TheCommandMovesTheCheckMark) {
  Tray t;
  ASSERT_TRUE(t.build().ok());
  log::Capture capture;
  EXPECT_EQ(call(t, "set_bar_always_on_top", {{"enabled", true}}), "ok null");
  EXPECT_TRUE(t.checked("pin_bar"));
  EXPECT_TRUE(t.pinned());
  EXPECT_TRUE(capture.contains("settings: always_on_top -> true"));
  EXPECT_EQ(t.shell.events().back(), "bar:always-on-top-changed true");

  // Without a bar the flag still changes.
  t.shell.on_main([&] { (void)t.shell.app().close_window("main"); });
  EXPECT_EQ(t.shell.on_main([&] { return set_bar_pinned(t.shell.app(), false, "settings"); }).error(),
            "Bar window not found");
  EXPECT_FALSE(t.pinned());
  EXPECT_FALSE(t.checked("pin_bar"));
}

}  // namespace
}  // namespace talvex::shell
