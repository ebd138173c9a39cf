// A small program on the real runtime that puts itself into one awkward
// state, says "ready", and then must still exit 0 on SIGTERM.
//   exit_probe parked-blocking | busy-workers | throwing-sync | stubborn-service

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "runtime/app.h"
#include "runtime/signals.h"

using namespace talvex;
using namespace talvex::runtime;

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Never returns: stands for a device read or a lock that never comes.
[[noreturn]] void hang() {
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string scenario = argc > 1 ? argv[1] : "";
  Builder builder;
  builder.tasks_options(Tasks::Options{2, 1, std::chrono::milliseconds(500)})
      .services_stop_deadline(std::chrono::milliseconds(500));
  Context context;
  context.identifier = "com.example.exit-probe";
  context.data_root = std::filesystem::temp_directory_path() / "talvex-exit-probe";
  auto built = builder.build(std::move(context));
  if (!built.ok()) return 101;
  App& app = **built;
  exit_on_termination_signals(app);

  const int code = app.run([&](App& a, RunEvent& event) {
    if (event.kind != RunEventKind::Ready) return;
    if (scenario == "parked-blocking") {
      // The one blocking thread hangs; a command waits on a second job
      // queued behind it.
      a.tasks().post_blocking(hang);
      a.tasks().spawn([&a] {
        say("ready");
        try {
          Tasks::block_on(a.tasks().spawn_blocking([] { return 0; }));
        } catch (const std::exception& e) {
          say(std::string("command woke: ") + e.what());
        }
      });
    } else if (scenario == "busy-workers") {
      for (int i = 0; i < 2; ++i) a.tasks().spawn(hang);
      say("ready");
    } else if (scenario == "throwing-sync") {
      a.tasks().spawn([&a] {
        const auto s = a.run_on_main_thread_sync([] { throw std::runtime_error("window gone"); });
        say("sync answered: " + (s.ok() ? std::string("ok") : s.error()));
        say("ready");
      });
    } else if (scenario == "stubborn-service") {
      (void)a.services().start("stubborn", [](ServiceContext&) { hang(); });
      say("ready");
    } else {
      say("unknown scenario");
      a.exit(2);
    }
  });
  // Threads left behind may still use the application: it is never freed.
  keep_until_exit(std::move(built).value());
  say("exited " + std::to_string(code));
  return code;
}
