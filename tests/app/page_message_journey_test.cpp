// The real program on an X display, its pages served by a loopback
// development server whose bar page posts what a hostile page script could:
// messages nested far past any reader's limit (in an unknown command, in
// greet, in island_update), a lone surrogate, and raw messages that take the
// ids a plain counter would give. The program answers what it can, keeps
// running and then answers the page's own call. Skips without a display
// (.ci/run gives it a virtual one).

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/x11_test_display.h"

namespace talvex::app {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPage = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body><script>
(async () => {
  if (location.pathname !== '/desktop-bar') return;
  const api = window.__TALVEX__;
  const raw = window.webkit.messageHandlers.talvex;
  const report = {};
  const nestedObjects = (n) => '{"a":'.repeat(n) + '1' + '}'.repeat(n);
  raw.postMessage('{"id":"x1","cmd":"no_such_command","args":{"a":' + nestedObjects(100000) + '}}');
  raw.postMessage('{"id":"x2","cmd":"greet","args":{"name":' + '['.repeat(1000000) + ']'.repeat(1000000) + '}}');
  raw.postMessage('{"id":"x3","cmd":"island_update","args":{"state":' + '['.repeat(100000) + ']'.repeat(100000) + '}}');
  for (let id = 1; id <= 10; id += 1) raw.postMessage(JSON.stringify({ id, cmd: 'greet', args: { name: 'Mallory' } }));
  try { report.greet = await api.invoke('greet', { name: 'Ada' }); } catch (e) { report.greet = 'failed: ' + e; }
  try { await api.invoke('greet', { name: 'lone \ud800' }); report.surrogate = 'resolved'; } catch (e) { report.surrogate = e; }
  await fetch('/report', { method: 'POST', body: JSON.stringify(report) });
})();
</script></body></html>)html";

TEST(PageMessageJourney, HostileMessagesAreAnsweredAndTheProgramRunsOn) {
  auto display = talvex::testing::open_test_display(/*need_xtest=*/false);
  if (!display.x) GTEST_SKIP() << display.skip;
  XCloseDisplay(display.x);

  std::mutex mutex;
  std::condition_variable posted;
  std::optional<std::string> report;
  httplib::Server server;
  server.Post("/report", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      report = req.body;
    }
    posted.notify_all();
    res.set_content("ok", "text/plain");
  });
  server.Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content(kPage, "text/html"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();

  talvex::testing::TempDir root;
  talvex::testing::ProgramRun program;
  auto command = talvex::testing::program_command(root.path() / "data");
  command.set_env("TALVEX_DEV_URL", "http://127.0.0.1:" + std::to_string(port));
  const auto failed = program.start(command);
  ASSERT_FALSE(failed) << *failed;
  {
    std::unique_lock lock(mutex);
    posted.wait_for(lock, 180s, [&] { return report.has_value(); });
  }
  const auto ended = program.stop();
  server.stop();
  serving.join();

  ASSERT_TRUE(report.has_value()) << "the page never reported\n" << program.log();
  const auto got = nlohmann::json::parse(*report);
  EXPECT_EQ(got["greet"], "Hello, Ada! You've been greeted from C++!") << program.log();
  EXPECT_TRUE(got["surrogate"].get<std::string>().starts_with("a page message is not readable JSON:")) << got.dump();
  EXPECT_EQ(program.count("a page message is not readable JSON: recursion limit exceeded"), 3u) << program.log();
  ASSERT_TRUE(ended.has_value()) << program.log();
  EXPECT_TRUE(ended->success()) << platform::describe_exit(*ended);
}

}  // namespace
}  // namespace talvex::app
