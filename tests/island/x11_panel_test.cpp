// The island in its real GTK panel on an X display: where it sits, what the
// window tells the window manager, its shape, and XTest pointer input
// reaching the controller and the views. Needs a display (scripts/test.sh gives it
// a virtual one); skips without.

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "island/controller.h"
#include "island/talvex_island.h"
#include "island/views.h"
#include "platform/island_panel.h"
#include "platform/notifications.h"
#include "platform/screens.h"

// After the test framework: Xlib's macros clash with it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

#include "support/x11_windows.h"

namespace talvex::island {
namespace {

using namespace std::chrono_literals;

std::vector<std::string>& actions() {
  static std::vector<std::string> sent;
  return sent;
}
void record(const char* text) { actions().push_back(text ? text : "(null)"); }

class X11Panel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return;
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) return;
    x = XOpenDisplay(nullptr);
    // As the shell does: the display's screen changes become the
    // notification the island follows.
    notifications = new std::shared_ptr<platform::SimulatedNotifications>(
        std::make_shared<platform::SimulatedNotifications>());
    platform::watch_gdk_screen_changes(
        [n = *notifications] { n->post(platform::Notification::ScreenParametersChanged); });
  }

  void SetUp() override {
    if (!x) GTEST_SKIP() << "no X display";
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(x, &event, &error, &major, &minor)) GTEST_SKIP() << "no XTest";
    if (!XShapeQueryExtension(x, &event, &error)) GTEST_SKIP() << "no shape extension";
    actions().clear();
    queue = std::make_shared<platform::ManualMainQueue>();
    IslandPorts ports;
    ports.queue = queue;
    // The views' animations run on the queue's clock, which the test moves.
    ports.frame_clock = [q = queue] { return q->now(); };
    ports.platform = platform::make_gtk_island_platform();
    ASSERT_NE(ports.platform, nullptr);
    ports.screens = std::shared_ptr<platform::Screens>(platform::make_gdk_screens());
    ports.notifications = *notifications;
    ports.measure = [](const IslandViewModel& m) { return content_size(m); };
    ports.notch_override = [] { return std::string(); };
    ports.views = true;
    configure_island(ports);
    IslandController::reset_shared();
  }

  void TearDown() override {
    if (!queue) return;  // skipped
    IslandController::reset_shared();
    configure_island({});
    pump_until([] { return false; }, 0ms);
  }

  // Runs GTK and the queue until `done` holds or `limit` passes; `step`
  // moves the queue's clock on by that much each round.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s, double step = 0) {
    // A short timer keeps the blocking iteration from waiting for ever.
    const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool held = false;
    while (true) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      if (step > 0) queue->advance(step);
      queue->run_due();
      XSync(x, False);
      if ((held = done())) break;
      if (std::chrono::steady_clock::now() >= deadline) break;
      g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return held;
  }

  // The panel's X window: the top-level window named as the panel is.
  std::optional<Window> panel_window() { return talvex::testing::top_level_named(x, "Talvex island"); }

  bool viewable(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(x, w, &a) && a.map_state == IsViewable;
  }

  XRectangle frame(Window w) { return talvex::testing::frame_on_screen(x, w); }

  std::vector<Atom> atoms(Window w, const char* property) {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> out;
    if (XGetWindowProperty(x, w, XInternAtom(x, property, False), 0, 64, False, AnyPropertyType, &type, &format, &n,
                           &after, &data) == Success &&
        data) {
      if (format == 32) {
        const auto* longs = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; i < n; ++i) out.push_back(static_cast<Atom>(longs[i]));
      }
      XFree(data);
    }
    return out;
  }
  bool has(const std::vector<Atom>& list, const char* name) {
    return std::find(list.begin(), list.end(), XInternAtom(x, name, False)) != list.end();
  }

  // Whether the window's bounding shape holds the window point (px, py).
  bool shape_holds(Window w, int px, int py) {
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(x, w, ShapeBounding, &count, &ordering);
    bool inside = false;
    for (int i = 0; i < count; ++i) {
      const XRectangle& r = rects[i];
      inside = inside || (px >= r.x && py >= r.y && px < r.x + r.width && py < r.y + r.height);
    }
    if (rects) XFree(rects);
    return inside;
  }

  void pointer_to(int px, int py) {
    XTestFakeMotionEvent(x, DefaultScreen(x), px, py, CurrentTime);
    XFlush(x);
  }
  void click(unsigned button) {
    XTestFakeButtonEvent(x, button, True, CurrentTime);
    XTestFakeButtonEvent(x, button, False, CurrentTime);
    XFlush(x);
  }

  // Whether the server shows a light pixel (text) in the window's band.
  bool light_in(Window w, int x0, int y0, int width, int height) {
    XImage* image = XGetImage(x, w, x0, y0, width, height, AllPlanes, ZPixmap);
    if (!image) return false;
    bool light = false;
    for (int row = 0; row < height && !light; ++row)
      for (int col = 0; col < width && !light; ++col) {
        const unsigned long p = XGetPixel(image, col, row);
        light = ((p >> 16) & 0xff) > 160 && ((p >> 8) & 0xff) > 160 && (p & 0xff) > 160;
      }
    XDestroyImage(image);
    return light;
  }

  // Keeps what the server shows of the panel as a picture for a person.
  void keep_screenshot(const XRectangle& r, const char* name) {
    XImage* image = XGetImage(x, DefaultRootWindow(x), r.x, r.y, r.width, r.height, AllPlanes, ZPixmap);
    if (!image) return;
    cairo_surface_t* png = cairo_image_surface_create(CAIRO_FORMAT_RGB24, r.width, r.height);
    unsigned char* data = cairo_image_surface_get_data(png);
    const int stride = cairo_image_surface_get_stride(png);
    for (int row = 0; row < r.height; ++row) {
      auto* out = reinterpret_cast<std::uint32_t*>(data + row * stride);
      for (int col = 0; col < r.width; ++col) out[col] = static_cast<std::uint32_t>(XGetPixel(image, col, row));
    }
    cairo_surface_mark_dirty(png);
    const char* dir = std::getenv("TALVEX_TEST_BINARY_DIR");
    const std::string path = std::string(dir ? dir : ".") + "/" + name;
    cairo_surface_write_to_png(png, path.c_str());
    cairo_surface_destroy(png);
    XDestroyImage(image);
  }

  // Shows the panel at the top and finds the screen point at its centre.
  struct Shown {
    Window w = 0;
    Size size;
    XRectangle at{};
    int cx = 0, cy = 0;
  };
  std::optional<Shown> show_panel(IslandController& controller) {
    std::optional<Window> w;
    if (!pump_until([&] { return (w = panel_window()) && viewable(*w) && frame(*w).y == 0; })) return std::nullopt;
    Shown s;
    s.w = *w;
    s.size = controller.model().shapeSize();
    s.at = frame(*w);
    s.cx = s.at.x + static_cast<int>(s.size.width / 2);
    s.cy = static_cast<int>(s.size.height / 2);
    return s;
  }

  static inline Display* x = nullptr;
  static inline std::shared_ptr<platform::SimulatedNotifications>* notifications = nullptr;
  std::shared_ptr<platform::ManualMainQueue> queue;
};

