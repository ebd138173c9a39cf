// The real program under a window manager, with a private sound server whose
// microphone hears what its speakers play: dictation is turned on in
// Settings, another program's text field has the keys, the dictation chord
// (Ctrl and Super) is held while a recorded speech plays and then let go,
// and the words the engine heard are written into that field, which the
// field's program reports. While the chord is held the overlay's status
// covers only what it draws, and the overlay goes once nothing is drawn.
// Skips without a display, a private sound server (scripts/pulse-test.sh),
// the accessibility bus or the shared test files.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/atspi_focus.h"
#include "platform/child_process.h"
#include "platform/desktop_windows.h"
#include "speech/whisper_files.h"
#include "support/env_path.h"
#include "support/fake_agent_tool.h"
#include "support/files.h"

// Last: Xlib's macros would rename names above.
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "support/compositor.h"
#include "support/journey.h"
#include "support/window_manager.h"
#include "support/x11_input.h"
#include "support/x11_windows.h"

namespace talvex::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using talvex::testing::eventually;

// The words the engine's model hears in any speech (the shared test model
// hears none), and how long the page may take from the chord's release to
// what was heard written (well under a second on a quiet machine).
const std::vector<std::string> kHeard = {" spoken", " words"};
constexpr auto kEngineLimit = 60s;

// The field's program (TALVEX_A11Y_WINDOW): its entry has the keys, and it
// says each text the entry comes to hold ("text ...").
class FieldProgram {
 public:
  FieldProgram() = default;
  FieldProgram(const FieldProgram&) = delete;
  FieldProgram& operator=(const FieldProgram&) = delete;
  ~FieldProgram() { stop(); }

  std::optional<std::string> start() {
    platform::Command c(talvex::testing::env_path("TALVEX_A11Y_WINDOW"), {"entry"});
    c.stderr_mode = platform::Stdio::Null;
    c.set_env("NO_AT_BRIDGE", "0");
    auto spawned = platform::ChildProcess::spawn(c);
    if (!spawned.ok()) return spawned.error();
    child_ = std::move(spawned).value();
    stdin_ = std::make_unique<platform::PipeWriter>(child_->take_stdin());
    reader_ = std::make_unique<platform::LineReader>(child_->take_stdout());
    thread_ = std::thread([this] {
      while (auto line = reader_->next()) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(*line));
      }
    });
    return std::nullopt;
  }
  void stop() {
    if (stdin_) stdin_->close();
    if (child_) (void)child_->kill();
    if (reader_) reader_->cancel();
    if (thread_.joinable()) thread_.join();
    child_.reset();
  }
  bool said(const std::string& line) {
    std::lock_guard lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  // The entry's text as it last said it; none while it said nothing.
  std::optional<std::string> text() {
    std::lock_guard lock(mutex_);
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
      if (it->starts_with("text ")) return it->substr(5);
    }
    return std::nullopt;
  }

 private:
  std::unique_ptr<platform::ChildProcess> child_;
  std::unique_ptr<platform::PipeWriter> stdin_;
  std::unique_ptr<platform::LineReader> reader_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The screen's pixels, 0xRRGGBB each.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

Picture whole_screen(Display* x) {
  Picture out;
  out.width = DisplayWidth(x, DefaultScreen(x));
  out.height = DisplayHeight(x, DefaultScreen(x));
  XImage* image = XGetImage(x, DefaultRootWindow(x), 0, 0, out.width, out.height, AllPlanes, ZPixmap);
  if (!image) return {};
  out.pixels.reserve(static_cast<std::size_t>(out.width) * out.height);
  for (int row = 0; row < out.height; ++row) {
    for (int col = 0; col < out.width; ++col) out.pixels.push_back(XGetPixel(image, col, row) & 0xffffff);
  }
  XDestroyImage(image);
  return out;
}

bool inside(const XRectangle& r, int x, int y) { return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height; }

// Where two pictures differ outside `left_out`: the box around it and how
// many pixels.
struct Difference {
  int left = 0, top = 0, right = -1, bottom = -1;
  std::size_t pixels = 0;
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

Difference difference(const Picture& a, const Picture& b, const std::vector<XRectangle>& left_out) {
  Difference d{a.width, a.height, -1, -1, 0};
  if (a.pixels.size() != b.pixels.size()) return {0, 0, a.width - 1, a.height - 1, a.pixels.size()};
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      if (a.at(x, y) == b.at(x, y)) continue;
      if (std::any_of(left_out.begin(), left_out.end(), [&](const XRectangle& r) { return inside(r, x, y); })) continue;
      ++d.pixels;
      d.left = std::min(d.left, x), d.top = std::min(d.top, y);
      d.right = std::max(d.right, x), d.bottom = std::max(d.bottom, y);
    }
  }
  return d;
}

