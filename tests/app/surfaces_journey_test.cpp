// The real program on an X display with the island, the bar and the
// dashboard agreeing on what a person chose: a character made active in the
// dashboard greets in the island and the bar at once, and its card is the
// agent's session context. What the
// surfaces say is read off the screen by the program's own text
// recognition. Skips without a display (scripts/test.sh gives it a virtual
// one).

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "activity/capture.h"
#include "character/png_card.h"
#include "platform/child_process.h"
#include "support/fake_agent_tool.h"

// Last: Xlib's macros would rename names above.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "support/journey.h"
#include "support/screen_text.h"
#include "support/x11_input.h"
#include "support/x11_windows.h"

namespace talvex::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;
using talvex::testing::eventually;
using talvex::testing::reads;


class Surfaces : public talvex::testing::JourneyTest {
 protected:
  Surfaces() : JourneyTest("talvex-surfaces") {}

  void TearDown() override {
    // What the screen showed when it went wrong, for a person.
    if (x_ && HasFailure()) {
      talvex::testing::keep_screen(x_, std::string("surfaces_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    JourneyTest::TearDown();
  }

  void install_agent(const json& scenario) { record_ = talvex::testing::install_fake_agent(root_.path(), scenario); }

  // The program with its island, the dashboard open at `route`.
  void start(const std::string& route, const std::vector<std::pair<std::string, std::string>>& env = {}) {
    auto command = talvex::testing::program_command(root_.path());
    command.set_env("TALVEX_WEB_CONSOLE", "1").set_env("TALVEX_OPEN_DASHBOARD", route);
    for (const auto& [k, v] : env) command.set_env(k, v);
    const auto failed = program_.start(std::move(command));
    ASSERT_FALSE(failed) << *failed;
    std::optional<Window> i;
    ASSERT_TRUE(eventually([&] { return (i = island()).has_value(); })) << "the island never showed\n" << log();
    island_ = *i;
    // A fresh start opens the first-run view over the island; a person folds
    // it away with Escape.
    std::optional<Window> b;
    ASSERT_TRUE(eventually([&] { return (b = bar()).has_value(); }, 30s)) << "no first run\n" << log();
    ASSERT_TRUE(eventually([&] { return frame(*b).height > 200; }, 30s)) << "no first run\n" << log();
    // No window manager hands it the keys: the click and the test do.
    talvex::testing::click_at(x_, frame(*b).x + frame(*b).width / 2, frame(*b).y + 60);
    XSetInputFocus(x_, *b, RevertToParent, CurrentTime);
    XFlush(x_);
    ASSERT_TRUE(eventually([&] { return talvex::testing::has_focus(x_, *b); })) << "the first run never had the keys";
    talvex::testing::press_key(x_, XK_Escape);
    ASSERT_TRUE(eventually([&] { return !bar(); })) << "the first run stayed\n" << log();
    std::optional<Window> d;
    ASSERT_TRUE(eventually([&] { return (d = dashboard()).has_value(); })) << "no dashboard\n" << log();
    dashboard_ = *d;
    // Folded, as nothing waits in it.
    ASSERT_TRUE(eventually([&] { return frame(island_).height < 60; })) << "the island stayed open";
    collapsed_ = frame(island_);
  }

  // A part of a window: `left`, `top` from its corner, `width` and `height`
  // (0: to its edge).
  XRectangle part(Window w, int left, int top, int width = 0, int height = 0) {
    return talvex::testing::window_part(x_, w, left, top, width, height);
  }
  // Whether that part of the screen comes to say (or, with `shown` false,
  // stops saying) `words`; what it said last goes into `said`.
  bool says(XRectangle at, const std::string& words, std::string& said, bool shown = true) {
    return eventually([&] { return reads(said = talvex::testing::screen_text(x_, at), words) == shown; }, 30s);
  }
  // The island's header: its name and its status line.
  XRectangle island_head() { return part(island_, 0, 0, 0, 60); }

  // A tap on the island expands it.
  void expand_island() {
    if (frame(island_).height > collapsed_.height + 40) return;
    talvex::testing::click_at(x_, collapsed_.x + collapsed_.width / 2, collapsed_.y + collapsed_.height / 2);
    ASSERT_TRUE(eventually([&] { return frame(island_).height > collapsed_.height + 40; })) << "the island never expanded";
    ASSERT_TRUE(still(island_)) << "the island never came to rest";
  }

  bool still(Window w) { return talvex::testing::comes_to_rest(x_, w); }

  // The island's header button beside its close button opens the bar.
  void open_bar() {
    ASSERT_NO_FATAL_FAILURE(expand_island());
    const XRectangle at = frame(island_);
    talvex::testing::click_at(x_, at.x + at.width - 73, at.y + 30);
    std::optional<Window> b;
    ASSERT_TRUE(eventually([&] { return (b = bar()).has_value(); })) << "the bar never opened\n" << log();
    bar_ = *b;
    ASSERT_TRUE(still(bar_)) << "the bar never came to rest";
    // In place and drawn: its ask field shows.
    std::string said;
    ASSERT_TRUE(says(frame(bar_), "Ask anything", said)) << "the bar: " << said;
  }

  void click_word(XRectangle in, const std::string& word) {
    std::optional<std::pair<int, int>> at;
    ASSERT_TRUE(eventually([&] { return (at = talvex::testing::word_at(x_, in, word)).has_value(); }, 30s))
        << "no \"" << word << "\" on the screen: " << talvex::testing::screen_text(x_, in);
    talvex::testing::click_at(x_, at->first, at->second);
  }

  std::vector<json> records() { return talvex::testing::fake_agent_records(record_); }

  std::optional<Window> island() { return talvex::testing::top_level_named(x_, "Talvex island", true); }
  std::optional<Window> bar() { return talvex::testing::top_level_named(x_, "Talvex - AI Assistant", true); }
  std::optional<Window> dashboard() { return talvex::testing::top_level_named(x_, "Talvex", true); }
  XRectangle frame(Window w) { return talvex::testing::frame_on_screen(x_, w); }

  fs::path record_;
  Window island_ = 0, bar_ = 0, dashboard_ = 0;
  XRectangle collapsed_{};
};

// A card as another program writes it: a solid picture of an unusual colour
// with the card in its text chunks.
void write_card(const fs::path& path) {
  const std::string card =
      R"({"name":"Mira","description":"A careful navigator.","personality":"calm","scenario":"At sea.",)"
      R"("first_mes":"Hello there.","mes_example":"","spec":"chara_card_v2","spec_version":"2.0",)"
      R"("data":{"name":"Mira","description":"A careful navigator.","personality":"calm","scenario":"At sea.",)"
      R"("first_mes":"Hello there.","mes_example":"","creator_notes":"","system_prompt":"",)"
      R"("post_history_instructions":"","tags":[],"creator":"tests","character_version":"1",)"
      R"("alternate_greetings":[],"extensions":{}}})";
  platform::RgbaImage image{96, 96, {}};
  for (int i = 0; i < 96 * 96; ++i) image.pixels.insert(image.pixels.end(), {255, 0, 255, 255});
  auto png = activity::encode_png(image);
  ASSERT_TRUE(png.ok()) << png.error();
  auto written = characters::png_card_write(characters::Bytes(png->begin(), png->end()), card);
  ASSERT_TRUE(written.ok());
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(written->data()), static_cast<std::streamsize>(written->size()));
}

TEST_F(Surfaces, ACharacterMadeActiveGreetsInTheIslandAndTheBarAndIsTheAgentsContext) {
  ASSERT_NO_FATAL_FAILURE(write_card(root_.path() / "data" / "characters" / "Mira.png"));
  // Over HTTP, where a session carries its instructions.
  const json chunks = json::array({"event: delta\ndata: {\"text\":\"Ahoy.\"}\n\n", "event: done\ndata: {}\n\n"});
  install_agent({{"serve", {{"chat", {{"chunks", chunks}}}}}});
  ASSERT_NO_FATAL_FAILURE(start("/characters", {{"TALVEX_HEXARN_TRANSPORT", "http"}}));
  ASSERT_TRUE(wait_logged("page: views/characters shown")) << log();
  ASSERT_TRUE(wait_logged("characters: section loaded (1 cards)")) << log();
  std::string said;
  ASSERT_NO_FATAL_FAILURE(expand_island());
  ASSERT_TRUE(says(island_head(), "Talvex", said)) << "the island: " << said;

  // The card, first in the list, then its button to use it beside its
  // picture.
  talvex::testing::click_at(x_, frame(dashboard_).x + 300, frame(dashboard_).y + 105);
  const XRectangle card = part(dashboard_, 520, 60, 0, 200);
  ASSERT_NO_FATAL_FAILURE(click_word(card, "Use"));
  EXPECT_TRUE(says(card, "Stop using it", said)) << "the dashboard: " << said;
  ASSERT_NO_FATAL_FAILURE(expand_island());
  EXPECT_TRUE(says(island_head(), "Mira", said)) << "the island still greets as: " << said;
  ASSERT_NO_FATAL_FAILURE(open_bar());
  // The bar's popover (its expand button left of the menu) picks the same.
  const XRectangle strip = frame(bar_);
  talvex::testing::click_at(x_, strip.x + strip.width - 12 - 15 - 30 - 8, strip.y + strip.height / 2 + 4);
  ASSERT_TRUE(eventually([&] { return frame(bar_).height > strip.height + 100; })) << "the popover never opened";
  ASSERT_TRUE(still(bar_)) << "the popover never came to rest";
  EXPECT_TRUE(says(part(bar_, 0, 40, 0, 120), "Mira", said)) << "the bar's picker: " << said;

  // A question asked in the bar starts the session with the card.
  // Its ask field, left in the strip.
  talvex::testing::click_at(x_, frame(bar_).x + 300, frame(bar_).y + 46);
  talvex::testing::type_text(x_, "Where are we?");
  talvex::testing::press_key(x_, XK_Return);
  std::string prompt;
  ASSERT_TRUE(eventually([&] {
    for (const auto& r : records()) {
      if (r.value("http", "") != "/v1/agent/session") continue;
      prompt = json::parse(r.value("body", "{}"), nullptr, false).value("system_prompt", "");
    }
    return !prompt.empty();
  })) << "no session with the card\n" << log();
  for (const char* part : {"You are Mira", "A careful navigator.", "Personality: calm", "Scenario: At sea."}) {
    EXPECT_NE(prompt.find(part), std::string::npos) << part << " is not in: " << prompt;
  }
}

}  // namespace
}  // namespace talvex::app
