#pragma once
// Other applications' accessibility elements over the accessibility bus
// (AT-SPI over D-Bus): an application is the desktop's child whose bus
// name belongs to the pid, its top-level children are its windows, an
// element's name, description and text are its three texts, and its screen
// extents less the primary monitor's origin its frame.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/ax_elements.h"

namespace talvex::platform {

class DesktopWindows;
class WindowServer;

struct AtspiElementsOptions {
  // The session bus that names the accessibility bus; empty: the user's
  // (never one started for the purpose).
  std::string session_bus_address;
  // The front-to-back windows the system-wide hit test asks first; null:
  // the hit test finds nothing.
  std::shared_ptr<WindowServer> windows;
  // Names the frontmost application; null: none is known.
  std::shared_ptr<DesktopWindows> desktop;
  // The primary monitor's top-left corner in root pixels; null: (0, 0).
  std::function<std::pair<int, int>()> origin;
};

// Null when there is no session bus to ask; the bus is reached on first use.
std::shared_ptr<AxElements> make_atspi_ax_elements(AtspiElementsOptions options = {});

// The X11 and bus sources of this desktop when a display and a session bus
// are there, else one that finds nothing.
std::shared_ptr<AxElements> default_ax_elements(std::shared_ptr<WindowServer> windows);

}  // namespace talvex::platform
