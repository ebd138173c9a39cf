#pragma once
// SIGINT and SIGTERM become an exit request through the orderly exit path,
// so children are stopped before the process ends. The main loop sees the
// signals itself, so a busy worker pool cannot keep the program running.

namespace talvex::runtime {

class App;

// Call once on the main thread, before the loop runs.
void exit_on_termination_signals(App& app);

}  // namespace talvex::runtime