TEST_F(X11Panel, ShowsTheIslandTopCentreAsAnUndecoratedPanelAboveEverything) {
  ASSERT_TRUE(talvex_island_supported());
  ASSERT_TRUE(talvex_island_start(&record));
  talvex_island_set_visible(true);
  auto controller = IslandController::shared();
  std::optional<Window> w;
  ASSERT_TRUE(pump_until([&] { return (w = panel_window()) && viewable(*w); })) << "the panel never showed";

  const Size size = controller->model().shapeSize();
  const int screen_width = DisplayWidth(x, DefaultScreen(x));
  const int left = static_cast<int>(std::lround(screen_width / 2.0 - size.width / 2));
  ASSERT_TRUE(pump_until([&] {
    const XRectangle r = frame(*w);
    return r.x == left && r.y == 0 && r.width == size.width && r.height == size.height;
  })) << "at " << frame(*w).x << "," << frame(*w).y << " " << frame(*w).width << "x" << frame(*w).height;

  const auto state = atoms(*w, "_NET_WM_STATE");
  EXPECT_TRUE(has(state, "_NET_WM_STATE_ABOVE"));
  EXPECT_TRUE(has(state, "_NET_WM_STATE_STICKY"));
  EXPECT_TRUE(has(state, "_NET_WM_STATE_SKIP_TASKBAR"));
  EXPECT_TRUE(has(state, "_NET_WM_STATE_SKIP_PAGER"));
  EXPECT_TRUE(has(atoms(*w, "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_DOCK"));
  XWMHints* hints = XGetWMHints(x, *w);
  ASSERT_NE(hints, nullptr);
  EXPECT_TRUE((hints->flags & InputHint) && !hints->input) << "the panel takes no focus until made key";
  XFree(hints);
  XVisualInfo argb{};
  if (XMatchVisualInfo(x, DefaultScreen(x), 32, TrueColor, &argb)) {
    XWindowAttributes a{};
    XGetWindowAttributes(x, *w, &a);
    EXPECT_EQ(a.depth, 32) << "an ARGB visual where the server has one";
  }

  // Without a compositing manager the window is cut to the outline: the
  // body is in it, the clear corner below the rounding is not.
  if (!gdk_screen_is_composited(gdk_screen_get_default())) {
    const int wide = static_cast<int>(size.width), high = static_cast<int>(size.height);
    EXPECT_TRUE(pump_until([&] { return shape_holds(*w, wide / 2, high / 2) && !shape_holds(*w, wide - 1, high - 1); }));
  }
  keep_screenshot(frame(*w), "island_panel_collapsed.png");
}

TEST_F(X11Panel, ThePointerEntersAndLeavesAndAClickExpands) {
  ASSERT_TRUE(talvex_island_start(&record));
  auto controller = IslandController::shared();
  const std::optional<Shown> shown = show_panel(*controller);
  ASSERT_TRUE(shown);
  const Window w = shown->w;
  const Size size = shown->size;
  const XRectangle at = shown->at;
  const int cx = shown->cx, cy = shown->cy;
  // Drawn and shaped before the pointer comes.
  ASSERT_TRUE(pump_until([&] { return controller->host()->builds() >= 1 && shape_holds(w, cx - at.x, cy); }));

  pointer_to(cx, cy);
  EXPECT_TRUE(pump_until([&] { return controller->pointerInside(); })) << "no enter";
  pointer_to(cx, at.height + 200);
  EXPECT_TRUE(pump_until([&] { return !controller->pointerInside(); })) << "no leave";
  EXPECT_FALSE(controller->model().expanded()) << "the dwell waits on the queue's clock";

  pointer_to(cx, cy);
  ASSERT_TRUE(pump_until([&] { return controller->pointerInside(); }));
  click(1);
  EXPECT_TRUE(pump_until([&] {
    return std::find(actions().begin(), actions().end(), R"({"type":"expanded","value":true})") != actions().end();
  })) << "the click never reached the island";
  EXPECT_TRUE(controller->model().expanded());
  EXPECT_TRUE(controller->panel()->is_key());
  // The panel grows at once to the expanded island, still at the top centre.
  const Size open = controller->model().shapeSize();
  EXPECT_GT(open.height, size.height);
  EXPECT_TRUE(pump_until([&] {
    const XRectangle r = frame(w);
    return r.y == 0 && r.width >= open.width && r.height >= open.height;
  }));
  EXPECT_TRUE(pump_until([&] {
    const auto texts = viewkit::texts(controller->host()->surface().root());
    return std::find(texts.begin(), texts.end(), "What can I do for you?") != texts.end();
  }));
  // The header's title is on screen right of its eyes.
  // It fades in as the frames go by.
  EXPECT_TRUE(pump_until([&] { return light_in(w, 60, 10, 120, 30); }, 30s, 1.0 / 60))
      << "the expanded island was never drawn";
  keep_screenshot(frame(w), "island_panel_expanded.png");

  // A click into the composer, and the panel takes the keyboard: typing
  // reaches the draft.
  std::optional<viewkit::Rect> field;
  std::function<void(const viewkit::Placed&)> seek = [&](const viewkit::Placed& p) {
    if (p.node->id == "composer.field") field = p.frame;
    for (const auto& c : p.children) seek(c);
  };
  seek(controller->host()->surface().placed());
  ASSERT_TRUE(field);
  const XRectangle open_at = frame(w);
  pointer_to(open_at.x + static_cast<int>(field->x + field->width / 2),
             open_at.y + static_cast<int>(field->y + field->height / 2));
  click(1);
  ASSERT_TRUE(pump_until([&] { return controller->model().composerFocused(); }, 30s, 1.0 / 60));
  for (KeySym sym : {XK_h, XK_i}) {
    const KeyCode code = XKeysymToKeycode(x, sym);
    ASSERT_NE(code, 0);
    XTestFakeKeyEvent(x, code, True, CurrentTime);
    XTestFakeKeyEvent(x, code, False, CurrentTime);
  }
  XFlush(x);
  EXPECT_TRUE(pump_until([&] { return controller->model().draft() == "hi"; }, 30s, 1.0 / 60))
      << "typed: " << controller->model().draft();
  // Return sends it and empties the field.
  const KeyCode enter = XKeysymToKeycode(x, XK_Return);
  ASSERT_NE(enter, 0);
  XTestFakeKeyEvent(x, enter, True, CurrentTime);
  XTestFakeKeyEvent(x, enter, False, CurrentTime);
  XFlush(x);
  EXPECT_TRUE(pump_until([&] {
    return std::find(actions().begin(), actions().end(), R"({"text":"hi","type":"submit"})") != actions().end();
  }, 30s, 1.0 / 60));
  EXPECT_EQ(controller->model().draft(), "");
}

// The frame of a laid-out node of the island, in panel points.
std::optional<viewkit::Rect> placed_frame(IslandController& controller, const std::string& id) {
  std::optional<viewkit::Rect> found;
  std::function<void(const viewkit::Placed&)> seek = [&](const viewkit::Placed& p) {
    if (p.node->id == id) found = p.frame;
    for (const auto& c : p.children) seek(c);
  };
  seek(controller.host()->surface().placed());
  return found;
}

// The gear opens the settings panel inside the real window: every row lies
// within it and a click on each reaches the island.
TEST_F(X11Panel, TheSettingsPanelFitsTheWindowAndEachRowClicks) {
  ASSERT_TRUE(talvex_island_start(&record));
  auto controller = IslandController::shared();
  const std::optional<Shown> shown = show_panel(*controller);
  ASSERT_TRUE(shown);
  const Window w = shown->w;
  controller->setExpanded(true, false);
  ASSERT_TRUE(pump_until([&] { return placed_frame(*controller, "header.settings").has_value(); }, 30s, 1.0 / 60));
  // Settled and drawn before the pointer comes.
  ASSERT_TRUE(pump_until([&] { return !controller->host()->ticking(); }, 30s, 1.0 / 60));
  auto click_on = [&](const std::string& id) {
    const auto f = placed_frame(*controller, id);
    if (!f) return false;
    const XRectangle at = frame(w);
    pointer_to(at.x + static_cast<int>(f->x + f->width / 2), at.y + static_cast<int>(f->y + f->height / 2));
    click(1);
    return true;
  };
  ASSERT_TRUE(click_on("header.settings"));
  ASSERT_TRUE(pump_until([&] { return controller->model().showSettings(); }, 30s, 1.0 / 60));
  // The animation over, the window is the island's size again.
  ASSERT_TRUE(pump_until([&] {
    const XRectangle r = frame(w);
    return !controller->host()->ticking() && r.height == controller->model().shapeSize().height;
  }, 30s, 1.0 / 60)) << "window " << frame(w).width << "x" << frame(w).height;
  const XRectangle r = frame(w);
  keep_screenshot(r, "island_panel_settings.png");
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"row.voice", R"({"type":"voice"})"},
      {"row.speak", R"({"key":"speakReplies","type":"setting","value":true})"},
      {"row.eyes", R"({"type":"eyes","value":false})"},
      {"settings.use_bar", R"({"type":"use_bar"})"},
      {"settings.all", R"({"type":"open_settings"})"},
  };
  for (const auto& row : rows) {
    // Named copies: lambdas cannot capture structured bindings everywhere.
    const std::string id = row.first;
    const std::string action = row.second;
    SCOPED_TRACE(id);
    const auto f = placed_frame(*controller, id);
    ASSERT_TRUE(f);
    EXPECT_GE(f->y, 0);
    EXPECT_LE(f->y + f->height, r.height) << "below the window's bottom edge";
    EXPECT_LE(f->x + f->width, r.width);
    // The row is drawn: its title is light on the dark panel.
    EXPECT_TRUE(light_in(w, static_cast<int>(f->x), static_cast<int>(f->y), static_cast<int>(f->width),
                         static_cast<int>(f->height)));
    ASSERT_TRUE(click_on(id));
    EXPECT_TRUE(pump_until([&] {
      return std::find(actions().begin(), actions().end(), action) != actions().end();
    }, 30s, 1.0 / 60)) << "the click never reached the row";
  }
}

