#pragma once
// GTK on a private Xvfb, started once per test binary on the thread that
// runs the tests, optionally in a private session bus of its own. `skip`
// says why where Xvfb, the bus daemon or the display is missing.

#include <gtk/gtk.h>
#include <stdlib.h>

#include <chrono>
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

// Runs GTK's loop until `window` shows on the screen both its background and
// darker marks on it (its texts), or `limit` passed. A window mapped but never
// painted shows neither.
inline bool shows_text(GtkWidget* window, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool seen = false;
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk || !gdk_window_is_viewable(gdk)) continue;
    GdkPixbuf* picture =
        gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
    if (!picture) continue;
    const guchar* pixels = gdk_pixbuf_read_pixels(picture);
    const int stride = gdk_pixbuf_get_rowstride(picture), channels = gdk_pixbuf_get_n_channels(picture);
    int light = 0, dark = 0;
    for (int y = 0; y < gdk_pixbuf_get_height(picture); ++y)
      for (int x = 0; x < gdk_pixbuf_get_width(picture); ++x) {
        const guchar* p = pixels + y * stride + x * channels;
        const int level = (p[0] + p[1] + p[2]) / 3;
        light += level > 200;
        dark += level < 100;
      }
    g_object_unref(picture);
    // The background fills most of it; the texts are a few hundred pixels.
    seen = light > 1000 && dark > 100;
  }
  g_source_remove(tick);
  return seen;
}

}  // namespace talvex::testing
