#include "shell/stealth.h"

#include <atomic>

#include "common/log.h"
#include "runtime/window_control.h"

namespace talvex::shell {
namespace {

constexpr const char* kStealthTarget = "talvex_lib::stealth_mode";

std::atomic<bool>& stealth() {
  static std::atomic<bool> value{false};
  return value;
}

}  // namespace

void set_privacy_mode(runtime::App& app, bool on) {
  privacy_mode_flag.store(on);
  (void)app.events().emit("bar:privacy-mode", nlohmann::json(on));
}

bool get_privacy_mode() { return privacy_mode_flag.load(); }

bool stealth_setting() { return stealth().load(); }
void reset_stealth_setting() { stealth() = false; }

void apply_content_protection(runtime::App& app, const std::string& window, bool enabled) {
  if (auto s = runtime::window_control(app).set_property(window, "contentProtected", enabled); !s.ok()) {
    log::warn(kStealthTarget, "stealth_mode: set_content_protected({}) failed on window {}: {}", enabled, window, s.error());
    return;
  }
  log::debug(kStealthTarget, "stealth_mode: applied content_protected={} to window {}", enabled, window);
}

void set_content_protection_stealth(runtime::App& app, bool enabled) {
  stealth() = enabled;
  for (const char* label : {"main", "talvex", "drovel", "dashboard", "connect"}) {
    if (app.has_window(label)) apply_content_protection(app, label, enabled);
  }
  log::debug(kStealthTarget, "stealth_mode: settings -> enabled={}", enabled);
}

}  // namespace talvex::shell
