// The real program under a window manager, with privacy mode turned on and
// off from the bar as a person does: while it is on the bar says "Privacy
// on", the island's eyes stay shut and its idle line says nothing is watched,
// the dashboard's tracker line does not claim to record, and the tracker,
// though it runs, keeps no screen text of the windows worked in; once it is
// off every surface says so again and the screen text is kept again. The
// mode starts off after a restart. What the surfaces say is read off the
// screen; whether a switch took, from the pages' console lines; what the
// tracker kept, from its database. Skips without a display (scripts/test.sh
// gives it a virtual one).

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "support/fake_agent_tool.h"

// Last: Xlib's macros would rename names above.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "support/compositor.h"
#include "support/journey.h"
#include "support/screen_text.h"
#include "support/window_manager.h"
#include "support/x11_input.h"
#include "support/x11_windows.h"

namespace talvex::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using talvex::testing::eventually;
using talvex::testing::reads;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The tracker's database, read as another reader while the program writes.
class Activity {
 public:
  explicit Activity(fs::path path) : path_(std::move(path)) {}

  // Frames of screen text kept for the window of that title, at or after `since`.
  int frames(const std::string& window, std::int64_t since = 0) {
    return number("SELECT count(*) FROM frames WHERE window_name = ?1 AND captured_ms >= ?2", window, since);
  }
  int frames_since(std::int64_t since) {
    return number("SELECT count(*) FROM frames WHERE captured_ms >= ?2", std::nullopt, since);
  }
  // The live row: the window the last look saw, and when it looked.
  std::optional<std::pair<std::string, std::int64_t>> live() {
    std::optional<std::pair<std::string, std::int64_t>> out;
    with([&](sqlite3* db) {
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT window_title, captured_ms FROM activity_live WHERE id = 1", -1, &s, nullptr) !=
          SQLITE_OK) {
        return;
      }
      if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0)) {
        out.emplace(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), sqlite3_column_int64(s, 1));
      }
      sqlite3_finalize(s);
    });
    return out;
  }

 private:
  int number(const char* sql, const std::optional<std::string>& window, std::int64_t since) {
    int n = -1;
    with([&](sqlite3* db) {
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) return;
      if (window) sqlite3_bind_text(s, 1, window->c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(s, 2, since);
      if (sqlite3_step(s) == SQLITE_ROW) n = sqlite3_column_int(s, 0);
      sqlite3_finalize(s);
    });
    return n;
  }
  void with(const std::function<void(sqlite3*)>& use) {
    if (!fs::exists(path_)) return;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 2000);
      use(db);
    }
    sqlite3_close(db);
  }

  fs::path path_;
};

// The middle of the last word read in `at` that holds `word`: a word read
// from a small part of the screen can come with a stray mark at its end.
std::optional<std::pair<int, int>> word_holding(Display* x, XRectangle at, const std::string& word) {
  std::optional<std::pair<int, int>> found;
  for (const auto& w : talvex::testing::screen_words(x, at)) {
    if (reads(w.text, word)) found = std::pair{w.x + w.width / 2, w.y + w.height / 2};
  }
  return found;
}

class PrivacyJourney : public talvex::testing::JourneyTest {
 protected:
  PrivacyJourney() : JourneyTest("talvex-privacy") {}

  void SetUp() override {
    JourneyTest::SetUp();
    if (IsSkipped()) return;
    if (auto failed = manager_.start(x_, root_.path() / "home")) GTEST_SKIP() << "no window manager: " << *failed;
    if (auto failed = compositor_.start(x_)) FAIL() << *failed;
    // The agent tool in place, so no note holds the island open.
    (void)talvex::testing::install_fake_agent(root_.path(), {{"stdio", {{"reply", nlohmann::json::array()}}}});
  }

