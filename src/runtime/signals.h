#pragma once
// SIGINT and SIGTERM become an exit request through the orderly exit path,
// so children are stopped before the process ends.

namespace talvex::runtime {

class App;

// Call once, before other threads that should not see the signals start.
void exit_on_termination_signals(App& app);

}  // namespace talvex::runtime
