// A draw re-checked over the live desktop: a private Xvfb and D-Bus session
// with our GTK window, read through the X11 window server, the X11 screens
// and the accessibility bus. Skips where the session cannot be had.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "overlay/capture.h"
#include "overlay/displays.h"
#include "overlay/recheck.h"
#include "overlay_app.h"
#include "platform/atspi_elements.h"
#include "platform/clock.h"
#include "platform/screen_source.h"
#include "platform/window_list.h"
#include "support/a11y_session.h"

// After the test framework: Xlib's macros clash with it.
#include <X11/Xlib.h>

namespace talvex::overlay {
namespace {

using namespace std::chrono_literals;
using talvex::testing::a11y_session;
using talvex::testing::A11yWindow;
using talvex::testing::eventually;

std::optional<Rect> parse_rect(const std::optional<std::string>& text) {
  Rect r;
  if (!text || std::sscanf(text->c_str(), "%lf %lf %lf %lf", &r.x, &r.y, &r.width, &r.height) != 4) return std::nullopt;
  return r;
}

bool same(const ElementCandidate& c, const Rect& r) {
  return c.x == r.x && c.y == r.y && c.width == r.width && c.height == r.height;
}

class LiveScene : public test::OverlayApp {
 protected:
  void SetUp() override {
    if (!a11y_session().skip.empty()) GTEST_SKIP() << a11y_session().skip;
    OverlayApp::SetUp();
  }
};

TEST_F(LiveScene, ADrawKeepsAMarkOnAButtonWhoseWindowMoved) {
  A11yWindow window({"entry"});
  ASSERT_TRUE(window.saw("ready"));
  const auto save = parse_rect(window.line_after("save "));
  ASSERT_TRUE(save);
  const std::string display = a11y_session().x->display();
  std::shared_ptr<platform::WindowServer> server = platform::make_x11_window_server(display);
  ASSERT_NE(server, nullptr);
  std::shared_ptr<platform::ScreenSource> x11_screens = platform::make_x11_screen_source(display);
  platform::AtspiElementsOptions options;
  options.session_bus_address = a11y_session().address;
  options.windows = server;
  std::shared_ptr<platform::AxElements> elements = platform::make_atspi_ax_elements(options);
  ASSERT_NE(elements, nullptr);
  ASSERT_TRUE(eventually([&] { return elements->is_trusted(); }));

  auto parts = std::make_shared<CaptureParts>();
  parts->counters = [server] { return read_input_counters(*server); };
  parts->agent_inputs = [] { return std::uint64_t{0}; };
  parts->windows = [server] { return list_windows(*server); };
  parts->displays = [x11_screens] { return overlay_list_displays(*x11_screens); };
  parts->pointer = [] { return std::optional<Point>(); };
  parts->picture = [x11_screens](std::uint32_t id) { return x11_screens->capture_monitor(id); };

  // The label finds the button, starting its name.
  platform::SystemClock clock;
  const auto found_at = [&](const Rect& where) {
    const auto found = overlay_ax_walk(*elements, clock, window.pid(), "save");
    return found.size() == 1 && found[0].rank == 1 && same(found[0], where);
  };
  ASSERT_TRUE(eventually([&] { return found_at(*save); }));

  auto captured = capture_screens(*parts, 1280);
  ASSERT_TRUE(captured.ok()) << captured.error();
  const auto ours = std::find_if(captured->scene.windows.begin(), captured->scene.windows.end(),
                                 [&](const WindowFact& w) { return w.pid == window.pid(); });
  ASSERT_NE(ours, captured->scene.windows.end());
  ASSERT_TRUE(ours->bounds.contains({save->x + 1, save->y + 1}));

  // The window moves by (60, 40); both the window list and the elements say so.
  Display* d = XOpenDisplay(display.c_str());
  ASSERT_NE(d, nullptr);
  XMoveWindow(d, ours->number, static_cast<int>(ours->bounds.x) + 60, static_cast<int>(ours->bounds.y) + 40);
  XSync(d, False);
  const Rect moved{save->x + 60, save->y + 40, save->width, save->height};
  ASSERT_TRUE(eventually([&] {
    const auto now = list_windows(*server);
    const bool listed = std::any_of(now.begin(), now.end(), [&](const WindowFact& w) {
      return w.number == ours->number && w.bounds.x == ours->bounds.x + 60 && w.bounds.y == ours->bounds.y + 40;
    });
    return listed && found_at(moved);
  }));

  nlohmann::json mark = nlohmann::json::object();
  mark["id"] = "save";
  mark["kind"] = "target";
  mark["label"] = "Save";
  mark["rect"] = {{"x", save->x}, {"y", save->y}, {"width", save->width}, {"height", save->height}};
  nlohmann::json batch = nlohmann::json::object();
  batch["marks"] = nlohmann::json::array({mark});
  program.scene = std::make_shared<LiveSceneSource>(parts, [] { return false; }, elements,
                                                    std::make_shared<platform::SystemClock>());
  program.elements = elements;
  program.operations = window_operations(program);
  state->lock_ignoring_poison()->last_capture =
      LastCapture{3, std::make_shared<CaptureScene>(std::move(captured->scene))};
  batch["recheck"] = {{"captureId", 3}};
  const std::string answer = call_from("main", "visual_overlay_draw", {{"batch", batch}});
  ASSERT_EQ(answer.substr(0, 3), "ok ") << answer;
  const auto report = nlohmann::json::parse(answer.substr(3));
  EXPECT_EQ(report["checked"], true);
  EXPECT_EQ(report["because"], nlohmann::json::array({"windows"}));
  EXPECT_EQ(report["skipped"], nlohmann::json::array());
  ASSERT_EQ(report["moved"].size(), 1u) << answer;
  // With its window, or found again by its label when the pixels were not yet drawn there.
  const std::string how = report["moved"][0]["how"];
  EXPECT_TRUE(how == "window" || how == "label") << how;

  const auto shown = state->lock_ignoring_poison()->shown_batches.back().first;
  ASSERT_EQ(shown["marks"].size(), 1u);
  EXPECT_EQ(shown["marks"][0]["rect"].dump(), nlohmann::json::parse(rect_to_json(moved).dump()).dump());
  XCloseDisplay(d);
}

}  // namespace
}  // namespace talvex::overlay
