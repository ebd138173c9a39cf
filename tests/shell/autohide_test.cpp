#include "shell/autohide.h"

#include <gtest/gtest.h>

#include "common/log.h"
#include "shell/bar_state.h"
#include "shell/tray_state.h"
#include "shell_test_support.h"

namespace talvex::shell {
namespace {

using Lines = std::vector<std::string>;
using std::chrono::milliseconds;

constexpr const char* kOutside = "[window] autohide: click outside bar window\n";
constexpr const char* kHiding = "[window] autohide: hiding 'main'\n";
constexpr const char* kFallback = "[window] autohide: fallback native hide (webview did not complete hide)\n";

struct Case {
  const char* name;
  bool bar_visible = true;
  platform::ScreenPoint press{100, 100};  // the bar spans x 376..1136, y 885..986
  bool resign_active = false;
  bool popover = false;
  long shown_ms_ago = 10'000;
  bool page_hides = false;
  // Called at each sleep of the attempt with the wait's length.
  std::function<void(test::ShellApp&, milliseconds)> during = {};
  Lines lines = {};
  bool hide_sent = false;
  bool hidden = false;
};

void pin(test::ShellApp& shell) {
  auto tray = shell.app().try_state<TrayState>();
  if (!tray) {
    shell.app().manage(std::make_shared<TrayState>());
    tray = shell.app().try_state<TrayState>();
  }
  (*tray->flags.lock())->pinned = true;
}

void run(const Case& c) {
  SCOPED_TRACE(c.name);
  test::ShellApp shell({test::window("main", c.bar_visible)});
  shell.on_main([&] {
    (void)shell.windows().set_size("main", {760, 101});
    (void)shell.windows().set_position("main", {376, -4});
    install_autohide_monitors(shell.app());
  });
  if (c.page_hides) {
    shell.app().events().listen("bar:hide", [&](const runtime::Event&) { (void)shell.windows().hide("main"); });
  }
  bar_ui_flags().popover_expanded = c.popover;
  bar_ui_flags().last_show_ms = shell.clock().wall_millis() - c.shown_ms_ago;
  shell.sleeper().on_sleep([&](milliseconds ms) {
    if (c.during) c.during(shell, ms);
    shell.clock().advance(ms);
  });
  log::Capture capture;
  shell.on_main([&] {
    if (c.resign_active) {
      shell.notifications().post(platform::Notification::ResignActive);
    } else {
      shell.input().set_pointer(c.press);
      shell.input().inject({platform::InputEventType::LeftMouseDown});
    }
  });
  shell.join_threads();
  EXPECT_EQ(capture.diagnostics(), c.lines);
  bool sent = false;
  for (const auto& e : shell.events()) sent = sent || e == "bar:hide null";
  EXPECT_EQ(sent, c.hide_sent);
  EXPECT_EQ(!shell.record().visible, c.hidden || !c.bar_visible);
}

TEST(Autohide, Attempts) {
  const Case cases[] = {
      {.name = "press inside the bar", .press = {376, 986}},
      {.name = "press elsewhere, bar hidden", .bar_visible = false},
      {.name = "400 ms after a show",
       .shown_ms_ago = 400,
       .lines = {kOutside, "[window] autohide: within show-grace; skipping\n"}},
      {.name = "600 ms after a show, page ignores bar:hide",
       .shown_ms_ago = 600,
       .lines = {kOutside, kHiding, kFallback},
       .hide_sent = true,
       .hidden = true},
      {.name = "page handles bar:hide", .page_hides = true, .lines = {kOutside, kHiding}, .hide_sent = true,
       .hidden = true},
      {.name = "a show 100 ms after the press",
       .during =
           [](test::ShellApp& shell, milliseconds ms) {
             if (ms.count() == 220) bar_ui_flags().last_show_ms = shell.clock().wall_millis() + 100;
           },
       .lines = {kOutside, "[window] autohide: within show-grace after delay; skipping\n"}},
      {.name = "pinned within 220 ms",
       .during = [](test::ShellApp& shell, milliseconds) { pin(shell); },
       .lines = {kOutside, "[window] autohide: bar became pinned; skipping hide\n"}},
      {.name = "resign active with the popover expanded",
       .resign_active = true,
       .popover = true,
       .lines = {"[window] autohide: app resigned active\n", "[window] autohide: popover expanded; skipping\n"}},
      {.name = "clicked back in during the wait",
       .during =
           [](test::ShellApp& shell, milliseconds ms) {
             if (ms.count() == 1200) (void)shell.windows().set_focus("main");
           },
       .lines = {kOutside, kHiding},
       .hide_sent = true},
      {.name = "a failing focus query still falls back",
       .during =
           [](test::ShellApp& shell, milliseconds ms) {
             if (ms.count() != 1200) return;
             (void)shell.windows().set_focus("main");
             shell.windows().fail(runtime::WindowCall::IsFocused, "no answer");
           },
       .lines = {kOutside, kHiding, kFallback},
       .hide_sent = true,
       .hidden = true},
      {.name = "popover expanded after the delay",
       .during = [](test::ShellApp&, milliseconds) { bar_ui_flags().popover_expanded = true; },
       .lines = {kOutside, "[window] autohide: popover expanded after delay; skipping hide\n"}},
  };
  for (const auto& c : cases) run(c);
}

TEST(Autohide, PinnedBarIsLeftAlone) {
  test::ShellApp shell({test::window("main", true)});
  pin(shell);
  log::Capture capture;
  shell.on_main([&] { autohide_on_resign_active(shell.app()); });
  EXPECT_EQ(capture.diagnostics(),
            (Lines{"[window] autohide: app resigned active\n", "[window] autohide: pinned; skipping\n"}));
  // A poisoned tray state reads as not pinned.
  auto tray = shell.app().try_state<TrayState>();
  try {
    auto guard = tray->flags.lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(read_managed_state_flag(shell.app()));
}

TEST(Autohide, NoThreadDropsTheAttempt) {
  test::ShellApp shell({test::window("main", true)});
  shell.refuse_threads();
  log::Capture capture;
  shell.on_main([&] { autohide_check(shell.app()); });
  EXPECT_TRUE(capture.contains("bar autohide: no thread for the delayed hide, attempt dropped: no threads left"));
  EXPECT_TRUE(shell.events().empty());
}

}  // namespace
}  // namespace talvex::shell
