#pragma once
// GTK on a private Xvfb, started once per test binary on the thread that
// runs the tests, optionally in a private session bus of its own. `skip`
// says why where Xvfb, the bus daemon or the display is missing.

#include <gtk/gtk.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "support/private_bus.h"
#include "support/xvfb.h"

namespace talvex::testing {

struct GtkDesktop {
  std::unique_ptr<Xvfb> x;
  std::unique_ptr<PrivateBus> bus;  // only with SessionBus::Private
  std::string skip;
};

enum class SessionBus { Inherited, Private };

// The first call starts the desktop (its `bus` decides); later calls return it.
inline GtkDesktop& gtk_desktop(SessionBus bus = SessionBus::Inherited) {
  static GtkDesktop d = [bus] {
    GtkDesktop out;
    out.x = std::make_unique<Xvfb>("640x480x24");
    if (out.x->display().empty()) {
      out.skip = "Xvfb is not available";
      return out;
    }
    if (bus == SessionBus::Private) {
      out.bus = std::make_unique<PrivateBus>();
      if (!out.bus->skip().empty()) {
        out.skip = out.bus->skip();
        return out;
      }
      ::setenv("DBUS_SESSION_BUS_ADDRESS", out.bus->address().c_str(), 1);
    }
    ::setenv("DISPLAY", out.x->display().c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    if (!gtk_init_check(nullptr, nullptr)) out.skip = "GTK cannot open the display";
    return out;
  }();
  return d;
}

}  // namespace talvex::testing