// Collapsing leaves nothing of the expanded island over the window below:
// the screen under the old rectangle shows that window again.
TEST_F(X11Panel, CollapsingLeavesNoGhostOverTheWindowBelow) {
  ASSERT_TRUE(talvex_island_start(&record));
  auto controller = IslandController::shared();
  const std::optional<Shown> shown = show_panel(*controller);
  ASSERT_TRUE(shown);
  const Window w = shown->w;
  // A plain white window under the island, as another program's would be.
  const int screen_width = DisplayWidth(x, DefaultScreen(x));
  XSetWindowAttributes attributes{};
  attributes.background_pixel = WhitePixel(x, DefaultScreen(x));
  attributes.override_redirect = True;
  const Window below = XCreateWindow(x, DefaultRootWindow(x), screen_width / 2 - 300, 0, 600, 400, 0, CopyFromParent,
                                     InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
  XMapWindow(x, below);
  XLowerWindow(x, below);
  ASSERT_TRUE(pump_until([&] { return viewable(below); }));

  controller->setExpanded(true, false);
  ASSERT_TRUE(pump_until([&] {
    return !controller->host()->ticking() && frame(w).height == controller->model().shapeSize().height;
  }, 30s, 1.0 / 60));
  const XRectangle open = frame(w);
  ASSERT_GT(open.height, shown->at.height + 40);
  ASSERT_TRUE(pump_until([&] { return light_in(w, 60, 10, 120, 30); }, 30s, 1.0 / 60)) << "never drawn expanded";

  controller->setExpanded(false, false);
  ASSERT_TRUE(pump_until([&] {
    return !controller->host()->ticking() && frame(w).height == controller->model().shapeSize().height;
  }, 30s, 1.0 / 60));
  const XRectangle closed = frame(w);
  ASSERT_LT(closed.height, open.height);
  // Every pixel of the old rectangle below the collapsed island is the
  // white window's again.
  auto ghost = [&] {
    XImage* image = XGetImage(x, DefaultRootWindow(x), open.x, closed.height, open.width, open.height - closed.height,
                              AllPlanes, ZPixmap);
    if (!image) return std::string("no picture");
    std::string found;
    for (int row = 0; row < image->height && found.empty(); ++row)
      for (int col = 0; col < image->width && found.empty(); ++col) {
        if ((XGetPixel(image, col, row) & 0xffffff) != 0xffffff) {
          found = "at " + std::to_string(open.x + col) + "," + std::to_string(closed.height + row);
        }
      }
    XDestroyImage(image);
    return found;
  };
  EXPECT_TRUE(pump_until([&] { return ghost().empty(); }, 5s)) << "the island's ghost stays " << ghost();
  keep_screenshot(open, "island_panel_collapsed_over_window.png");
  XDestroyWindow(x, below);
  XSync(x, False);
}

// An area repainted (an eye frame) is drawn at once, not queued for GTK,
// and is on the server as soon as the call returns, with the picture's own
// pixels in the area and nothing else touched.
TEST_F(X11Panel, AnAreaRepaintPutsThePicturesPixelsInTheAreaAlone) {
  auto platform = platform::make_gtk_island_platform();
  ASSERT_NE(platform, nullptr);
  platform::IslandPanelSettings settings;
  settings.content = {100, 100, 40, 20};
  auto panel = platform->create_panel(settings);
  // Channel values k / 255 come out as bytes k; distinct ones show the order.
  double red = 17, green = 102, blue = 204;
  int draws = 0;
  platform::IslandContent content;
  content.draw = [&](void* context, double, double) {
    auto* cr = static_cast<cairo_t*>(context);
    cairo_set_source_rgba(cr, red / 255, green / 255, blue / 255, 1);
    cairo_paint(cr);
    ++draws;
  };
  panel->set_content(std::move(content));
  panel->order_front_regardless();
  std::optional<Window> w;
  ASSERT_TRUE(pump_until([&] {
    return draws > 0 && (w = talvex::testing::top_level_named(x, "Talvex island")) && viewable(*w);
  }));
  auto pixels = [&] {
    std::vector<unsigned long> out;
    XImage* image = XGetImage(x, *w, 0, 0, 40, 20, AllPlanes, ZPixmap);
    if (!image) return out;
    for (int row = 0; row < 20; ++row)
      for (int col = 0; col < 40; ++col) out.push_back(XGetPixel(image, col, row) & 0xffffff);
    XDestroyImage(image);
    return out;
  };
  ASSERT_TRUE(pump_until([&] { return pixels() == std::vector<unsigned long>(800, 0x1166cc); }));

  red = 250, green = 3, blue = 64;
  const int before = draws;
  panel->redraw_area({10, 4, 12, 8});
  EXPECT_EQ(draws, before + 1);
  XSync(x, False);
  const std::vector<unsigned long> shown = pixels();
  ASSERT_EQ(shown.size(), 800u);
  for (int row = 0; row < 20; ++row)
    for (int col = 0; col < 40; ++col) {
      const bool inside = col >= 10 && col < 22 && row >= 4 && row < 12;
      EXPECT_EQ(shown[row * 40 + col], inside ? 0xfa0340ul : 0x1166ccul) << "at " << col << "," << row;
    }
  panel->order_out();
}

// A secondary click pops the tree's menu; choosing an item runs it.
TEST_F(X11Panel, ASecondaryClickPopsTheIslandsMenu) {
  ASSERT_TRUE(talvex_island_start(&record));
  auto controller = IslandController::shared();
  const std::optional<Shown> shown = show_panel(*controller);
  ASSERT_TRUE(shown);
  const Window w = shown->w;
  const XRectangle at = shown->at;
  const int cx = shown->cx, cy = shown->cy;
  ASSERT_TRUE(pump_until([&] { return shape_holds(w, cx - at.x, cy); }));
  auto menus = [&] { return talvex::testing::shown_popups(x, w); };

  const std::size_t before = menus();
  pointer_to(cx, cy);
  ASSERT_TRUE(pump_until([&] { return controller->pointerInside(); }));
  click(3);
  ASSERT_TRUE(pump_until([&] { return menus() > before; })) << "no menu";
  // The second item: "Use the bar instead of the island".
  for (KeySym sym : {XK_Down, XK_Down, XK_Return}) {
    const KeyCode code = XKeysymToKeycode(x, sym);
    XTestFakeKeyEvent(x, code, True, CurrentTime);
    XTestFakeKeyEvent(x, code, False, CurrentTime);
  }
  XFlush(x);
  EXPECT_TRUE(pump_until([&] {
    return std::find(actions().begin(), actions().end(), R"({"type":"use_bar"})") != actions().end();
  })) << "the menu item did not run";
}

// GDK's word that the monitors changed becomes the screen notification the
// island re-reads its geometry on.
TEST_F(X11Panel, MonitorChangesBecomeTheScreenNotification) {
  // The observer stays with the process-wide notifications: it owns its count.
  auto seen = std::make_shared<int>(0);
  ASSERT_TRUE((*notifications)->observe(platform::Notification::ScreenParametersChanged, [seen] { ++*seen; }).ok());
  g_signal_emit_by_name(gdk_screen_get_default(), "monitors-changed");
  EXPECT_EQ(*seen, 1);
  g_signal_emit_by_name(gdk_screen_get_default(), "size-changed");
  EXPECT_EQ(*seen, 2);
}

}  // namespace
}  // namespace talvex::island
