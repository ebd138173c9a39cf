#pragma once
// The set-up step: run once on the main thread when the application is
// ready. It prepares the shell, opens the settings, the activity database
// and the voice memory store in the application data folder, registers the
// states that only exist after start and starts the background tasks and
// the keep-awake thread. A step that fails logs its own line and the next
// step runs; set-up always succeeds.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "activity/capture_commands.h"
#include "common/result.h"
#include "runtime/app.h"

namespace talvex::activity {
class ActivityDb;
}
namespace talvex::memory {
class AmbientCapture;
}

namespace talvex::app {

// The program's screen capture: the desktop's source, privacy mode, the wall clock.
activity::CaptureWiring program_capture_wiring();

// The environment variable naming the program's source folder when it runs
// from its source tree.
inline constexpr const char* kSourceDirVariable = "TALVEX_SOURCE_DIR";
inline constexpr const char* kBundleIdentifier = "com.quentar.talvex";

// The process-wide pieces set-up fills; tests hand in their own.
struct SetupServices {
  activity::ActivityDb* activity_db = nullptr;
  memory::AmbientCapture* ambient_capture = nullptr;
  // Node.js programs tried after the bundled one, in order.
  std::vector<std::filesystem::path> node_candidates;
  // The value of TALVEX_SOURCE_DIR; read from the environment by default.
  std::optional<std::string> source_dir;
  // HOME, for the base data folder's fallback.
  std::optional<std::string> home;
};

SetupServices default_setup_services();

Status app_setup(runtime::App& app);
Status app_setup(runtime::App& app, const SetupServices& services);

// The folder the agent, voice, voice memory and extension host steps work
// in: the application data folder, else $HOME/Library/Application
// Support/com.quentar.talvex, else none.
std::optional<std::filesystem::path> base_data_folder(const Result<std::filesystem::path>& app_data_dir,
                                                      const std::optional<std::string>& home);

// The bundled Node.js program when it exists, else the first candidate that
// exists, else the bare "node" for the search path.
std::filesystem::path choose_node_program(const std::filesystem::path& resource_dir,
                                          const std::vector<std::filesystem::path>& candidates);

// The development script next to the source folder when it exists, else the
// bundled one when it exists (each with its log line), else the development
// path when there is one, else the bundled path.
std::filesystem::path choose_extension_host_script(const std::optional<std::string>& source_dir,
                                                   const std::filesystem::path& resource_dir);

}  // namespace talvex::app
