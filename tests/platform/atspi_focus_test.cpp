// The accessibility-bus focus reader against a GTK window of our own, on a
// private Xvfb in a private D-Bus session whose accessibility bus starts on
// demand. Skips where Xvfb, the bus daemon or the bus launcher is missing.

#include "platform/atspi_focus.h"

#include <chrono>
#include <memory>
#include <vector>

#include <atspi/atspi-constants.h>
#include <gtest/gtest.h>

#include "platform/desktop_windows.h"
#include "support/a11y_session.h"

namespace talvex::platform {
namespace {

using namespace std::chrono_literals;

using testing::a11y_session;
using testing::A11yWindow;
using testing::eventually;

class AtspiFocusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!a11y_session().skip.empty()) GTEST_SKIP() << a11y_session().skip;
  }
  std::unique_ptr<Focus> reader(std::shared_ptr<DesktopWindows> frontmost = nullptr) {
    AtspiFocusOptions options;
    options.session_bus_address = a11y_session().address;
    options.frontmost = std::move(frontmost);
    options.call_timeout_ms = 2000;  // a loaded machine answers slowly
    std::unique_ptr<Focus> focus;
    eventually([&] { return (focus = make_atspi_focus(options)) != nullptr; });
    return focus;
  }
  // The focused element once it has `role`.
  static std::optional<FocusedElement> wait_role(Focus& focus, const std::string& role) {
    std::optional<FocusedElement> e;
    eventually([&] { return (e = focus.focused()) && e->role == role; });
    return e;
  }
};

TEST_F(AtspiFocusTest, ReadsTheFocusedWidgetOfTheActiveWindow) {
  struct Case {
    const char* widget;
    const char* role;
    bool settable;
  };
  for (const Case& c : {Case{"entry", "AXTextField", true}, Case{"password", "AXSecureTextField", true},
                        Case{"button", "AXButton", false}}) {
    SCOPED_TRACE(c.widget);
    A11yWindow window({c.widget});
    ASSERT_TRUE(window.saw("ready"));
    auto focus = reader();
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(focus->trusted());
    EXPECT_FALSE(focus->screen_reader_on());
    const auto e = wait_role(*focus, c.role);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->selected_text_settable, c.settable);
    EXPECT_EQ(e->value_settable, c.settable);
    EXPECT_EQ(e->pid, window.pid());
    EXPECT_EQ(e->bundle_id, "talvex_a11y_window");
    EXPECT_NE(e->element_hash, 0u);
    EXPECT_EQ(focus->focused()->element_hash, e->element_hash) << "the same element hashes the same";
  }
}

TEST_F(AtspiFocusTest, WritesAtTheCaretAndOverTheSelection) {
  struct Case {
    std::vector<std::string> args;
    const char* words;
    const char* after;
  };
  for (const Case& c : {Case{{"entry"}, "big ", "hello big world"}, Case{{"entry", "select"}, "there", "hello there"},
                        Case{{"entry"}, "größer ", "hello größer world"}}) {
    SCOPED_TRACE(c.after);
    A11yWindow window(c.args);
    ASSERT_TRUE(window.saw("ready"));
    auto focus = reader();
    ASSERT_NE(focus, nullptr);
    ASSERT_TRUE(wait_role(*focus, "AXTextField"));
    EXPECT_EQ(focus->value(), "hello world");
    EXPECT_EQ(focus->character_count(), 11u);
    const Status set = focus->set_selected_text(c.words);
    ASSERT_TRUE(set.ok()) << set.error();
    EXPECT_TRUE(window.saw(std::string("text ") + c.after));
    EXPECT_EQ(focus->value(), c.after);
  }
}

TEST_F(AtspiFocusTest, TheDesktopsFrontmostNamesTheApplication) {
  A11yWindow window({"entry"});
  ASSERT_TRUE(window.saw("ready"));
  auto frontmost = std::make_shared<SimulatedDesktopWindows>();
  frontmost->set_frontmost("A11y-window|||" + std::to_string(window.pid()) + "|||Dictation target");
  auto focus = reader(frontmost);
  ASSERT_NE(focus, nullptr);
  const auto e = wait_role(*focus, "AXTextField");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->bundle_id, "A11y-window");
  EXPECT_EQ(e->pid, window.pid());
}

TEST(AtspiFocus, NoBusGivesNoReader) {
  AtspiFocusOptions options;
  options.session_bus_address = "unix:path=/nonexistent/talvex-no-bus";
  EXPECT_EQ(make_atspi_focus(options), nullptr);
}

// The roles no GTK entry shows: a web document is a field dictation pastes
// into, a multi-line text an area.
TEST(AtspiFocus, RolesTheWindowDoesNotShow) {
  EXPECT_EQ(atspi_role_name(ATSPI_ROLE_DOCUMENT_WEB, false), "AXWebArea");
  EXPECT_EQ(atspi_role_name(ATSPI_ROLE_TEXT, true), "AXTextArea");
  EXPECT_EQ(atspi_role_name(ATSPI_ROLE_FRAME, false), "AXUnknown");
}

}  // namespace
}  // namespace talvex::platform
