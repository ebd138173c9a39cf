// The accessibility element reader against our GTK window on a private Xvfb
// and D-Bus session: its windows, the texts and frames of its elements, and
// the element under a point. Skips where the session cannot be had.

#include "platform/atspi_elements.h"

#include <cstdio>
#include <deque>

#include <gtest/gtest.h>

#include "platform/window_list.h"
#include "support/a11y_session.h"

namespace talvex::platform {
namespace {

using namespace std::chrono_literals;
using testing::a11y_session;
using testing::A11yWindow;
using testing::eventually;

struct Box {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Box&, const Box&) = default;
};

std::optional<Box> box_of(const std::optional<AxPair>& position, const std::optional<AxPair>& size) {
  if (!position || !size) return std::nullopt;
  return Box{position->a, position->b, size->a, size->b};
}

std::optional<Box> parse_box(const std::optional<std::string>& text) {
  Box b;
  if (!text || std::sscanf(text->c_str(), "%lf %lf %lf %lf", &b.x, &b.y, &b.width, &b.height) != 4) return std::nullopt;
  return b;
}

// Breadth-first, the first element titled `title` and its frame.
std::optional<Box> find_titled(AxElement& app, const std::string& title) {
  std::deque<AxElementRef> queue;
  if (auto windows = app.windows()) queue.assign(windows->begin(), windows->end());
  for (int seen = 0; !queue.empty() && seen < 500; ++seen) {
    auto e = queue.front();
    queue.pop_front();
    auto a = e->attributes();
    if (!a) continue;
    if (a->title == title) return box_of(a->position, a->size);
    if (a->children) queue.insert(queue.end(), a->children->begin(), a->children->end());
  }
  return std::nullopt;
}

class AtspiElementsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!a11y_session().skip.empty()) GTEST_SKIP() << a11y_session().skip;
  }
  std::shared_ptr<AxElements> reader(std::shared_ptr<WindowServer> windows = nullptr) {
    AtspiElementsOptions options;
    options.session_bus_address = a11y_session().address;
    options.windows = std::move(windows);
    auto elements = make_atspi_ax_elements(options);
    if (elements) eventually([&] { return elements->is_trusted(); });
    return elements;
  }
};

TEST_F(AtspiElementsTest, WalksTheApplicationsElementsWithTheirFrames) {
  A11yWindow window({"entry"});
  ASSERT_TRUE(window.saw("ready"));
  const auto save = parse_box(window.line_after("save "));
  ASSERT_TRUE(save);
  auto elements = reader();
  ASSERT_NE(elements, nullptr);
  ASSERT_TRUE(elements->is_trusted());

  AxElementRef app;
  ASSERT_TRUE(eventually([&] { return (app = elements->application(window.pid(), 2s)) != nullptr; }));
  EXPECT_EQ(app->pid(), window.pid());
  const auto windows = app->windows();
  ASSERT_TRUE(windows);
  ASSERT_FALSE(windows->empty());
  const auto top = (*windows)[0]->attributes();
  ASSERT_TRUE(top);
  EXPECT_EQ(top->title, "Dictation target");

  std::optional<Box> found;
  ASSERT_TRUE(eventually([&] { return (found = find_titled(*app, "Save As\u2026")) == save; }))
      << (found ? std::to_string(found->x) + "," + std::to_string(found->y) : "not found");

  // The entry's text is its value.
  std::optional<std::string> value;
  std::deque<AxElementRef> queue(windows->begin(), windows->end());
  while (!queue.empty() && !value) {
    auto a = queue.front()->attributes();
    queue.pop_front();
    if (!a) continue;
    if (a->value == "hello world") value = a->value;
    if (a->children) queue.insert(queue.end(), a->children->begin(), a->children->end());
  }
  EXPECT_EQ(value, "hello world");

  // Unknown processes have no application.
  EXPECT_EQ(elements->application(0, 2s), nullptr);
  EXPECT_EQ(elements->application(::getpid(), 2s), nullptr);
}

TEST_F(AtspiElementsTest, TheElementUnderAPoint) {
  A11yWindow window({"entry"});
  ASSERT_TRUE(window.saw("ready"));
  const auto save = parse_box(window.line_after("save "));
  ASSERT_TRUE(save);
  auto server = make_x11_window_server(a11y_session().x->display());
  ASSERT_NE(server, nullptr);
  auto elements = reader(server);
  ASSERT_NE(elements, nullptr);
  const double cx = save->x + save->width / 2, cy = save->y + save->height / 2;

  std::optional<Box> hit;
  ASSERT_TRUE(eventually([&] {
    auto app = elements->application(window.pid(), 2s);
    auto e = app ? app->element_at(cx, cy) : nullptr;
    if (!e) return false;
    auto [position, size] = e->position_and_size();
    return (hit = box_of(position, size)) == save;
  }));
  // The system-wide element asks the window in front there.
  auto wide = elements->system_wide(2s);
  ASSERT_NE(wide, nullptr);
  auto e = wide->element_at(cx, cy);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->pid(), window.pid());
  auto [position, size] = e->position_and_size();
  EXPECT_EQ(box_of(position, size), save);
  EXPECT_EQ(wide->element_at(316, 236), nullptr) << "bare root";
  EXPECT_EQ(elements->frontmost_pid(), 0) << "no desktop names one";
}

TEST(AtspiElements, NoBusFindsNothing) {
  AtspiElementsOptions options;
  options.session_bus_address = "unix:path=/nonexistent/talvex-no-bus";
  auto elements = make_atspi_ax_elements(options);
  ASSERT_NE(elements, nullptr) << "the bus is reached on first use";
  EXPECT_FALSE(elements->is_trusted());
  EXPECT_EQ(elements->application(1, std::chrono::milliseconds(250)), nullptr);
  EXPECT_EQ(elements->system_wide(std::chrono::milliseconds(250)), nullptr);
}

}  // namespace
}  // namespace talvex::platform
