#include "shell/active_app_reporter.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "common/unicode.h"
#include "platform/child_process.h"
#include "shell/privacy_mode.h"

namespace talvex::shell {
namespace {

constexpr const char* kActiveAppReporterTarget = "talvex_lib::active_app";

struct ReporterLinksState {
  ActiveAppReporterLinks links;
};

struct Browser {
  std::string_view bundle_id;
  std::string_view name;
};
constexpr std::array<Browser, 5> kBrowsers{{{"com.apple.Safari", "Safari"},
                                            {"com.google.Chrome", "Google Chrome"},
                                            {"com.brave.Browser", "Brave Browser"},
                                            {"com.microsoft.edgemac", "Microsoft Edge"},
                                            {"company.thebrowser.Browser", "Arc"}}};

}  // namespace

std::optional<std::string> browser_url_script(std::string_view bundle_id) {
  for (const auto& browser : kBrowsers) {
    if (browser.bundle_id != bundle_id) continue;
    std::string script = "tell application \"";
    script += browser.name;
    script += browser.name == "Safari" ? "\" to return URL of current tab of first window"
                                       : "\" to return URL of active tab of first window";
    return script;
  }
  return std::nullopt;
}

std::optional<std::string> script_address(std::string_view output) {
  const std::string text = unicode::to_utf8_lossy(output);
  const auto trimmed = unicode::trim(text);
  if (trimmed.empty() || trimmed == "missing value") return std::nullopt;
  return std::string(trimmed);
}

ActiveAppReporter::ActiveAppReporter(runtime::App& app, ActiveAppReporterLinks links)
    : app_(app), links_(std::move(links)) {
  if (!links_.privacy_on) links_.privacy_on = [] { return privacy_mode_flag.load(std::memory_order_relaxed); };
}

std::optional<std::string> ActiveAppReporter::browser_url(const std::string& bundle_id) {
  const auto script = browser_url_script(bundle_id);
  if (!script) return std::nullopt;
  platform::Command command(links_.osascript, {"-e", *script});
  command.stdin_mode = platform::Stdio::Null;
  auto output = platform::run_and_collect(std::move(command), {}, links_.script_limit);
  if (!output.ok() || !output->status.success()) return std::nullopt;
  return script_address(output->stdout_bytes);
}

bool ActiveAppReporter::cycle() {
  if (links_.privacy_on()) return false;
  if (!links_.desktop) return false;
  const auto front = links_.desktop->frontmost_application();
  if (!front) return false;

  ActiveAppReport report{front->name, front->bundle_id, browser_url(front->bundle_id)};
  if (report.name == last_.name && report.url == last_.url) return false;
  last_ = report;

  if (links_.write_context) links_.write_context(app_, report);
  if (!report.bundle_id.starts_with(kOwnBundleIdentifier) && links_.record_switch) {
    links_.record_switch(app_, report);
  }

  nlohmann::ordered_json payload;
  payload["name"] = report.name;
  payload["bundle_id"] = report.bundle_id;
  payload["url"] = report.url ? nlohmann::ordered_json(*report.url) : nlohmann::ordered_json();
  (void)app_.events().emit("bar:active-app", payload);
  return true;
}

bool ActiveAppReporter::may_rest() const {
  // An address changes with no word from the desktop, and the end of
  // privacy mode must be seen within a poll.
  return links_.desktop && links_.desktop->tells_of_changes() && !links_.privacy_on() &&
         !browser_url_script(last_.bundle_id);
}

void start_active_app_reporter(runtime::App& app, ActiveAppReporterLinks links) {
  std::shared_ptr<platform::DesktopWindows> desktop = links.desktop;
  auto reporter = std::make_shared<ActiveAppReporter>(app, std::move(links));
  auto started = app.services().start("active-app-reporter", [reporter, desktop](runtime::ServiceContext& service) {
    if (desktop) service.on_stop([desktop] { desktop->interrupt_waits(); });
    // A poll follows a change by the period at least, as without rest.
    while (service.wait_for(kActiveAppPollPeriod)) {
      reporter->cycle();
      if (reporter->may_rest()) desktop->wait_for_change(kActiveAppRestLimit);
    }
  });
  if (!started.ok()) log::warn(kActiveAppReporterTarget, "active-app reporter did not start: {}", started.error());
}

}  // namespace talvex::shell

namespace talvex::shell {

void install_active_app_reporter_links(runtime::App& app, ActiveAppReporterLinks links) {
  app.manage(std::make_shared<ReporterLinksState>(ReporterLinksState{std::move(links)}));
}

void start_active_app_reporter(runtime::App& app) {
  ActiveAppReporterLinks links;
  if (auto state = app.try_state<ReporterLinksState>()) links = state->links;
  if (!links.desktop) links.desktop = platform::default_desktop_windows(kOwnBundleIdentifier);
  start_active_app_reporter(app, std::move(links));
}

}  // namespace talvex::shell
