#include "shell/startup.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/log.h"
#include "shell_test_support.h"

namespace talvex::shell {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Start-up steps that record their order.
struct Recorder {
  Lines steps;
  std::optional<std::string> island_variable;
  Status tray_autostart;
  Status tray_build;

  StartupSteps make() {
    StartupSteps s;
    s.apply_content_protection = [this](runtime::App&, const std::string& window, bool stealth) {
      steps.push_back("content protection " + window + (stealth ? " on" : " off"));
    };
    s.stealth = [] { return false; };
    s.setup_autostart = [this](runtime::App&) {
      steps.push_back("autostart");
      return tray_autostart;
    };
    s.build_tray = [this](runtime::App&) {
      steps.push_back("tray");
      return tray_build;
    };
    auto step = [this](const char* name) { return [this, name](runtime::App&) { steps.push_back(name); }; };
    s.install_autohide_monitors = step("autohide");
    s.install_notch_click_monitor = step("click");
    s.install_notch_scroll_monitor = step("scroll");
    s.install_notch_hover_monitor = step("hover");
    s.start_active_app_reporter = step("reporter");
    s.schedule_post_load_resync = step("resync");
    s.start_island = step("island");
    s.env = [this](const char*) { return island_variable; };
    return s;
  }
};

fs::path data_dir(test::ShellApp& shell) { return *shell.app().paths().app_data_dir(); }

void write_top_surface(test::ShellApp& shell, const std::optional<std::string>& content) {
  const fs::path file = data_dir(shell) / "top-surface";
  fs::remove(file);
  if (!content) return;
  fs::create_directories(data_dir(shell));
  std::ofstream(file, std::ios::binary) << *content;
}

TEST(Startup, StepsRunInOrderAndTheBarStaysHidden) {
  test::ShellApp shell;
  write_top_surface(shell, std::nullopt);
  Recorder r;
  log::Capture capture;
  EXPECT_TRUE(shell.on_main([&] { return setup_main_window(shell.app(), r.make()).ok(); }));
  EXPECT_EQ(r.steps, (Lines{"content protection main off", "autostart", "tray", "autohide", "click", "scroll", "hover",
                            "reporter", "resync", "island"}));
  EXPECT_EQ(capture.diagnostics(),
            (Lines{"[window] setup_main_window: begin\n", "[window] available window labels: [\"main\"]\n",
                   "[window] selected window label: main\n", "[tray] setup: begin\n", "[tray] setup: ok\n"}));
  const auto events = shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].starts_with("bar:notch-layout {\"hasNotch\":true"));
  EXPECT_EQ(events[1], "bar:dock-changed true");

  const auto bar = shell.record();
  EXPECT_FALSE(bar.visible);
  EXPECT_EQ(bar.properties.at("level"), 101);
  EXPECT_EQ(bar.properties.at("backgroundColor"), nlohmann::json::array({2, 6, 23, 0}));
  EXPECT_EQ(bar.properties.at("webviewBackgroundColor"), nlohmann::json::array({2, 6, 23, 0}));
  EXPECT_EQ(shell.activation().policy(), platform::ActivationPolicy::Accessory);
  EXPECT_DOUBLE_EQ(bar.size.width, 760);
  EXPECT_DOUBLE_EQ(bar.position->y, -4);

  // The handler is on the bar: a move reports the docked state again.
  shell.clear_events();
  shell.on_main([&] { (void)shell.windows().set_position("main", {1, 1}); });
  EXPECT_EQ(shell.events(), (Lines{"bar:dock-changed true"}));
}

TEST(Startup, ChoosesTheBarWindowByLabel) {
  struct Case {
    std::vector<std::string> labels;
    const char* chosen;  // nullptr: "No window found"
    const char* listed;
  };
  const Case cases[] = {
      {{"main", "talvex"}, "main", "[\"main\", \"talvex\"]"},
      {{"talvex", "dashboard"}, "talvex", "[\"dashboard\", \"talvex\"]"},
      {{"dashboard"}, "dashboard", "[\"dashboard\"]"},
      {{}, nullptr, "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listed);
    std::vector<runtime::WindowRecord> windows;
    for (const auto& l : c.labels) windows.push_back(test::window(l));
    test::ShellApp shell(windows);
    Recorder r;
    log::Capture capture;
    const Status s = shell.on_main([&] { return setup_main_window(shell.app(), r.make()); });
    const Lines lines = capture.diagnostics();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], std::string("[window] available window labels: ") + c.listed + "\n");
    if (!c.chosen) {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error(), "No window found");
      EXPECT_EQ(lines.size(), 2u);
      EXPECT_TRUE(r.steps.empty());
      EXPECT_TRUE(shell.events().empty());
      EXPECT_TRUE(shell.activation().calls().empty());
      continue;
    }
    EXPECT_TRUE(s.ok());
    EXPECT_EQ(lines[2], std::string("[window] selected window label: ") + c.chosen + "\n");
    EXPECT_EQ(r.steps.front(), std::string("content protection ") + c.chosen + " off");
  }
}

TEST(Startup, TopSurfaceChoice) {
  struct Case {
    std::optional<std::string> variable;
    std::optional<std::string> file;
    bool island;
  };
  const Case cases[] = {
      {std::nullopt, " bar\n", false}, {std::nullopt, "Bar", true},     {std::nullopt, std::nullopt, true},
      {std::nullopt, "island", true},  {"0", "island", false},          {"0", std::nullopt, false},
      {"00", std::nullopt, true},      {" 0", std::nullopt, true},      {"00", " bar\n", false},
      {"", "Bar", true},               {std::string("\xff"), "bar", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "variable " << c.variable.value_or("(unset)") << ", file "
                                    << c.file.value_or("(none)"));
    test::ShellApp shell;
    write_top_surface(shell, c.file);
    Recorder r;
    r.island_variable = c.variable;
    ASSERT_TRUE(shell.on_main([&] { return setup_main_window(shell.app(), r.make()).ok(); }));
    EXPECT_EQ(r.steps.back() == "island", c.island);
    EXPECT_FALSE(shell.record().visible);
  }
  EXPECT_FALSE(bar_is_top_surface(std::nullopt, fail("no data folder")));
}

TEST(Startup, AFailingTrayStepIsReportedAndStartUpGoesOn) {
  struct Case {
    bool autostart_fails;
    const char* tray_line;
  };
  const Case cases[] = {{true, "[tray] autostart plugin failed: launch agent refused\n"},
                        {false, "[tray] build_tray failed: no status bar\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tray_line);
    test::ShellApp shell;
    write_top_surface(shell, std::nullopt);
    Recorder r;
    const std::string error = c.autostart_fails ? "launch agent refused" : "no status bar";
    if (c.autostart_fails) {
      r.tray_autostart = fail(error);
    } else {
      r.tray_build = fail(error);
    }
    log::Capture capture;
    ASSERT_TRUE(shell.on_main([&] { return setup_main_window(shell.app(), r.make()).ok(); }));
    const Lines lines = capture.diagnostics();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[3], "[tray] setup: begin\n");
    EXPECT_EQ(lines[4], c.tray_line);
    EXPECT_EQ(lines[5], "[window] tray/global-shortcut setup failed: " + error + "\n");
    EXPECT_TRUE(capture.contains("tray/global-shortcut setup failed: " + error));
    const Lines after(r.steps.end() - 7, r.steps.end());
    EXPECT_EQ(after, (Lines{"autohide", "click", "scroll", "hover", "reporter", "resync", "island"}));
  }
}

}  // namespace
}  // namespace talvex::shell