class DictationJourney : public talvex::testing::JourneyTest {
 protected:
  DictationJourney() : JourneyTest("talvex-dictation", 90s) {}

  void SetUp() override {
    if (auto unmet = speech::test::spoken_journey_unmet(speech_)) GTEST_SKIP() << *unmet;
    JourneyTest::SetUp();
    if (IsSkipped()) return;
    if (!fs::exists("/usr/libexec/at-spi-bus-launcher")) GTEST_SKIP() << "the accessibility bus launcher is not installed";
    if (auto failed = manager_.start(x_, root_.path() / "home")) GTEST_SKIP() << "no window manager: " << *failed;
    if (auto failed = compositor_.start(x_)) FAIL() << *failed;
    const auto models = root_.path() / "data" / "whisper-models";
    fs::create_directories(models);
    // A model that hears the same words in any speech, in the place of the default one.
    std::ofstream(models / "ggml-base.en.bin", std::ios::binary) << speech::test::hearing_model(kHeard);
    // The agent tool in place, so no note of its absence covers the page.
    (void)talvex::testing::install_fake_agent(root_.path(), {{"stdio", {{"reply", nlohmann::json::array()}}}});
  }

  void TearDown() override {
    // A chord held when a check failed would be held in the next test.
    if (x_) chord(false);
    if (x_ && HasFailure()) {
      talvex::testing::keep_screen(x_, std::string("dictation_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    field_.stop();
    (void)program_.stop();
    if (desk_) XDestroyWindow(x_, desk_);
    if (x_) XFlush(x_);
    compositor_.stop();
    manager_.stop();
    JourneyTest::TearDown();
  }

  // Speech's first 3.3 seconds as a file of its own: one short utterance.
  fs::path short_speech() { return speech::test::first_seconds_of(speech_, 3.3, root_.path() / "short.wav"); }

  // Plays a file to the sound server's speakers, which the microphone hears.
  void play(const fs::path& file) {
    platform::Command play{"paplay"};
    play.args = {"--device=speakers", file.string()};
    play.stdin_mode = play.stdout_mode = play.stderr_mode = platform::Stdio::Null;
    auto child = platform::ChildProcess::spawn(play);
    ASSERT_TRUE(child.ok()) << child.error();
    auto status = (*child)->wait_for(60s);
    ASSERT_TRUE(status.ok() && status->has_value()) << "paplay did not end";
  }

  // A plain light window over most of the screen, as another program's
  // would be: a blacked-out screen cannot pass for it.
  void lay_desk() {
    const int sw = DisplayWidth(x_, DefaultScreen(x_)), sh = DisplayHeight(x_, DefaultScreen(x_));
    desk_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, sw, sh, 0, 0, 0xd8e0e8);
    XStoreName(x_, desk_, "Desk");
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.width = sw, hints.height = sh;
    XSetWMNormalHints(x_, desk_, &hints);
    XMapWindow(x_, desk_);
    XLowerWindow(x_, desk_);
    XFlush(x_);
  }

  // A fresh start's first run over the dashboard, folded away with Escape.
  void fold_first_run() {
    std::optional<Window> b;
    ASSERT_TRUE(eventually([&] { return (b = talvex::testing::window_named(x_, "Talvex - AI Assistant", true)) && frame(*b).height > 200; }))
        << "no first run\n" << log();
    talvex::testing::click_at(x_, frame(*b).x + frame(*b).width / 2, frame(*b).y + 60);
    ASSERT_TRUE(eventually([&] { return talvex::testing::has_focus(x_, *b); })) << "the first run never had the keys";
    talvex::testing::press_key(x_, XK_Escape);
    ASSERT_TRUE(eventually([&] { return !talvex::testing::window_named(x_, "Talvex - AI Assistant", true) || frame(*b).height < 200; }))
        << "the first run stayed\n" << log();
  }

  // Dictation turned on in Settings › Voice by the keys: the address gave
  // its switch the page's focus, so Space on the dashboard presses it.
  void turn_dictation_on(Window dashboard) {
    ASSERT_TRUE(activate(dashboard)) << "the dashboard never had the keys";
    talvex::testing::press_key(x_, XK_space);
    ASSERT_TRUE(wait_logged("dictation: on")) << "the dictation switch did not turn dictation on\n" << log();
  }

  // The keys to `w`, asked of the window manager as a pager asks (again
  // while a window that was just shown holds them).
  bool activate(Window w) {
    for (int attempt = 0; attempt < 6; ++attempt) {
      talvex::testing::ask_for_keys(x_, w);
      if (eventually([&] { return talvex::testing::has_focus(x_, w); }, 5s)) return true;
    }
    return false;
  }

  // The chord, as a person holds it: Ctrl, then Super.
  void chord(bool down) {
    const KeyCode control = XKeysymToKeycode(x_, XK_Control_L), super = XKeysymToKeycode(x_, XK_Super_L);
    if (down) {
      XTestFakeKeyEvent(x_, control, True, CurrentTime);
      XTestFakeKeyEvent(x_, super, True, CurrentTime);
    } else {
      XTestFakeKeyEvent(x_, super, False, CurrentTime);
      XTestFakeKeyEvent(x_, control, False, CurrentTime);
    }
    XFlush(x_);
  }

  // The program's own windows and the field's, which move as they work
  // (eyes, caret, status words), with room for their frames.
  std::vector<XRectangle> moving() {
    std::vector<XRectangle> out;
    for (const char* name : {"Talvex island", "Talvex - AI Assistant", "Talvex", "Dictation target"}) {
      if (auto w = talvex::testing::window_named(x_, name, true)) {
        const XRectangle f = frame(*w);
        out.push_back({static_cast<short>(f.x - 12), static_cast<short>(f.y - 40), static_cast<unsigned short>(f.width + 24),
                       static_cast<unsigned short>(f.height + 52)});
      }
    }
    return out;
  }

  // The field as dictation looks for it when the chord is held: focused and
  // editable on the accessibility bus, which shows a new window a moment
  // after the window manager gave it the keys. What was seen otherwise.
  std::optional<std::string> field_unseen() {
    std::unique_ptr<platform::Focus> focus;
    std::string seen = "no accessibility bus";
    const bool found = eventually([&] {
      if (!focus) {
        platform::AtspiFocusOptions options;
        options.frontmost = platform::default_desktop_windows();
        focus = platform::make_atspi_focus(std::move(options));
      }
      const auto e = focus ? focus->focused() : std::nullopt;
      if (focus) {
        seen = e ? e->role + " of " + e->bundle_id + " (pid " + std::to_string(e->pid) + ")" : "nothing focused";
      }
      return e && e->selected_text_settable;
    });
    if (found) return std::nullopt;
    Window keys = 0;
    int revert = 0;
    XGetInputFocus(x_, &keys, &revert);
    return seen + "; the active window: " + named(talvex::testing::active_window(x_)) + ", the keys: " + named(keys);
  }

  // The name of the window or of the nearest named one around it.
  std::string named(Window w) {
    for (Window at = w; at && at != DefaultRootWindow(x_);) {
      char* name = nullptr;
      if (XFetchName(x_, at, &name) && name) {
        std::string out = name;
        XFree(name);
        return out;
      }
      Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(x_, at, &root, &parent, &children, &count)) break;
      if (children) XFree(children);
      at = parent;
    }
    return w ? "window " + std::to_string(w) : "none";
  }

  std::optional<Window> drawings() { return talvex::testing::window_named(x_, "Talvex drawings", true); }
  std::optional<Window> dashboard() { return talvex::testing::window_named(x_, "Talvex", true); }
  XRectangle frame(Window w) { return talvex::testing::frame_on_screen(x_, w); }

  fs::path speech_;
  talvex::testing::TestWindowManager manager_;
  talvex::testing::TestCompositor compositor_;
  FieldProgram field_;
  Window desk_ = 0;
};

TEST_F(DictationJourney, HeldChordWritesTheHeardWordsIntoAnotherProgramsField) {
  ASSERT_NO_FATAL_FAILURE(lay_desk());
  auto command = talvex::testing::program_command(root_.path());
  command.set_env("TALVEX_WEB_CONSOLE", "1").set_env("TALVEX_OPEN_DASHBOARD", "/settings?group=voice&focus=dictation-switch");
  ASSERT_FALSE(program_.start(std::move(command))) << log();
  ASSERT_TRUE(wait_logged("voice: ready")) << log();
  ASSERT_TRUE(wait_logged("page: settings/voice shown")) << log();
  ASSERT_NO_FATAL_FAILURE(fold_first_run());
  std::optional<Window> d;
  ASSERT_TRUE(eventually([&] { return (d = dashboard()).has_value(); })) << "no dashboard\n" << log();
  ASSERT_NO_FATAL_FAILURE(turn_dictation_on(*d));

  // The other program, its field given the keys by the window manager.
  ASSERT_FALSE(field_.start());
  ASSERT_TRUE(eventually([&] { return field_.said("ready"); }, 30s)) << "the field's program never had the keys";
  std::optional<Window> target;
  ASSERT_TRUE(eventually([&] {
    target = talvex::testing::window_named(x_, "Dictation target", true);
    return target && talvex::testing::active_window(x_) == *target;
  })) << "the field's window is not the active one";
  if (auto unseen = field_unseen()) FAIL() << "the accessibility bus never showed the field focused: " << *unseen;
  EXPECT_FALSE(drawings()) << "the overlay shows with nothing drawn";
  Picture before = whole_screen(x_);
  ASSERT_TRUE(eventually([&] {
    Picture now = whole_screen(x_);
    const bool same = difference(before, now, moving()).pixels == 0;
    before = std::move(now);
    return same;
  })) << "the desktop never held still";

  ASSERT_FALSE(logged("voice: listening")) << "listening before the chord\n" << log();
  chord(true);
  ASSERT_TRUE(wait_logged("voice: listening")) << "the held chord started no dictation\n" << log();
  // While it is held: the overlay says so, and covers nothing else.
  ASSERT_TRUE(eventually([&] { return drawings().has_value(); })) << "no overlay status while dictating";
  Difference shown;
  EXPECT_TRUE(eventually([&] {
    shown = difference(before, whole_screen(x_), moving());
    return shown.pixels > 0;
  })) << "the overlay drew nothing";
  const int sw = before.width, sh = before.height;
  EXPECT_LT(shown.width() * shown.height(), sw * sh / 10)
      << "the overlay changed the desktop from " << shown.left << "," << shown.top << " to " << shown.right << ","
      << shown.bottom;
  ASSERT_NO_FATAL_FAILURE(play(short_speech()));
  chord(false);
  ASSERT_TRUE(wait_logged("voice: listening ended")) << log();

  // The heard words, cleaned up, in the other program's field at its caret.
  ASSERT_TRUE(eventually([&] { return logged("dictation: ") && std::regex_search(log(), std::regex(R"(dictation: \d+ chars, decision)")); },
                         kEngineLimit))
      << "nothing was dictated\n" << log();
  std::smatch m;
  const std::string all = log();
  ASSERT_TRUE(std::regex_search(all, m, std::regex(R"(dictation: (\d+) chars, decision (\S+))"))) << all;
  const std::size_t chars = std::stoul(m[1]);
  ASSERT_GT(chars, 0u) << "the engine heard no words in the speech\n" << all;
  EXPECT_EQ(m[2].str(), "InsertAtCaret") << all;
  std::optional<std::string> written;
  EXPECT_TRUE(eventually([&] { return (written = field_.text()).has_value(); }, 30s)) << "the field never changed";
  if (written) {
    EXPECT_TRUE(written->starts_with("hello ") && written->ends_with("world")) << "the field holds: " << *written;
    // The model's words, the first capitalised by the clean-up.
    EXPECT_NE(written->find("poken words"), std::string::npos) << "the field holds: " << *written;
    const auto scalars = [](const std::string& s) {
      return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xc0) != 0x80; }));
    };
    EXPECT_EQ(scalars(*written), scalars("hello world") + chars) << "the field holds: " << *written;
  }
  // Nothing drawn any longer: the overlay goes, and the desktop is as it was.
  EXPECT_TRUE(eventually([&] { return !drawings(); }, 30s)) << "the overlay stayed after dictation ended\n" << log();
  EXPECT_TRUE(eventually([&] { return difference(before, whole_screen(x_), moving()).pixels == 0; }, 10s))
      << "the desktop was not as before once the overlay went";
}

}  // namespace
}  // namespace talvex::app
