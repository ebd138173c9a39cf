#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/file_io.h"
#include "common/log.h"
#include "island/bridge.h"
#include "island/island.h"
#include "../support/command_app.h"
#include "../support/temp_dir.h"

namespace talvex::island {
namespace {

namespace fs = std::filesystem;

// What the bridge asked of the module, the shell and the tray, in order.
std::vector<std::string>& calls() {
  static std::vector<std::string> c;
  return c;
}

struct Fakes {
  bool supported = true;
  bool start_ok = true;
  Status show_bar;
  Status open_dashboard;
  std::optional<std::string> bar_label = "main";
  std::optional<Status> use_island_item;
  std::optional<Status> eyes_item;
};

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    calls().clear();
    forget_stored_app_for_tests();
    macos_island::island_active = false;
    island_eyes::eyes_active = false;
    install();
    auto registry = std::make_shared<commands::Registry>();
    ASSERT_TRUE(register_island_commands(*registry, [](const char* t) { calls().push_back(std::string("update ") + t); })
                    .ok());
    app = talvex::testing::command_app(registry, dir.path());
    app->events().listen_all([this](const runtime::Event& e) {
      events.push_back(e.name + (e.target ? "@" + *e.target : "") + " " + e.payload);
    });
  }
  void TearDown() override {
    macos_island::island_active = false;
    island_eyes::eyes_active = false;
    forget_stored_app_for_tests();
    install_bridge_links({});
  }

  void install() {
    BridgeLinks links;
    links.supported = [this] { return fakes.supported; };
    links.start = [this](talvex_island_action_callback cb) {
      calls().push_back(cb == &macos_island::on_island_action ? "start" : "start(other)");
      return fakes.start_ok;
    };
    links.set_visible = [](bool v) { calls().push_back(v ? "visible" : "hidden"); };
    links.set_eyes = [](bool on) { calls().push_back(on ? "eyes on" : "eyes off"); };
    links.show_main_bar = [this](runtime::App&) {
      calls().push_back("show bar");
      return fakes.show_bar;
    };
    links.hide_bar_window = [](runtime::App&) -> Status {
      calls().push_back("hide bar");
      return fail("hiding failed");
    };
    links.open_dashboard_at = [this](runtime::App&, const std::string& route) {
      calls().push_back("dashboard " + route);
      return fakes.open_dashboard;
    };
    links.bar_window = [this](runtime::App&) { return fakes.bar_label; };
    links.check_use_island = [this](runtime::App&, bool on) {
      if (fakes.use_island_item) calls().push_back(std::string("tray use_island ") + (on ? "1" : "0"));
      return fakes.use_island_item;
    };
    links.check_island_eyes = [this](runtime::App&, bool on) {
      if (fakes.eyes_item) calls().push_back(std::string("tray island_eyes ") + (on ? "1" : "0"));
      return fakes.eyes_item;
    };
    links.wake_level_thread = [] { calls().push_back("wake"); };
    install_bridge_links(std::move(links));
  }

  fs::path data() const { return dir.path() / "data"; }
  void put(const std::string& name, const std::string& bytes) {
    fs::create_directories(data());
    std::ofstream(data() / name, std::ios::binary) << bytes;
  }
  std::string saved(const std::string& name) {
    auto r = read_file(data() / name);
    return r.ok() ? *r : "(none)";
  }
  std::string call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    return talvex::testing::call(*app, command, std::move(args));
  }
  // The island started once, so the callback has its application.
  void started() {
    macos_island::start_island(*app);
    calls().clear();
    events.clear();
  }

  talvex::testing::TempDir dir{"talvex-bridge"};
  Fakes fakes;
  std::unique_ptr<runtime::App> app;
  std::vector<std::string> events;
};

