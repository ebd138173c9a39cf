#pragma once
// The active-app reporter: twice a second it asks which application is in
// front and, for the known browsers, the address of the current tab (a
// script run through `osascript`). When the name or the address changes it
// hands the new report to the active-app context and to the app-switch
// recording (hooks the program binds) and sends "bar:active-app". Nothing
// is looked at while privacy mode is on. A desktop that tells of changes
// lets it rest between them (an idle program then wakes for nothing), as
// long as no script reads an address and privacy mode is off.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/desktop_windows.h"
#include "runtime/app.h"

namespace talvex::shell {

inline constexpr const char* kOwnBundleIdentifier = "com.quentar.talvex";
inline constexpr std::chrono::milliseconds kActiveAppPollPeriod{500};
// While resting the reporter still looks this often, in case a change went
// untold.
inline constexpr std::chrono::milliseconds kActiveAppRestLimit{60000};

struct ActiveAppReport {
  std::string name;
  std::string bundle_id;
  std::optional<std::string> url;
  friend bool operator==(const ActiveAppReport&, const ActiveAppReport&) = default;
};

// The script that asks a known browser for its current tab's address; none
// for any other bundle identifier.
std::optional<std::string> browser_url_script(std::string_view bundle_id);
// The address in a script's output: trimmed, none when empty or "missing value".
std::optional<std::string> script_address(std::string_view output);

struct ActiveAppReporterLinks {
  std::shared_ptr<platform::DesktopWindows> desktop;
  // The script runner; a bare name is looked up in PATH.
  std::filesystem::path osascript = "osascript";
  // A script that runs longer is killed and gives no address.
  std::chrono::milliseconds script_limit{5000};
  // Defaults to privacy_mode_flag.
  std::function<bool()> privacy_on;
  // The program's hooks: replace the active-app context, and start the
  // recording of a switch (without waiting for it). Empty: skipped.
  std::function<void(runtime::App&, const ActiveAppReport&)> write_context;
  std::function<void(runtime::App&, const ActiveAppReport&)> record_switch;
};

class ActiveAppReporter {
 public:
  ActiveAppReporter(runtime::App& app, ActiveAppReporterLinks links);
  // One poll (everything but the wait); true when a report went out.
  bool cycle();
  // Whether the next poll may wait until the desktop tells of a change.
  bool may_rest() const;

 private:
  std::optional<std::string> browser_url(const std::string& bundle_id);

  runtime::App& app_;
  ActiveAppReporterLinks links_;
  ActiveAppReport last_;
};

// Starts the reporter as the service "active-app-reporter"; a service that
// cannot start is logged and start-up goes on.
void start_active_app_reporter(runtime::App& app, ActiveAppReporterLinks links);

// What the start-up step starts the reporter with; the first installation
// wins. Without one: the desktop's own source and no hooks.
void install_active_app_reporter_links(runtime::App& app, ActiveAppReporterLinks links);
// The start-up step.
void start_active_app_reporter(runtime::App& app);

}  // namespace talvex::shell
