#include "shell/active_app_reporter.h"

#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/log.h"
#include "runtime/test_support.h"
#include "shell/privacy_mode.h"
#include "shell_test_support.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace talvex::shell {
namespace {

namespace fs = std::filesystem;
using platform::FrontmostApplication;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A stand-in for the script runner: it appends its arguments (one a line,
// then "--") to "calls", prints "answer" and exits with "status"; with a
// file "hang" it never ends.
class FakeOsascript {
 public:
  FakeOsascript() {
    program_ = dir_.path() / "osascript";
    write_text(program_, "#!/bin/sh\n"
                         "d=\"$(dirname \"$0\")\"\n"
                         "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/calls\"; done\n"
                         "echo -- >> \"$d/calls\"\n"
                         "if [ -e \"$d/hang\" ]; then exec sleep 600; fi\n"
                         "cat \"$d/answer\"\n"
                         "exit \"$(cat \"$d/status\")\"\n");
    ::chmod(program_.c_str(), 0755);
    answer("", 0);
  }
  const fs::path& program() const { return program_; }
  void answer(const std::string& output, int status) {
    write_text(dir_.path() / "answer", output);
    write_text(dir_.path() / "status", std::to_string(status));
  }
  void hang() { write_text(dir_.path() / "hang", ""); }
  // The calls since the last take, each as its arguments joined by "|".
  std::vector<std::string> take_calls() {
    auto calls = this->calls();
    fs::remove(dir_.path() / "calls");
    return calls;
  }
  // The calls so far, left in place: a call still being written (no "--"
  // yet) is not one of them.
  std::vector<std::string> calls() const {
    std::vector<std::string> calls;
    std::istringstream in(read_text(dir_.path() / "calls"));
    std::string line, call;
    while (std::getline(in, line)) {
      if (line == "--") {
        calls.push_back(call);
        call.clear();
      } else {
        call += call.empty() ? line : "|" + line;
      }
    }
    return calls;
  }

 private:
  testing::TempDir dir_{"talvex-osascript"};
  fs::path program_;
};

// The reporter with recording hooks.
struct Fixture {
  test::ShellApp shell;
  FakeOsascript osascript;
  std::shared_ptr<platform::SimulatedDesktopWindows> desktop = std::make_shared<platform::SimulatedDesktopWindows>();
  std::atomic<bool> privacy{false};
  std::mutex mutex;
  std::vector<ActiveAppReport> contexts;
  std::vector<ActiveAppReport> switches;
  runtime::test::EventRecorder events{shell.app().events()};

  ActiveAppReporterLinks links(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    ActiveAppReporterLinks l;
    l.desktop = desktop;
    l.osascript = osascript.program();
    l.script_limit = limit;
    l.privacy_on = [this] { return privacy.load(); };
    l.write_context = [this](runtime::App&, const ActiveAppReport& r) {
      std::lock_guard lock(mutex);
      contexts.push_back(r);
    };
    l.record_switch = [this](runtime::App&, const ActiveAppReport& r) {
      std::lock_guard lock(mutex);
      switches.push_back(r);
    };
    return l;
  }
  std::vector<std::string> take_reports() {
    std::vector<std::string> out;
    for (const auto& e : events.named("bar:active-app")) out.push_back(e.payload);
    events.clear();
    return out;
  }
};

const char* kSafariScript = "-e|tell application \"Safari\" to return URL of current tab of first window";
const char* kChromeScript = "-e|tell application \"Google Chrome\" to return URL of active tab of first window";

TEST(ActiveAppReporter, SequenceOfSwitches) {
  struct Step {
    const char* what;
    std::optional<FrontmostApplication> front;
    std::string output;
    int status;
    bool privacy;
    std::vector<std::string> calls;  // of the script runner
    std::optional<std::string> report;
    bool recorded;  // handed to the app-switch recording
  };
  const auto app = [](const char* name, const char* id) { return FrontmostApplication{1, name, id}; };
  const std::vector<Step> steps{
      {"Safari", app("Safari", "com.apple.Safari"), "https://a.example/page\n", 0, false, {kSafariScript},
       R"({"name":"Safari","bundle_id":"com.apple.Safari","url":"https://a.example/page"})", true},
      {"Safari to Chrome", app("Google Chrome", "com.google.Chrome"), "  https://b.example/x \n", 0, false,
       {kChromeScript}, R"({"name":"Google Chrome","bundle_id":"com.google.Chrome","url":"https://b.example/x"})",
       true},
      {"same tab: the script still runs", app("Google Chrome", "com.google.Chrome"), "https://b.example/x", 0, false,
       {kChromeScript}, std::nullopt, false},
      {"same tab, new address", app("Google Chrome", "com.google.Chrome"), "https://b.example/y\n", 0, false,
       {kChromeScript}, R"({"name":"Google Chrome","bundle_id":"com.google.Chrome","url":"https://b.example/y"})",
       true},
      {"no window", app("Google Chrome", "com.google.Chrome"), "missing value\n", 0, false, {kChromeScript},
       R"({"name":"Google Chrome","bundle_id":"com.google.Chrome","url":null})", true},
      {"failed script: still no address", app("Google Chrome", "com.google.Chrome"), "https://c.example/", 1, false,
       {kChromeScript}, std::nullopt, false},
      {"not a browser", app("Notes", "com.example.notes"), "", 0, false, {},
       R"({"name":"Notes","bundle_id":"com.example.notes","url":null})", true},
      {"same name, other id", app("Notes", "org.other.notes"), "", 0, false, {}, std::nullopt, false},
      {"our own app", app("Talvex", "com.quentar.talvex.helper"), "", 0, false, {},
       R"({"name":"Talvex","bundle_id":"com.quentar.talvex.helper","url":null})", false},
      {"privacy on", app("Terminal", "org.example.terminal"), "", 0, true, {}, std::nullopt, false},
      {"privacy off again", app("Terminal", "org.example.terminal"), "", 0, false, {},
       R"({"name":"Terminal","bundle_id":"org.example.terminal","url":null})", true},
      {"nothing in front", std::nullopt, "", 0, false, {}, std::nullopt, false},
      {"nameless, no address", app("", ""), "", 0, false, {}, R"({"name":"","bundle_id":"","url":null})", true},
  };

  Fixture f;
  ActiveAppReporter reporter(f.shell.app(), f.links());
  std::size_t contexts = 0, switches = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    f.desktop->set_frontmost_application(step.front);
    f.osascript.answer(step.output, step.status);
    f.privacy = step.privacy;
    const int queries = f.desktop->frontmost_application_queries();

    EXPECT_EQ(reporter.cycle(), step.report.has_value());
    EXPECT_EQ(f.osascript.take_calls(), step.calls);
    EXPECT_EQ(f.take_reports(), step.report ? std::vector<std::string>{*step.report} : std::vector<std::string>{});
    EXPECT_EQ(f.desktop->frontmost_application_queries(), queries + (step.privacy ? 0 : 1));
    std::lock_guard lock(f.mutex);
    if (step.report) {
      ASSERT_EQ(f.contexts.size(), contexts + 1);
      EXPECT_EQ(f.contexts.back().name, step.front->name);
      EXPECT_EQ(f.contexts.back().bundle_id, step.front->bundle_id);
    }
    EXPECT_EQ(f.switches.size(), switches + (step.recorded ? 1 : 0));
    if (step.recorded) {
      EXPECT_EQ(f.switches.back(), f.contexts.back());
    }
    contexts = f.contexts.size();
    switches = f.switches.size();
  }
}

TEST(ActiveAppReporter, HangingScriptIsCutOffAndTheNextCycleGoesOn) {
  Fixture f;
  f.osascript.hang();
  ActiveAppReporter reporter(f.shell.app(), f.links(std::chrono::milliseconds(200)));
  f.desktop->set_frontmost_application(FrontmostApplication{1, "Arc", "company.thebrowser.Browser"});
  EXPECT_TRUE(reporter.cycle());
  EXPECT_EQ(f.take_reports(),
            std::vector<std::string>{R"({"name":"Arc","bundle_id":"company.thebrowser.Browser","url":null})"});
  f.desktop->set_frontmost_application(FrontmostApplication{1, "Files", "org.example.files"});
  EXPECT_TRUE(reporter.cycle());
  EXPECT_EQ(f.take_reports().size(), 1u);
}

TEST(ActiveAppReporter, NoScriptRunnerGivesNoAddress) {
  Fixture f;
  auto links = f.links();
  links.osascript = f.shell.app().paths().app_data_dir()->parent_path() / "no-such-osascript";
  ActiveAppReporter reporter(f.shell.app(), std::move(links));
  f.desktop->set_frontmost_application(FrontmostApplication{1, "Safari", "com.apple.Safari"});
  EXPECT_TRUE(reporter.cycle());
  EXPECT_EQ(f.take_reports(), std::vector<std::string>{R"({"name":"Safari","bundle_id":"com.apple.Safari","url":null})"});
}

TEST(ActiveAppReporter, BrowserScriptsAndAddresses) {
  EXPECT_EQ(browser_url_script("com.brave.Browser"),
            "tell application \"Brave Browser\" to return URL of active tab of first window");
  EXPECT_EQ(browser_url_script("com.microsoft.edgemac"),
            "tell application \"Microsoft Edge\" to return URL of active tab of first window");
  EXPECT_EQ(browser_url_script("company.thebrowser.Browser"),
            "tell application \"Arc\" to return URL of active tab of first window");
  EXPECT_EQ(browser_url_script("com.apple.safari"), std::nullopt);  // compared exactly
  EXPECT_EQ(browser_url_script(""), std::nullopt);

  struct Case {
    std::string output;
    std::optional<std::string> address;
  };
  for (const auto& c : std::vector<Case>{{"\t https://x.example/ \r\n", "https://x.example/"},
                                         {"", std::nullopt},
                                         {" \n", std::nullopt},
                                         {"missing value", std::nullopt},
                                         {"missing value later", "missing value later"},
                                         {"https://x.example/\xff", "https://x.example/\xef\xbf\xbd"}}) {
    EXPECT_EQ(script_address(c.output), c.address) << c.output;
  }
}

TEST(ActiveAppReporter, RunsAsAServiceAndAStartFailureIsLogged) {
  Fixture f;
  std::mutex m;
  std::condition_variable cv;
  bool reported = false;
  const auto id = f.shell.app().events().listen("bar:active-app", [&](const runtime::Event&) {
    std::lock_guard lock(m);
    reported = true;
    cv.notify_all();
  });
  f.desktop->set_frontmost_application(FrontmostApplication{1, "Notes", "com.example.notes"});
  start_active_app_reporter(f.shell.app(), f.links());
  {
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return reported; }));
  }
  log::Capture capture;
  start_active_app_reporter(f.shell.app(), f.links());
  EXPECT_TRUE(capture.contains("active-app reporter did not start: "));
  EXPECT_TRUE(f.shell.app().services().stop("active-app-reporter", std::chrono::seconds(10)));
  f.shell.app().events().unlisten(id);
}