TEST_F(Bridge, SavedChoicesAreTrimmedAndComparedExactly) {
  struct Case {
    std::string bytes;
    bool is_bar;  // as top-surface
    bool eyes;    // as island-eyes
  };
  const std::vector<Case> cases = {
      {" bar\n", true, true},     {"Bar", false, true},      {"bar\xff", false, true}, {"off", false, false},
      {" off\r\n", false, false}, {"OFF", false, true},      {"", false, true},         {"\xff off", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    put("top-surface", c.bytes);
    put("island-eyes", c.bytes);
    EXPECT_EQ(read_surface_is_bar(*app), c.is_bar);
    EXPECT_EQ(read_island_eyes_choice(*app), c.eyes);
  }
  // Missing, or a folder where the file should be, reads as missing.
  fs::remove_all(data());
  EXPECT_FALSE(read_surface_is_bar(*app));
  EXPECT_TRUE(read_island_eyes_choice(*app));
  fs::create_directories(data() / "island-eyes");
  fs::create_directories(data() / "top-surface");
  EXPECT_TRUE(read_island_eyes_choice(*app));
  EXPECT_FALSE(read_surface_is_bar(*app));
}

TEST_F(Bridge, StartRunsItsStepsInOrder) {
  fakes.use_island_item = Status{};
  macos_island::start_island(*app);
  EXPECT_EQ(calls(), (std::vector<std::string>{"eyes on", "start", "visible", "wake", "tray use_island 1"}));
  EXPECT_TRUE(macos_island::island_active);
  EXPECT_TRUE(island_eyes::eyes_active);

  // Eyes saved off: no wake, the eyes switch stays off.
  macos_island::island_active = false;
  put("island-eyes", "off");
  calls().clear();
  macos_island::start_island(*app);
  EXPECT_EQ(calls(), (std::vector<std::string>{"eyes off", "start", "visible", "tray use_island 1"}));
  EXPECT_TRUE(macos_island::island_active);
  EXPECT_FALSE(island_eyes::eyes_active);
}

TEST_F(Bridge, StartStopsWhereTheModuleSaysNo) {
  fakes.supported = false;
  macos_island::start_island(*app);
  EXPECT_EQ(calls(), (std::vector<std::string>{"eyes on"}));
  EXPECT_FALSE(macos_island::island_active);
  // Not past the support check: the callback still has no application.
  macos_island::on_island_action(R"({"type":"submit"})");
  EXPECT_TRUE(events.empty());

  fakes.supported = true;
  fakes.start_ok = false;
  calls().clear();
  macos_island::start_island(*app);
  EXPECT_EQ(calls(), (std::vector<std::string>{"eyes on", "start"}));
  EXPECT_FALSE(macos_island::island_active);
  EXPECT_FALSE(island_eyes::eyes_active);
}

TEST_F(Bridge, SurfaceCommands) {
  // The island asked for on an unsupported system: "bar" saved, the bar shown.
  fakes.supported = false;
  EXPECT_EQ(call("island_set_mode", {{"island", true}}), R"(ok {"island":false,"supported":false})");
  EXPECT_EQ(saved("top-surface"), "bar");
  EXPECT_EQ(calls(), (std::vector<std::string>{"hidden", "show bar"}));
  EXPECT_EQ(events, (std::vector<std::string>{R"(island:mode {"island":false,"supported":false})"}));

  // Supported: saved "island", the bar hidden (its failure ignored), started.
  fakes.supported = true;
  calls().clear();
  events.clear();
  EXPECT_EQ(call("island_set_mode", {{"island", true}}), R"(ok {"island":true,"supported":true})");
  EXPECT_EQ(saved("top-surface"), "island");
  EXPECT_EQ(calls(), (std::vector<std::string>{"hide bar", "eyes on", "start", "visible", "wake"}));
  EXPECT_EQ(events, (std::vector<std::string>{R"(island:mode {"island":true,"supported":true})"}));
  EXPECT_EQ(call("island_mode"), R"(ok {"island":true,"supported":true})");

  // Back to the bar: the eyes choice stays "on" for the island's return.
  fakes.show_bar = fail("no bar");
  log::Capture capture;
  calls().clear();
  EXPECT_EQ(call("island_set_mode", {{"island", false}}), R"(ok {"island":false,"supported":true})");
  EXPECT_EQ(saved("top-surface"), "bar");
  EXPECT_EQ(calls(), (std::vector<std::string>{"hidden", "show bar"}));
  EXPECT_FALSE(macos_island::island_active);
  EXPECT_FALSE(island_eyes::eyes_active);
  EXPECT_TRUE(capture.contains("island: showing the bar after switching failed: no bar"));
  EXPECT_TRUE(capture.contains("island: surface -> bar"));
  EXPECT_EQ(call("island_eyes"), R"(ok {"eyes":true,"supported":true})");

  // A wrong argument changes nothing.
  calls().clear();
  EXPECT_EQ(call("island_set_mode", {{"island", "yes"}}).rfind("err ", 0), 0u);
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(saved("top-surface"), "bar");
}

TEST_F(Bridge, EyesWhileTheBarIsTheTopSurface) {
  EXPECT_EQ(call("island_set_eyes", {{"eyes", true}}), R"(ok {"eyes":true,"supported":true})");
  EXPECT_EQ(saved("island-eyes"), "on");
  EXPECT_EQ(events, (std::vector<std::string>{R"(island:eyes {"eyes":true})"}));
  EXPECT_EQ(calls(), (std::vector<std::string>{"eyes on"}));
  EXPECT_FALSE(island_eyes::eyes_active);

  started();
  EXPECT_EQ(call("island_set_eyes", {{"eyes", false}}), R"(ok {"eyes":false,"supported":true})");
  EXPECT_EQ(saved("island-eyes"), "off");
  EXPECT_FALSE(island_eyes::eyes_active);
  EXPECT_EQ(call("island_set_eyes", {{"eyes", true}}), R"(ok {"eyes":true,"supported":true})");
  EXPECT_TRUE(island_eyes::eyes_active);
  EXPECT_EQ(calls(), (std::vector<std::string>{"eyes off", "eyes on", "wake"}));
}

TEST_F(Bridge, FailuresOfFilesAndTrayItemsAreLogged) {
  fs::create_directories(data() / "island-eyes");
  fakes.eyes_item = fail("menu gone");
  fakes.use_island_item = fail("menu gone");
  log::Capture capture;
  macos_island::set_eyes(*app, false);
  EXPECT_TRUE(capture.contains("island: saving the eyes choice failed:"));
  EXPECT_TRUE(capture.contains("tray: set island-eyes checked(false) failed: menu gone"));
  EXPECT_EQ(events, (std::vector<std::string>{R"(island:eyes {"eyes":false})"}));
  macos_island::start_island(*app);
  EXPECT_TRUE(capture.contains("tray: set use-island checked(true) failed: menu gone"));
  EXPECT_TRUE(macos_island::island_active);
}

TEST_F(Bridge, ActionsHandledHereOrForwardedToTheBar) {
  started();
  struct Case {
    const char* text;
    std::vector<std::string> calls;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {R"({"type":"eyes"})", {"eyes on", "wake"}, {R"(island:eyes {"eyes":true})"}},
      {R"({"type":"eyes","value":"no"})", {"eyes on", "wake"}, {R"(island:eyes {"eyes":true})"}},
      {R"({"type":"eyes","value":false})", {"eyes off"}, {R"(island:eyes {"eyes":false})"}},
      {R"({"type":"open_bar"})", {"show bar"}, {}},
      {R"({"type":"open_settings"})", {"dashboard /settings"}, {}},
      {R"({"type":"submit","text":"hi","n":1.50})", {}, {R"(island:action@main {"type":"submit","text":"hi","n":1.50})"}},
      {R"([1,2])", {}, {"island:action@main [1,2]"}},
      {R"({"a":1})", {}, {R"(island:action@main {"a":1})"}},
      {R"({"type":5})", {}, {R"(island:action@main {"type":5})"}},
      {"{\"type\":\"x\xff\"}", {}, {"island:action@main {\"type\":\"x\xEF\xBF\xBD\"}"}},
      {"not json", {}, {}},
      {R"({"type":"x"} trailing)", {}, {}},
      {nullptr, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    calls().clear();
    events.clear();
    macos_island::on_island_action(c.text);
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(events, c.events);
  }
}

TEST_F(Bridge, ForwardedActionsGoToTheBarWindowFound) {
  started();
  fakes.bar_label = "talvex";
  macos_island::on_island_action(R"({"type":"stop"})");
  fakes.bar_label = std::nullopt;
  macos_island::on_island_action(R"({"type":"stop"})");
  EXPECT_EQ(events, (std::vector<std::string>{R"(island:action@talvex {"type":"stop"})",
                                              R"(island:action@main {"type":"stop"})"}));

  log::Capture capture;
  fakes.show_bar = fail("gone");
  fakes.open_dashboard = fail("no window");
  macos_island::on_island_action(R"({"type":"open_bar"})");
  macos_island::on_island_action(R"({"type":"open_settings"})");
  app->events().set_page_sink([](const runtime::Event&) -> Status { return fail("page closed"); });
  macos_island::on_island_action(R"({"type":"stop"})");
  EXPECT_TRUE(capture.contains("island: opening the bar failed: gone"));
  EXPECT_TRUE(capture.contains("island: opening the settings page failed: no window"));
  EXPECT_TRUE(capture.contains("island: forwarding an action to the bar failed: page closed"));
}

TEST_F(Bridge, TheFirstApplicationStoredStays) {
  started();
  talvex::testing::TempDir other_dir{"talvex-bridge-other"};
  auto other = talvex::testing::command_app(std::make_shared<commands::Registry>(), other_dir.path());
  macos_island::start_island(*other);
  events.clear();
  macos_island::on_island_action(R"({"type":"stop"})");
  EXPECT_EQ(events, (std::vector<std::string>{R"(island:action@main {"type":"stop"})"}));
}

TEST_F(Bridge, UpdatePassesNothingWhileTheBarIsTheTopSurface) {
  EXPECT_EQ(call("island_update", {{"state", {{"label", "x"}}}}), "ok null");
  EXPECT_TRUE(calls().empty());
  started();
  EXPECT_EQ(call("island_update", {{"state", {{"label", "x"}}}}), "ok null");
  EXPECT_EQ(calls(), (std::vector<std::string>{R"(update {"label":"x"})"}));
}

}  // namespace
}  // namespace talvex::island
