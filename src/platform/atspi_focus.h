#pragma once
// The focused element of the frontmost application through the
// accessibility bus (AT-SPI over D-Bus), for dictation.

#include <memory>
#include <string>

#include "platform/dictation_desktop.h"

namespace talvex::platform {

class DesktopWindows;

struct AtspiFocusOptions {
  // The session bus that names the accessibility bus; empty: the user's.
  std::string session_bus_address;
  // Gives the frontmost application's pid and name; null, or no answer:
  // the application whose window is active on the bus.
  std::shared_ptr<DesktopWindows> frontmost;
  // Given to elements of this very process (the frontmost layer names
  // windows by their class, which is not the program's identifier).
  std::string own_bundle_id;
  int call_timeout_ms = 250;
};

// Null when there is no accessibility bus to reach.
std::unique_ptr<Focus> make_atspi_focus(AtspiFocusOptions options = {});

// AT-SPI role numbers as the names dictation decides on: password text is
// "AXSecureTextField", a web document "AXWebArea".
std::string atspi_role_name(unsigned role, bool multi_line);

}  // namespace talvex::platform