// A desktop that tells of changes lets the reporter rest between them: a
// change ends the rest and is reported, and a stop ends it at once (the
// rest's own limit is far beyond the stop's deadline).
TEST(ActiveAppReporter, RestsUntilTheDesktopTellsOfAChange) {
  Fixture f;
  const auto reported = [&] { return !f.events.named("bar:active-app").empty(); };
  f.desktop->set_tells_of_changes(true);
  f.desktop->set_frontmost_application(FrontmostApplication{1, "Notes", "com.example.notes"});
  start_active_app_reporter(f.shell.app(), f.links());
  ASSERT_TRUE(testing::wait_until(reported, std::chrono::seconds(30)));
  ASSERT_TRUE(testing::wait_until([&] { return f.desktop->waits() >= 1; }, std::chrono::seconds(30)));
  f.events.clear();
  f.desktop->set_frontmost_application(FrontmostApplication{2, "Files", "org.example.files"});
  ASSERT_TRUE(testing::wait_until(reported, std::chrono::seconds(30)));
  EXPECT_EQ(f.take_reports(),
            std::vector<std::string>{R"({"name":"Files","bundle_id":"org.example.files","url":null})"});
  ASSERT_TRUE(testing::wait_until([&] { return f.desktop->waits() >= 2; }, std::chrono::seconds(30)));
  EXPECT_TRUE(f.shell.app().services().stop("active-app-reporter", std::chrono::seconds(10)));
}

