// The GDK monitors of the web-view backend's display as screens. GDK gives
// logical rectangles with the origin at the top left; the screens flip them
// at the primary monitor's bottom edge.

#include <gdk/gdk.h>

#include <utility>

#include "common/callback_guard.h"
#include "platform/screens.h"

namespace talvex::platform {
namespace {

class GdkScreens final : public Screens {
 public:
  explicit GdkScreens(GdkDisplay* display) : display_(display) {}

  Result<std::optional<Screen>> main_screen() override {
    TALVEX_TRY_ASSIGN(auto all, screens());
    if (all.empty()) return std::optional<Screen>();
    return std::optional<Screen>(all.front());
  }

  Result<std::vector<Screen>> screens() override {
    const int count = gdk_display_get_n_monitors(display_);
    GdkMonitor* primary = gdk_display_get_primary_monitor(display_);
    if (!primary && count > 0) primary = gdk_display_get_monitor(display_, 0);
    std::vector<GdkMonitor*> order;
    if (primary) order.push_back(primary);
    for (int i = 0; i < count; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display_, i);
      if (m && m != primary) order.push_back(m);
    }
    std::vector<Screen> out;
    if (order.empty()) return out;
    GdkRectangle base;
    gdk_monitor_get_geometry(order.front(), &base);
    const double flip = base.y + base.height;
    for (GdkMonitor* m : order) {
      GdkRectangle g;
      GdkRectangle w;
      gdk_monitor_get_geometry(m, &g);
      gdk_monitor_get_workarea(m, &w);
      Screen s;
      s.frame = {static_cast<double>(g.x - base.x), flip - (g.y + g.height), static_cast<double>(g.width),
                 static_cast<double>(g.height)};
      s.visible_frame = {static_cast<double>(w.x - base.x), flip - (w.y + w.height), static_cast<double>(w.width),
                         static_cast<double>(w.height)};
      s.backing_scale = gdk_monitor_get_scale_factor(m);
      out.push_back(s);
    }
    return out;
  }

 private:
  GdkDisplay* display_;
};

void on_screen_change(GdkScreen*, gpointer data) {
  guard_callback("a screen change", [&] { (*static_cast<std::function<void()>*>(data))(); });
}

}  // namespace

bool watch_gdk_screen_changes(std::function<void()> changed) {
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen || !changed) return false;
  // Lives as long as the program: the display is never closed before exit.
  auto* hook = new std::function<void()>(std::move(changed));
  g_signal_connect(screen, "monitors-changed", G_CALLBACK(&on_screen_change), hook);
  g_signal_connect(screen, "size-changed", G_CALLBACK(&on_screen_change), hook);
  return true;
}

std::unique_ptr<Screens> make_gdk_screens() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return nullptr;
  return std::make_unique<GdkScreens>(display);
}

}  // namespace talvex::platform
