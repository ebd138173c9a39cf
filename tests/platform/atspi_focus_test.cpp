// The accessibility-bus focus reader against a GTK window of our own, on a
// private Xvfb in a private D-Bus session whose accessibility bus starts on
// demand. Skips where Xvfb, the bus daemon or the bus launcher is missing.

#include "platform/atspi_focus.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <atspi/atspi-constants.h>
#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "platform/desktop_windows.h"
#include "support/xvfb.h"

namespace talvex::platform {
namespace {

using namespace std::chrono_literals;

// Retries a look at another process's state until it holds or time runs out.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// The first line of `fd`, or empty once `limit` passed.
std::string first_line(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    char c;
    if (::read(fd, &c, 1) != 1) return {};
    if (c == '\n') return line;
    line += c;
  }
}

struct Session {
  std::unique_ptr<testing::Xvfb> x;
  std::unique_ptr<ChildProcess> bus;
  std::string address;
  std::string skip;
};

Session& session() {
  static Session s = [] {
    Session out;
    if (!std::filesystem::exists("/usr/libexec/at-spi-bus-launcher")) {
      out.skip = "the accessibility bus launcher is not installed";
      return out;
    }
    out.x = std::make_unique<testing::Xvfb>("320x240x24");
    if (out.x->display().empty()) {
      out.skip = "Xvfb is not available";
      return out;
    }
    Command c("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    c.stdin_mode = c.stderr_mode = Stdio::Null;
    c.set_env("DISPLAY", out.x->display());
    auto spawned = ChildProcess::spawn(c);
    if (!spawned.ok()) {
      out.skip = "dbus-daemon: " + spawned.error();
      return out;
    }
    out.bus = std::move(spawned).value();
    Fd stdout_fd = out.bus->take_stdout();
    out.address = first_line(stdout_fd.get(), 10s);
    if (out.address.empty()) out.skip = "the private bus gave no address";
    return out;
  }();
  return s;
}

// Our GTK window, its lines read on a thread of its own.
class Window {
 public:
  explicit Window(std::vector<std::string> args) {
    Command c(TALVEX_A11Y_WINDOW, std::move(args));
    c.stderr_mode = Stdio::Null;
    c.set_env("DISPLAY", session().x->display());
    c.set_env("DBUS_SESSION_BUS_ADDRESS", session().address);
    c.set_env("NO_AT_BRIDGE", "0");
    auto spawned = ChildProcess::spawn(c);
    if (!spawned.ok()) return;
    child_ = std::move(spawned).value();
    stdin_ = std::make_unique<PipeWriter>(child_->take_stdin());
    reader_ = std::make_unique<LineReader>(child_->take_stdout());
    thread_ = std::thread([this] {
      while (auto line = reader_->next()) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(*line));
        cv_.notify_all();
      }
    });
  }
  ~Window() {
    if (stdin_) stdin_->close();
    if (child_) (void)child_->kill();
    if (reader_) reader_->cancel();
    if (thread_.joinable()) thread_.join();
  }
  int pid() const { return child_ ? child_->pid() : -1; }
  bool saw(const std::string& line, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
  }

 private:
  std::unique_ptr<ChildProcess> child_;
  std::unique_ptr<PipeWriter> stdin_;
  std::unique_ptr<LineReader> reader_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

class AtspiFocusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!session().skip.empty()) GTEST_SKIP() << session().skip;
  }
  std::unique_ptr<Focus> reader(std::shared_ptr<DesktopWindows> frontmost = nullptr) {
    AtspiFocusOptions options;
    options.session_bus_address = session().address;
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
    Window window({c.widget});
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
    Window window(c.args);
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
  Window window({"entry"});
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