// What the desktop cannot tell of is polled for: a browser's address, and
// the end of privacy mode.
TEST(ActiveAppReporter, PollsWhileABrowserIsInFront) {
  Fixture f;
  f.desktop->set_tells_of_changes(true);
  f.desktop->set_frontmost_application(FrontmostApplication{1, "Safari", "com.apple.Safari"});
  start_active_app_reporter(f.shell.app(), f.links());
  std::vector<std::string> calls;
  ASSERT_TRUE(testing::wait_until([&] { return (calls = f.osascript.calls()).size() >= 2; },
                                  std::chrono::seconds(30)));
  EXPECT_EQ(calls[1], kSafariScript);
  EXPECT_TRUE(f.shell.app().services().stop("active-app-reporter", std::chrono::seconds(10)));
  EXPECT_EQ(f.desktop->waits(), 0);
}

TEST(ActiveAppReporter, PollsWhilePrivacyIsOn) {
  Fixture f;
  std::atomic<int> looks{0};
  auto links = f.links();
  links.privacy_on = [&] {
    ++looks;
    return f.privacy.load();
  };
  f.privacy = true;
  f.desktop->set_tells_of_changes(true);
  f.desktop->set_frontmost_application(FrontmostApplication{1, "Notes", "com.example.notes"});
  start_active_app_reporter(f.shell.app(), std::move(links));
  // A poll went by under privacy; its end is seen with no word from the desktop.
  ASSERT_TRUE(testing::wait_until([&] { return looks >= 2; }, std::chrono::seconds(30)));
  EXPECT_TRUE(f.events.named("bar:active-app").empty());
  f.privacy = false;
  EXPECT_TRUE(testing::wait_until([&] { return !f.events.named("bar:active-app").empty(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(f.shell.app().services().stop("active-app-reporter", std::chrono::seconds(10)));
}

}  // namespace
}  // namespace talvex::shell
