// The real program on an X display with the fake agent tool installed where
// it looks for it: a question typed into the island goes to the agent and its
// answer comes back; a job's approval card, clicked in the island, reaches
// the agent as its answer line; the job's stop button ends the job. The test
// only uses what a person has: the pointer, the keys and what the screen
// shows. Skips without a display (scripts/test.sh gives it a virtual one).

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/child_process.h"
#include "support/fake_agent_tool.h"

// Last: Xlib's macros would rename names above.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "support/journey.h"
#include "support/x11_input.h"
#include "support/x11_windows.h"

namespace talvex::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using talvex::testing::eventually;

// The agent's side of the journey: the question is answered in the turn, and
// a background job starts that asks for an approval; a stop ends it.
json scenario() {
  const json reply = json::array({
      {{"event", {{"type", "delta"}, {"data", {{"text", "Two meetings today, "}}}}}},
      {{"sleep_ms", 100}},
      {{"event", {{"type", "delta"}, {"data", {{"text", "and the report is due on Friday."}}}}}},
      {{"event", {{"type", "job_started"}, {"runId", "j-1"}, {"data", {{"title", "Weekly report"}}}}}},
      {{"event", {{"type", "done"}, {"data", json::object()}}}},
      {{"sleep_ms", 600}},
      {{"event",
        {{"type", "approval_request"},
         {"runId", "j-1"},
         {"data", {{"id", "ap-1"}, {"title", "Send the report"}, {"command", "mail ana@example.org"}}}}}},
  });
  const json on_cancel = json::array(
      {{{"event", {{"type", "job_finished"}, {"runId", "{runId}"}, {"data", {{"ok", false}, {"summary", "Stopped."}}}}}}});
  return {{"stdio", {{"reply", reply}, {"on_cancel", on_cancel}}}};
}

class Journey : public talvex::testing::JourneyTest {
 protected:
  Journey() : JourneyTest("talvex-journey") {}

  void SetUp() override {
    JourneyTest::SetUp();
    if (IsSkipped()) return;
    record_ = talvex::testing::install_fake_agent(root_.path(), scenario());

    const auto failed = program_.start(talvex::testing::program_command(root_.path()));
    ASSERT_FALSE(failed) << *failed;
  }

  // Every line the fake agent recorded so far.
  std::vector<json> records() { return talvex::testing::fake_agent_records(record_); }

  // What the fake agent read from its standard input, line by line.
  std::vector<json> agent_heard() {
    std::vector<json> out;
    for (const auto& r : records()) {
      if (r.contains("stdin")) out.push_back(json::parse(r["stdin"].get<std::string>(), nullptr, false));
    }
    return out;
  }

  // Runs of "hexarn connector update": one at launch, one for the bar page
  // once its agent loop runs (and hears the island).
  std::size_t connector_updates() {
    std::size_t n = 0;
    for (const auto& r : records()) {
      const json& argv = r.value("argv", json::array());
      if (argv.size() > 2 && argv[1] == "connector" && argv[2] == "update") ++n;
    }
    return n;
  }

  bool heard(const std::function<bool(const json&)>& match) {
    for (const auto& line : agent_heard()) {
      if (match(line)) return true;
    }
    return false;
  }

  std::optional<Window> island() { return talvex::testing::top_level_named(x_, "Talvex island", true); }
  std::optional<Window> bar() { return talvex::testing::top_level_named(x_, "Talvex - AI Assistant", true); }
  XRectangle frame(Window w) { return talvex::testing::frame_on_screen(x_, w); }