  void TearDown() override {
    if (x_ && HasFailure()) {
      talvex::testing::keep_screen(x_, std::string("privacy_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
      std::printf("The program's log:\n%s\n", log().c_str());
    }
    (void)program_.stop();
    for (Window w : windows_) XDestroyWindow(x_, w);
    if (x_) XFlush(x_);
    compositor_.stop();
    manager_.stop();
    JourneyTest::TearDown();
  }

  // The program with its island and the dashboard at Today; the first run
  // is folded away as a person does (every start shows it until it is gone
  // through), and the island has come to rest folded.
  void start() {
    auto command = talvex::testing::program_command(root_.path());
    command.set_env("TALVEX_WEB_CONSOLE", "1").set_env("TALVEX_OPEN_DASHBOARD", "/");
    const auto failed = program_.start(std::move(command));
    ASSERT_FALSE(failed) << *failed;
    std::optional<Window> i, d;
    ASSERT_TRUE(eventually([&] { return (i = island()).has_value(); })) << "the island never showed\n" << log();
    island_ = *i;
    ASSERT_TRUE(eventually([&] { return (d = dashboard()).has_value(); })) << "no dashboard\n" << log();
    dashboard_ = *d;
    ASSERT_TRUE(eventually([&] { return run_log().find("page: views/today shown") != std::string::npos; }))
        << log();
    std::optional<Window> b;
    ASSERT_TRUE(eventually([&] { return run_log().find("bar: first-run shown") != std::string::npos; }))
        << "no first run\n" << log();
    ASSERT_TRUE(eventually([&] { return (b = bar()).has_value(); })) << "no first run\n" << log();
    ASSERT_TRUE(still(*b)) << "the first run never came to rest";
    // A click hands it the keys; one that lands while it is placed is made again.
    ASSERT_TRUE(eventually([&] {
      if (talvex::testing::has_focus(x_, *b)) return true;
      talvex::testing::click_at(x_, frame(*b).x + frame(*b).width / 2, frame(*b).y + px(60));
      return eventually([&] { return talvex::testing::has_focus(x_, *b); }, 5s);
    })) << "the first run never had the keys";
    talvex::testing::press_key(x_, XK_Escape);
    ASSERT_TRUE(eventually([&] { return !bar(); })) << "the first run stayed\n" << log();
    // The pointer left where the first run was, the island's place: there
    // it would open the island.
    rest_pointer();
    // Shown again once the bar is gone, and folded: its frame before that
    // may be the one it had while hidden.
    ASSERT_TRUE(eventually([&] { return collapsed() && still(island_) && collapsed(); }))
        << "the island stayed open\n" << log();
    collapsed_ = frame(island_);
  }

  // Another program's window, the one worked in: a plain one low on the
  // screen, out of the way of the program's own, given the keys.
  void work_in(const std::string& title) {
    const int sw = DisplayWidth(x_, DefaultScreen(x_)), sh = DisplayHeight(x_, DefaultScreen(x_));
    const Window w = XCreateSimpleWindow(x_, DefaultRootWindow(x_), sw - 260, sh - 140, 220, 100, 0, 0,
                                         WhitePixel(x_, DefaultScreen(x_)));
    XStoreName(x_, w, title.c_str());
    XChangeProperty(x_, w, XInternAtom(x_, "_NET_WM_NAME", False), XInternAtom(x_, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    XSizeHints hints{};
    hints.flags = USPosition | PPosition;
    hints.x = sw - 260;
    hints.y = sh - 140;
    XSetWMNormalHints(x_, w, &hints);
    XMapWindow(x_, w);
    XFlush(x_);
    windows_.push_back(w);
    ASSERT_TRUE(eventually([&] {
      XWindowAttributes a{};
      return XGetWindowAttributes(x_, w, &a) && a.map_state == IsViewable;
    })) << title << " never showed";
    talvex::testing::ask_for_keys(x_, w);
    ASSERT_TRUE(eventually([&] { return talvex::testing::active_window(x_) == w; })) << title << " never had the keys";
  }

  // Whether the bar folds away as work goes on in the window worked in: a
  // switch made just after the bar showed does not fold it (it takes that
  // for its own showing), so the person's next click in their window does.
  bool bar_folds_away() {
    return eventually([&] {
      if (!bar() && island_shown()) return true;
      const XRectangle at = frame(windows_.back());
      talvex::testing::click_at(x_, at.x + at.width / 2, at.y + at.height / 2);
      return eventually([&] { return !bar() && island_shown(); }, 5s);
    });
  }

  // Waits until the tracker has looked at the window of that title twice
  // (the second look after the first was stored): what it keeps of the
  // window is kept by then.
  bool tracker_looked_twice_at(const std::string& title) {
    std::optional<std::int64_t> first;
    return eventually(
        [&] {
          const auto row = activity_.live();
          if (!row || row->first != title) return false;
          if (!first) first = row->second;
          return row->second > *first;
        },
        120s);
  }

  // Whether what is read comes to hold (`holds`) within a minute; what was
  // read last goes into `said`, and when it never held the screen is kept
  // for a person.
  bool comes_to(const std::function<std::string()>& read, const std::function<bool(const std::string&)>& holds,
                std::string& said) {
    if (eventually([&] { return holds(said = read()); }, 60s)) return true;
    talvex::testing::keep_screen(x_, "privacy_unread_" + std::to_string(++unread_));
    std::printf("unread %d: read \"%s\"\n", unread_, said.c_str());
    return false;
  }

  // Whether that part of the screen comes to say `words`.
  bool says(XRectangle at, const std::string& words, std::string& said) {
    return comes_to([&] { return talvex::testing::screen_text(x_, at); },
                    [&](const std::string& text) { return reads(text, words); }, said);
  }

  // A part of a window, in points from its corner (0: to its edge).
  XRectangle part(Window w, int left, int top, int width = 0, int height = 0) {
    return talvex::testing::window_part(x_, w, left, top, width, height, scale_);
  }

  // The bar's strip, opened from the island's header button beside its
  // close button when it is not shown; a press that lands while the island
  // still opens is made again.
  Window open_bar() {
    std::optional<Window> b;
    const bool opened = eventually([&] {
      if ((b = bar())) return true;
      if (!expand_island()) return false;
      const XRectangle at = frame(island_);
      talvex::testing::click_at(x_, at.x + at.width - px(73), at.y + px(30));
      return eventually([&] { return (b = bar()).has_value(); }, 5s);
    });
    EXPECT_TRUE(opened) << "the bar never opened\n" << log();
    if (!opened) return 0;
    EXPECT_TRUE(still(*b));
    return *b;
  }

  // Whether the last of this run's console lines starting with `line` went
  // on with "on"; none before one came.
  std::optional<bool> last_said_on(const std::string& line) {
    const std::string run = run_log();
    const auto at = run.rfind(line);
    if (at == std::string::npos) return std::nullopt;
    return run.compare(at + line.size(), 2, "on") == 0;
  }

  // A switch pressed where `find` sees it until its page writes `line` with
  // `on` after it ("bar: privacy on"): a press that lands before the page
  // is in place does nothing, and only then is it made again.
  void press_until(const std::string& line, bool on, const std::function<std::optional<std::pair<int, int>>()>& find) {
    for (int press = 0; press < 4 && last_said_on(line) != on; ++press) {
      std::optional<std::pair<int, int>> at;
      ASSERT_TRUE(eventually([&] { return (at = find()).has_value(); }, 30s)) << "no switch for \"" << line << "\"";
      const std::size_t lines = count(line);
      talvex::testing::click_at(x_, at->first, at->second);
      (void)eventually([&] { return count(line) > lines; }, 10s);
      // Away, as a person moves on: the switch's tooltip would cover what
      // is read next.
      rest_pointer();
    }
    ASSERT_EQ(last_said_on(line), on) << "the switch never turned " << (on ? "on" : "off") << " (\"" << line
                                      << "\")\n" << log();
  }

  // The privacy switch in the bar's strip, right of its ask field. Its word
  // is read while it is off: on, it is white on a pale pill, which the
  // recognition does not read; it stays where it was.
  void turn_privacy(bool on) {
    press_until("bar: privacy ", on, [&]() -> std::optional<std::pair<int, int>> {
      const Window b = open_bar();
      if (!b) return std::nullopt;
      const XRectangle at = frame(b);
      if (!privacy_switch_) {
        // Away first: the click that opened the bar leaves the pointer
        // where the bar then shows, and a switch's tooltip would cover it.
        rest_pointer();
        // In the strip's last 200 points, which hold the switches however
        // wide the bar is; short of its last 50, the menu and the rounded
        // corner, where the desktop shows through.
        const auto read = word_holding(x_, part(b, at.width / scale_ - 200, 0, 150, 56), "Privacy");
        if (read) privacy_switch_ = std::pair{read->first - at.x, read->second - at.y};
      }
      if (!privacy_switch_) return std::nullopt;
      return std::pair{at.x + privacy_switch_->first, at.y + privacy_switch_->second};
    });
  }

  // The bar's strip without its rounded lower edge, which the recognition
  // takes for a line of text; and its status between the eyes and the ask
  // field.
  XRectangle bar_strip(Window b) { return part(b, 0, 0, 0, 56); }
  XRectangle bar_status(Window b) { return part(b, 44, 0, 86, 56); }
  // The bar's status read as pale text and as plain by turns: it is a soft
  // colour, and either reading may lose a letter of it.
  std::string bar_status_text(Window b) {
    return b ? talvex::testing::screen_text(x_, bar_status(b), pale_turn_ = !pale_turn_) : std::string();
  }
  bool bar_says_privacy(std::string& said) {
    return comes_to([&] { return bar_status_text(open_bar()); },
                    [](const std::string& text) { return reads(text, "Privacy on"); }, said);
  }
  // Whether the bar's strip comes to show, its status without "Privacy on".
  bool bar_without_privacy(std::string& said) {
    return comes_to(
        [&] {
          const Window b = open_bar();
          return b ? talvex::testing::screen_text(x_, bar_strip(b)) + " | " + bar_status_text(b) : std::string();
        },
        // Drawn once its ask field shows (its last letters are often lost).
        [](const std::string& text) { return reads(text, "Ask any") && !reads(text, "Privacy on"); }, said);
  }

  // How much of the collapsed island its eyes light: open eyes are two
  // ovals, shut ones two thin lines.
  int lit(Window island) {
    const XRectangle at = frame(island);
    XImage* image = XGetImage(x_, DefaultRootWindow(x_), at.x, at.y, at.width, at.height, AllPlanes, ZPixmap);
    if (!image) return -1;
    int n = 0;
    for (int row = 0; row < at.height; ++row) {
      for (int col = 0; col < at.width; ++col) {
        const unsigned long p = XGetPixel(image, col, row);
        n += (((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff)) / 3 > 128;
      }
    }
    XDestroyImage(image);
    return n;
  }

  // Shut for a run of looks longer than a blink, or open in one look.
  bool eyes_shut() {
    int run = 0;
    return eventually([&] {
      run = collapsed() && lit(island_) < shut_below() ? run + 1 : 0;
      return run >= 40;
    });
  }
  bool eyes_open() {
    return eventually([&] { return collapsed() && lit(island_) >= shut_below(); });
  }
  int shut_below() const { return kShutBelow * scale_ * scale_; }
  bool collapsed() { return island_shown() && frame(island_).height < px(60); }
  bool expanded() { return island_shown() && frame(island_).height > collapsed_.height + px(40); }

  // A tap on the folded island's middle opens it; a tap that lands while it
  // still folds does nothing, and is made again once it is at rest.
  bool expand_island() {
    const bool opened = eventually([&] {
      if (expanded()) return true;
      if (!collapsed() || !still(island_) || !collapsed()) return false;
      talvex::testing::click_at(x_, collapsed_.x + collapsed_.width / 2, collapsed_.y + collapsed_.height / 2);
      return eventually([&] { return expanded(); }, 5s);
    });
    return opened && still(island_);
  }
  bool island_shown() {
    XWindowAttributes a{};
    return XGetWindowAttributes(x_, island_, &a) && a.map_state == IsViewable;
  }

  bool still(Window w) { return talvex::testing::comes_to_rest(x_, w); }

  // The island's header and status line, read while it is expanded (it is
  // opened again when it folded meanwhile).
  bool island_says(const std::string& words, std::string& said) {
    return comes_to(
        [&] { return expand_island() ? talvex::testing::screen_text(x_, part(island_, 0, 0, 0, 60)) : std::string(); },
        [&](const std::string& text) { return reads(text, words); }, said);
  }

  // The pointer away from the island and the bar, so the island folds.
  void rest_pointer() {
    XTestFakeMotionEvent(x_, DefaultScreen(x_), 40, DisplayHeight(x_, DefaultScreen(x_)) - 40, CurrentTime);
    XFlush(x_);
  }

  // The top of Today, right of the sections' list: its title, and the
  // tracker's switch and line beside it (or under it, in a narrow window).
  XRectangle today() { return part(dashboard_, 200, 16, 0, 184); }

  std::optional<Window> island() { return talvex::testing::window_named(x_, "Talvex island", true); }
  std::optional<Window> bar() { return talvex::testing::window_named(x_, "Talvex - AI Assistant", true); }
  std::optional<Window> dashboard() { return talvex::testing::window_named(x_, "Talvex", true); }
  XRectangle frame(Window w) { return talvex::testing::frame_on_screen(x_, w); }

  // Pixels of a point (GDK_SCALE).
  int px(int points) const { return points * scale_; }

  static constexpr int kShutBelow = 40;
  const int scale_ = [] {
    const char* text = std::getenv("GDK_SCALE");
    return text && std::atoi(text) > 0 ? std::atoi(text) : 1;
  }();
  int unread_ = 0;
  bool pale_turn_ = false;
  // Where the bar's privacy switch is, from the bar's corner.
  std::optional<std::pair<int, int>> privacy_switch_;

  talvex::testing::TestWindowManager manager_;
  talvex::testing::TestCompositor compositor_;
  Activity activity_{root_.path() / "data" / "data" / "memory.sqlite"};
  std::vector<Window> windows_;
  Window island_ = 0, dashboard_ = 0;
  XRectangle collapsed_{};
};

TEST_F(PrivacyJourney, OnEverySurfaceItSaysSoAndNoScreenTextIsKeptThenAllComesBack) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::string said;
  // The tracker turned on where Today offers it; it records.
  ASSERT_TRUE(wait_logged("activity: today loaded")) << log();
  ASSERT_NO_FATAL_FAILURE(press_until("activity: tracker ", true, [&] { return word_holding(x_, today(), "tracker"); }));
  ASSERT_TRUE(says(today(), "Recording what you do", said)) << "the tracker line: " << said;
  ASSERT_NO_FATAL_FAILURE(work_in("Alpha notes"));
  ASSERT_TRUE(eventually([&] { return activity_.frames("Alpha notes") > 0; }, 120s))
      << "the tracker kept no screen text with privacy off";
  rest_pointer();
  ASSERT_TRUE(eyes_open()) << "the island's eyes were shut before privacy (lit " << lit(island_) << ")";

  // On, from the bar.
  ASSERT_NO_FATAL_FAILURE(turn_privacy(true));
  const std::int64_t on_at = now_ms();
  EXPECT_TRUE(bar_says_privacy(said)) << "the bar's status: " << said;
  EXPECT_TRUE(says(today(), "nothing is recorded", said)) << "the tracker line: " << said;
  EXPECT_FALSE(reads(said, "Recording what you do")) << "the dashboard still says it records: " << said;
  // Work goes on in another window (the bar folds away as it goes): the
  // tracker looks at it and keeps none of its text.
  ASSERT_NO_FATAL_FAILURE(work_in("Bravo notes"));
  rest_pointer();
  ASSERT_TRUE(tracker_looked_twice_at("Bravo notes")) << "the tracker stopped looking";
  ASSERT_TRUE(bar_folds_away()) << "the island never came back";
  EXPECT_TRUE(eyes_shut()) << "the island's eyes were open with privacy on (lit " << lit(island_) << ")";
  EXPECT_TRUE(island_says("Privacy on", said)) << "the island: " << said;
  EXPECT_EQ(activity_.frames_since(on_at), 0) << "screen text was kept with privacy on";

  // Off again: every surface says so, and screen text is kept again.
  ASSERT_NO_FATAL_FAILURE(turn_privacy(false));
  const std::int64_t off_at = now_ms();
  EXPECT_TRUE(bar_without_privacy(said)) << "the bar's status: " << said;
  EXPECT_TRUE(says(today(), "Recording what you do", said)) << "the tracker line: " << said;
  ASSERT_NO_FATAL_FAILURE(work_in("Charlie notes"));
  rest_pointer();
  EXPECT_TRUE(eventually([&] { return activity_.frames_since(off_at) > 0; }, 120s))
      << "no screen text was kept once privacy was off";
  ASSERT_TRUE(bar_folds_away()) << "the island never came back";
  EXPECT_TRUE(eyes_open()) << "the island's eyes stayed shut (lit " << lit(island_) << ")";
  EXPECT_TRUE(island_says("What can I do for you", said)) << "the island: " << said;
}

// The mode starts off at every start; nothing keeps it.
TEST_F(PrivacyJourney, ItIsOffAfterARestart) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(turn_privacy(true));
  std::string said;
  ASSERT_TRUE(bar_says_privacy(said)) << "the bar's status: " << said;
  ASSERT_TRUE(program_.stop().has_value()) << log();

  ASSERT_NO_FATAL_FAILURE(start());
  rest_pointer();
  EXPECT_TRUE(eyes_open()) << "the island's eyes were shut after the restart (lit " << lit(island_) << ")";
  // Today first: the island, once open, reaches over its top at twice the
  // scale.
  EXPECT_TRUE(eventually([&] {
    said = talvex::testing::screen_text(x_, today());
    return reads(said, "Activity tracker") && !reads(said, "nothing is recorded");
  }, 60s)) << "the tracker line: " << said;
  EXPECT_TRUE(island_says("What can I do for you", said)) << "the island: " << said;
  EXPECT_TRUE(bar_without_privacy(said)) << "the bar's status: " << said;
}

}  // namespace
}  // namespace talvex::app
