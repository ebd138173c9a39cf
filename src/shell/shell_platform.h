#pragma once
// The platform services the shell works through, one set per application:
// the screens, the activation policy and Dock, and the native face of a
// window. Start-up installs the real ones (the GDK screens when the web-view
// backend has a display, else one simulated notched screen); tests install
// simulated ones before they call the shell. Installing also hands the
// runtime its monitors, derived from the same screens.

#include <functional>
#include <memory>
#include <string>

#include "platform/activation.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/native_window.h"
#include "platform/notifications.h"
#include "platform/screens.h"
#include "runtime/app.h"

namespace talvex::shell {

struct ShellPlatform {
  std::shared_ptr<platform::Screens> screens;
  std::shared_ptr<platform::Activation> activation;
  std::shared_ptr<platform::Input> input;
  std::shared_ptr<platform::Notifications> notifications;
  std::shared_ptr<platform::Clock> clock;
  std::shared_ptr<platform::Sleeper> sleeper;
  // The native face of a window; null when it is unavailable. The default
  // binds it to the runtime's record of the window.
  std::function<std::shared_ptr<platform::NativeWindow>(runtime::App&, const std::string& label)> native_window;
};

// Fills what `services` leaves empty with the defaults and installs it; the
// first installation wins.
void install_shell_platform(runtime::App& app, ShellPlatform services);
// The installed services (the defaults are installed on first use).
ShellPlatform& shell_platform(runtime::App& app);

// The native face of a window kept in the runtime's record: style values are
// window properties ("styleMask", "level", "collectionBehavior", ...; a level
// above 0 keeps the window above others, joining all spaces sticks it to
// every workspace) and its frame is the record's geometry seen through
// `screens`. Null when the window does not exist.
std::shared_ptr<platform::NativeWindow> bound_native_window(runtime::App& app, const std::string& label,
                                                            std::shared_ptr<platform::Screens> screens);

}  // namespace talvex::shell