  // The island as the screen shows it now, one 0xRRGGBB per pixel.
  struct Picture {
    XRectangle at{};
    std::vector<unsigned long> px;
    bool light(int col, int row) const {
      const unsigned long p = px[static_cast<std::size_t>(row) * at.width + col];
      return ((p >> 16) & 0xff) > 200 && ((p >> 8) & 0xff) > 200 && (p & 0xff) > 200;
    }
  };
  std::optional<Picture> picture(Window w) {
    Picture pic;
    pic.at = frame(w);
    XImage* image = XGetImage(x_, DefaultRootWindow(x_), pic.at.x, pic.at.y, pic.at.width, pic.at.height, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    pic.px.resize(static_cast<std::size_t>(pic.at.width) * pic.at.height);
    for (int row = 0; row < pic.at.height; ++row)
      for (int col = 0; col < pic.at.width; ++col) pic.px[static_cast<std::size_t>(row) * pic.at.width + col] = XGetPixel(image, col, row);
    XDestroyImage(image);
    return pic;
  }

  // Keeps what the island showed as a picture for a person (PPM).
  static void keep(const Picture& p, const std::string& name) {
    const char* dir = std::getenv("TALVEX_TEST_BINARY_DIR");
    std::ofstream out(std::string(dir ? dir : ".") + "/" + name + ".ppm", std::ios::binary);
    out << "P6\n" << p.at.width << " " << p.at.height << "\n255\n";
    for (unsigned long px : p.px) {
      const char rgb[3] = {static_cast<char>((px >> 16) & 0xff), static_cast<char>((px >> 8) & 0xff), static_cast<char>(px & 0xff)};
      out.write(rgb, 3);
    }
  }

  // A filled light capsule (a primary button): the first row below the
  // header with a long light run, and the middle of the rows it spans.
  static std::optional<std::pair<int, int>> primary_button(const Picture& p) {
    for (int row = 60; row < p.at.height; ++row) {
      int run = 0, best = 0, end = 0;
      for (int col = 0; col < p.at.width; ++col) {
        run = p.light(col, row) ? run + 1 : 0;
        if (run > best) best = run, end = col;
      }
      if (best >= 40) {
        int bottom = row;
        while (bottom + 1 < p.at.height && p.light(end - best / 2, bottom + 1)) ++bottom;
        if (bottom - row < 4) continue;
        return std::pair{p.at.x + end - best / 2, p.at.y + (row + bottom) / 2};
      }
    }
    return std::nullopt;
  }

  // The stop symbol: a small light square in the right quarter, below the
  // header, with dark around it.
  static std::optional<std::pair<int, int>> stop_button(const Picture& p) {
    for (int row = 60; row + 6 < p.at.height; ++row) {
      for (int col = p.at.width * 3 / 4; col + 6 < p.at.width; ++col) {
        bool square = true;
        for (int dy = 0; dy < 5 && square; ++dy)
          for (int dx = 0; dx < 5 && square; ++dx) square = p.light(col + dx, row + dy);
        if (square && !p.light(col - 3, row + 2) && !p.light(col + 9, row + 2)) {
          return std::pair{p.at.x + col + 2, p.at.y + row + 2};
        }
      }
    }
    return std::nullopt;
  }

  // Where `find` sees its button once the island stays still around it (the
  // same place three looks running), kept as a picture under `name`.
  using Point = std::optional<std::pair<int, int>>;
  Point settled(Window w, const std::string& name, const std::function<Point(const Picture&)>& find) {
    Point at;
    int still = 0;
    const bool found = eventually([&] {
      auto pic = picture(w);
      const Point seen = pic ? find(*pic) : std::nullopt;
      still = seen && seen == at ? still + 1 : 0;
      at = seen;
      if (still == 3) keep(*pic, name);
      return still == 3;
    });
    return found ? at : std::nullopt;
  }

  std::filesystem::path record_;
};

TEST_F(Journey, AQuestionInTheIslandIsAnsweredAndAJobIsApprovedAndStopped) {
  std::optional<Window> w;
  ASSERT_TRUE(eventually([&] { return (w = island()).has_value(); })) << "the island never showed\n" << log();
  ASSERT_TRUE(eventually([&] { return log().find("[hexarn-local] auto-start result: Running") != std::string::npos; }))
      << log();
  ASSERT_TRUE(eventually([&] { return connector_updates() >= 2; })) << "the bar page's agent loop never started\n" << log();
  // A fresh start opens the first-run view over the island; a person folds
  // it away with Escape.
  if (std::optional<Window> b; eventually([&] { return (b = bar()).has_value(); }, 10s)) {
    const XRectangle at = frame(*b);
    talvex::testing::click_at(x_, at.x + at.width / 2, at.y + 60);
    talvex::testing::press_key(x_, XK_Escape);
    ASSERT_TRUE(eventually([&] { return !bar() || frame(*b).height < 200; })) << "the first run stayed";
  }
  const XRectangle collapsed = frame(*w);

  // A tap expands the island with the composer focused; the question goes
  // with Return.
  talvex::testing::click_at(x_, collapsed.x + collapsed.width / 2, collapsed.y + collapsed.height / 2);
  ASSERT_TRUE(eventually([&] { return frame(*w).height > collapsed.height + 40 && talvex::testing::has_focus(x_, *w); })) << "no expansion";
  const int asking = frame(*w).height;
  talvex::testing::type_text(x_, "What is on today?");
  talvex::testing::press_key(x_, XK_Return);
  ASSERT_TRUE(eventually([&] {
    return heard([](const json& l) {
      return l.value("type", "") == "message" && l.value("content", "").ends_with("What is on today?") && !l.contains("runId");
    });
  })) << "the question never reached the agent\n" << log();

  // The page took the whole reply: it keeps the exchange once the turn is done.
  ASSERT_TRUE(eventually([&] { return log().find("Memory exchange stored") != std::string::npos; })) << log();
  // The island holds the answered request as a row of its own.
  EXPECT_TRUE(eventually([&] { return frame(*w).height > asking + 30; })) << "the island shows no answer";

  // The job's approval shows as a card; its primary button answers it, once
  // the island has settled around it.
  const auto allow = settled(*w, "journey_approval", [](const Picture& p) { return primary_button(p); });
  ASSERT_TRUE(allow) << "no approval card";
  talvex::testing::click_at(x_, allow->first, allow->second);
  ASSERT_TRUE(eventually([&] {
    return heard([](const json& l) {
      return l == json{{"type", "approval"}, {"id", "ap-1"}, {"decision", "once"}, {"runId", "j-1"}};
    });
  })) << "the approval never reached the agent";

  // With the card gone, the running job's stop button ends it (the rows move
  // up as the card goes).
  const auto stop = settled(*w, "journey_stop", [](const Picture& p) -> Point {
    if (primary_button(p)) return std::nullopt;
    return stop_button(p);
  });
  ASSERT_TRUE(stop) << "no stop button";
  talvex::testing::click_at(x_, stop->first, stop->second);
  ASSERT_TRUE(eventually([&] {
    return heard([](const json& l) { return l == json{{"type", "cancel"}, {"runId", "j-1"}}; });
  })) << "the stop never reached the agent";
  EXPECT_TRUE(eventually([&] { return log().find("[hexarn-local/jobs] j-1 job_finished") != std::string::npos; })) << log();
}

}  // namespace
}  // namespace talvex::app
