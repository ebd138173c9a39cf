#include "shell/activation.h"

#include "common/log.h"
#include "runtime/window_control.h"
#include "shell/bar_show.h"
#include "shell/bar_window.h"
#include "shell/shell_platform.h"

namespace talvex::shell {
namespace {

constexpr const char* kActivationTarget = "talvex_lib::macos_activation";

}  // namespace

void set_activation_accessory(runtime::App& app) {
  auto& activation = *shell_platform(app).activation;
  if (auto s = activation.set_policy(platform::ActivationPolicy::Accessory); !s.ok()) {
    log::warn(kActivationTarget, "macos_activation: set Accessory failed: {}", s.error());
    return;
  }
  (void)activation.set_dock_visible(false);
  stabilize_bar_after_activation_policy_change(app);
}

void set_activation_regular(runtime::App& app) {
  auto& activation = *shell_platform(app).activation;
  if (auto s = activation.set_policy(platform::ActivationPolicy::Regular); !s.ok()) {
    log::warn(kActivationTarget, "macos_activation: set Regular failed: {}", s.error());
    return;
  }
  (void)activation.set_dock_visible(true);
}

void set_dock_visibility(runtime::App& app, bool visible) {
  auto& activation = *shell_platform(app).activation;
  (void)activation.set_policy(platform::ActivationPolicy::Accessory);
  if (auto s = activation.set_dock_visible(visible); !s.ok()) {
    log::warn(kActivationTarget, "macos_activation: set_dock_visibility({}) failed: {}", visible, s.error());
  }
  // Without a Dock the program's icon is its entry in the taskbar, and the
  // bar is the window it always has.
  if (const auto bar = window::bar_window(app)) {
    if (auto s = runtime::window_control(app).set_property(*bar, "skipTaskbar", !visible); !s.ok()) {
      log::warn(kActivationTarget, "taskbar: set skipTaskbar({}) failed: {}", !visible, s.error());
    }
  }
}

}  // namespace talvex::shell
