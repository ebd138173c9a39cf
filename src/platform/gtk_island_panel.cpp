// The island's panel as a GTK window on X11: undecorated, kept above, on
// every workspace, out of the taskbar and pager, taking focus only once made
// key. It is painted transparent; with a compositing manager the clear parts
// blend, without one the window's shape follows what was drawn. Either way
// the pointer only reaches the drawn part, as clicks pass through clear
// pixels of the system's own panels.

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/callback_guard.h"
#include "platform/island_panel.h"
#include "platform/opaque_region.h"

// Last: Xlib's macros clash with our names.
#include <X11/extensions/shape.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace talvex::platform {
namespace {

int whole(double v) { return std::isfinite(v) ? static_cast<int>(std::lround(v)) : 0; }

// The editing keys by name; other keys type their character, if any.
std::optional<IslandKey::Name> key_name(guint keyval) {
  using N = IslandKey::Name;
  switch (keyval) {
    case GDK_KEY_BackSpace: return N::backspace;
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete: return N::delete_forward;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left: return N::left;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right: return N::right;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up: return N::up;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down: return N::down;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home: return N::home;
    case GDK_KEY_End:
    case GDK_KEY_KP_End: return N::end;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter: return N::enter;
    case GDK_KEY_Escape: return N::escape;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab: return N::tab;
    default: return std::nullopt;
  }
}

class GtkIslandPanel final : public IslandPanel {
 public:
  explicit GtkIslandPanel(const IslandPanelSettings& settings) : settings_(settings) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, "Talvex island");
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DOCK);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_stick(window);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
    gtk_widget_add_events(window_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                       GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK |
                                       GDK_SMOOTH_SCROLL_MASK | GDK_KEY_PRESS_MASK | GDK_FOCUS_CHANGE_MASK);
    gtk_widget_set_has_tooltip(window_, TRUE);
    g_signal_connect(window_, "draw", G_CALLBACK(&GtkIslandPanel::on_draw), this);
    g_signal_connect(window_, "button-press-event", G_CALLBACK(&GtkIslandPanel::on_button), this);
    g_signal_connect(window_, "button-release-event", G_CALLBACK(&GtkIslandPanel::on_button), this);
    g_signal_connect(window_, "motion-notify-event", G_CALLBACK(&GtkIslandPanel::on_motion), this);
    g_signal_connect(window_, "enter-notify-event", G_CALLBACK(&GtkIslandPanel::on_crossing), this);
    g_signal_connect(window_, "leave-notify-event", G_CALLBACK(&GtkIslandPanel::on_crossing), this);
    g_signal_connect(window_, "scroll-event", G_CALLBACK(&GtkIslandPanel::on_scroll), this);
    g_signal_connect(window_, "query-tooltip", G_CALLBACK(&GtkIslandPanel::on_tooltip), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&gtk_true), nullptr);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(&GtkIslandPanel::on_key), this);
    g_signal_connect(window_, "key-release-event", G_CALLBACK(&GtkIslandPanel::on_key_release), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(&GtkIslandPanel::on_focus), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(&GtkIslandPanel::on_focus), this);
    g_signal_connect(window_, "realize", G_CALLBACK(&GtkIslandPanel::on_realize), this);
    g_signal_connect(window_, "unrealize", G_CALLBACK(&GtkIslandPanel::on_unrealize), this);
    im_ = gtk_im_multicontext_new();
    g_signal_connect(im_, "commit", G_CALLBACK(&GtkIslandPanel::on_commit), this);
    g_signal_connect(im_, "preedit-changed", G_CALLBACK(&GtkIslandPanel::on_preedit), this);
    set_frame(settings.content, false);
  }

  ~GtkIslandPanel() override {
    if (focus_check_) g_source_remove(focus_check_);
    drop_menu();
    g_signal_handlers_disconnect_by_data(im_, this);
    gtk_im_context_set_client_window(im_, nullptr);
    g_object_unref(im_);
    g_signal_handlers_disconnect_by_data(window_, this);
    drop_window_surface();
    gtk_widget_destroy(window_);
    if (shape_) cairo_region_destroy(shape_);
    if (picture_) cairo_surface_destroy(picture_);
  }

  void set_frame(Rect frame, bool display) override {
    frame_ = frame;
    const int width = std::max(1, whole(frame.width));
    const int height = std::max(1, whole(frame.height));
    // Our frames are points from the bottom left of the primary monitor;
    // GTK places windows from the top left of the whole screen.
    GdkRectangle base{0, 0, 0, 0};
    GdkDisplay* display_handle = gtk_widget_get_display(window_);
    GdkMonitor* primary = gdk_display_get_primary_monitor(display_handle);
    if (!primary && gdk_display_get_n_monitors(display_handle) > 0) primary = gdk_display_get_monitor(display_handle, 0);
    if (primary) gdk_monitor_get_geometry(primary, &base);
    const int x = base.x + whole(frame.x);
    const int y = base.y + base.height - whole(frame.y + frame.height);
    gtk_window_resize(GTK_WINDOW(window_), width, height);
    gtk_window_move(GTK_WINDOW(window_), x, y);
    if (display) gtk_widget_queue_draw(window_);
  }

  void order_front_regardless() override {
    gtk_widget_show(window_);
    if (GdkWindow* gdk = gtk_widget_get_window(window_)) gdk_window_raise(gdk);
  }

  void order_out() override {
    key_ = false;
    gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
    drop_menu();
    gtk_widget_hide(window_);
  }

  void make_key() override {
    key_ = true;
    gtk_window_set_accept_focus(GTK_WINDOW(window_), TRUE);
    gtk_window_present(GTK_WINDOW(window_));
  }

  void resign_key() override {
    key_ = false;
    gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
  }

  bool is_key() const override { return key_; }
  void when_key_lost(std::function<void()> lost) override { key_lost_ = std::move(lost); }

  void host(IslandHostSettings settings, std::function<void()> entered, std::function<void()> exited) override {
    host_ = settings;
    entered_ = std::move(entered);
    exited_ = std::move(exited);
  }

  void set_content(IslandContent content) override {
    content_ = std::move(content);
    gtk_widget_queue_draw(window_);
  }

  void redraw() override { gtk_widget_queue_draw(window_); }

  // A small area of a window on screen is painted at once, from the kept
  // picture straight onto the window: an eye frame then costs its drawing,
  // not a round of the frame clock (which, with no window manager, asks the
  // X server for the manager's hints every time) nor a copy through a
  // drawing frame's buffer. The pixels go in one plain image request: a
  // shared-memory upload would have the server answer every frame, waking
  // the loop once more for nothing.
  void redraw_area(Rect area) override {
    const int x = static_cast<int>(std::floor(area.x)), y = static_cast<int>(std::floor(area.y));
    const int right = static_cast<int>(std::ceil(area.x + area.width));
    const int bottom = static_cast<int>(std::ceil(area.y + area.height));
    if (right <= x || bottom <= y) return;
    if (drawing_ || !picture_current() || !window_target()) {
      gtk_widget_queue_draw_area(window_, x, y, right - x, bottom - y);
      return;
    }
    guard_callback("drawing part of the island panel", [&] {
      const GdkRectangle part{x, y, right - x, bottom - y};
      paint_picture(part);
      put_picture(part);
    });
  }

 private:
  static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    auto* self = static_cast<GtkIslandPanel*>(data);
    guard_callback("drawing the island panel", [&] { self->draw(widget, cr); });
    return TRUE;
  }

  // The kept picture is as large as the window is now.
  bool picture_current() const {
    return picture_ && picture_width_ == gtk_widget_get_allocated_width(window_) &&
           picture_height_ == gtk_widget_get_allocated_height(window_) &&
           picture_scale_ == gtk_widget_get_scale_factor(window_);
  }

  // Whether the mapped window takes the picture's pixels as they are (32
  // bits a pixel, red, green and blue in the picture's places), with a
  // graphics context made for it; the alpha byte is the window's own at
  // depth 32 and ignored at 24.
  bool window_target() {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk || !gtk_widget_get_mapped(window_) || !GDK_IS_X11_WINDOW(gdk)) return false;
    const Window xid = GDK_WINDOW_XID(gdk);
    if (gc_ && gc_xid_ == xid) return true;
    drop_window_surface();
    Display* display = GDK_WINDOW_XDISPLAY(gdk);
    const Visual* visual = gdk_x11_visual_get_xvisual(gdk_window_get_visual(gdk));
    const int depth = gdk_visual_get_depth(gdk_window_get_visual(gdk));
    if (!visual || (depth != 24 && depth != 32) || visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 ||
        visual->blue_mask != 0xff) {
      return false;
    }
    int formats = 0;
    XPixmapFormatValues* list = XListPixmapFormats(display, &formats);
    bool packed = false;
    for (int i = 0; i < formats; ++i) {
      if (list[i].depth == depth) packed = list[i].bits_per_pixel == 32;
    }
    if (list) XFree(list);
    if (!packed) return false;
    gc_ = XCreateGC(display, xid, 0, nullptr);
    gc_xid_ = xid;
    gc_display_ = display;
    gc_depth_ = depth;
    return gc_ != nullptr;
  }

  // The picture's part, in points, onto the window, with the server's
  // buffer sent at once.
  void put_picture(const GdkRectangle& part) {
    const int scale = picture_scale_;
    XImage image{};
    image.width = cairo_image_surface_get_width(picture_);
    image.height = cairo_image_surface_get_height(picture_);
    image.format = ZPixmap;
    image.data = reinterpret_cast<char*>(cairo_image_surface_get_data(picture_));
    // The picture's pixels are 32-bit words in the machine's own order.
    const std::uint32_t probe = 1;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    image.byte_order = first == 1 ? LSBFirst : MSBFirst;
    image.bitmap_unit = 32;
    image.bitmap_bit_order = image.byte_order;
    image.bitmap_pad = 32;
    image.depth = gc_depth_;
    image.bytes_per_line = cairo_image_surface_get_stride(picture_);
    image.bits_per_pixel = 32;
    image.red_mask = 0xff0000;
    image.green_mask = 0xff00;
    image.blue_mask = 0xff;
    if (!image.data || !XInitImage(&image)) return;
    const int px = std::max(0, part.x * scale), py = std::max(0, part.y * scale);
    const int pw = std::min(image.width, (part.x + part.width) * scale) - px;
    const int ph = std::min(image.height, (part.y + part.height) * scale) - py;
    if (pw <= 0 || ph <= 0) return;
    XPutImage(gc_display_, gc_xid_, gc_, &image, px, py, px, py, static_cast<unsigned>(pw), static_cast<unsigned>(ph));
    XFlush(gc_display_);
  }

  // The picture is kept between draws: only the area GTK repaints is drawn
  // again, and only its part of the shape is read back.
  void draw(GtkWidget* widget, cairo_t* cr) {
    GdkRectangle area{0, 0, 0, 0};
    if (!picture_current()) {
      const int width = gtk_widget_get_allocated_width(widget);
      const int height = gtk_widget_get_allocated_height(widget);
      const int scale = gtk_widget_get_scale_factor(widget);
      if (picture_) cairo_surface_destroy(picture_);
      picture_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale);
      cairo_surface_set_device_scale(picture_, scale, scale);
      picture_width_ = width;
      picture_height_ = height;
      picture_scale_ = scale;
      area = {0, 0, width, height};
    } else if (!gdk_cairo_get_clip_rectangle(cr, &area)) {
      return;
    }
    paint_picture(area);
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, picture_, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
  }

  // Draws the area of the picture again, and its part of the shape.
  void paint_picture(const GdkRectangle& area) {
    // What the drawing calls back may ask for more: it is queued meanwhile.
    drawing_ = true;
    struct Done {
      bool& flag;
      ~Done() { flag = false; }
    } done{drawing_};
    cairo_t* pc = cairo_create(picture_);
    cairo_rectangle(pc, area.x, area.y, area.width, area.height);
    cairo_clip(pc);
    cairo_set_operator(pc, CAIRO_OPERATOR_CLEAR);
    cairo_paint(pc);
    cairo_set_operator(pc, CAIRO_OPERATOR_OVER);
    if (content_.draw) content_.draw(pc, picture_width_, picture_height_);
    cairo_destroy(pc);
    cairo_surface_flush(picture_);
    apply_shape(shape_after(area));
  }

  // The shape with the part inside `area` read again from the picture.
  cairo_region_t* shape_after(const GdkRectangle& area) {
    const bool whole = area.x <= 0 && area.y <= 0 && area.width >= picture_width_ && area.height >= picture_height_;
    if (whole || !shape_) return gdk_cairo_region_create_from_surface(picture_);
    // An area inside the shape that stays opaque throughout (an eye's,
    // inside the island) keeps it, without building the area's region.
    const int s = picture_scale_;
    if (cairo_region_contains_rectangle(shape_, &area) == CAIRO_REGION_OVERLAP_IN &&
        opaque_throughout(picture_, {area.x * s, area.y * s, area.width * s, area.height * s})) {
      return cairo_region_reference(shape_);
    }
    cairo_region_t* inside = area_shape(area);
    // A frame that leaves the area's part as it was (an eye's, inside the
    // island) keeps the shape itself.
    cairo_region_t* before = cairo_region_copy(shape_);
    cairo_region_intersect_rectangle(before, &area);
    const bool same =
        cairo_region_equal(before, inside) || (cairo_region_is_empty(before) && cairo_region_is_empty(inside));
    cairo_region_destroy(before);
    if (same) {
      cairo_region_destroy(inside);
      return cairo_region_reference(shape_);
    }
    cairo_region_t* region = cairo_region_copy(shape_);
    cairo_region_subtract_rectangle(region, &area);
    cairo_region_union(region, inside);
    cairo_region_destroy(inside);
    return region;
  }

  // The shape of the picture inside `area`: at one pixel a point read in
  // place, else through a copy GDK reads at the picture's scale.
  cairo_region_t* area_shape(const GdkRectangle& area) {
    if (picture_scale_ == 1) return opaque_region(picture_, area);
    cairo_surface_t* part = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, area.width * picture_scale_,
                                                       area.height * picture_scale_);
    cairo_surface_set_device_scale(part, picture_scale_, picture_scale_);
    cairo_t* pc = cairo_create(part);
    cairo_set_operator(pc, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(pc, picture_, -area.x, -area.y);
    cairo_paint(pc);
    cairo_destroy(pc);
    cairo_region_t* inside = gdk_cairo_region_create_from_surface(part);
    cairo_surface_destroy(part);
    cairo_region_translate(inside, area.x, area.y);
    return inside;
  }

  // Takes `region`. Shapes only change when what was drawn covers another
  // area, so a redraw that changes nothing reshapes nothing.
  void apply_shape(cairo_region_t* region) {
    const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(window_));
    if (shape_ && composited == shaped_composited_ && cairo_region_equal(shape_, region)) {
      cairo_region_destroy(region);
      return;
    }
    if (shape_) cairo_region_destroy(shape_);
    shape_ = region;
    shaped_composited_ = composited;
    gtk_widget_input_shape_combine_region(window_, shape_);
    // GDK leaves a top-level's bounding shape alone: set on the X window.
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk) return;
    Display* display = GDK_WINDOW_XDISPLAY(gdk);
    const int scale = gdk_window_get_scale_factor(gdk);
    if (composited) {
      XShapeCombineMask(display, GDK_WINDOW_XID(gdk), ShapeBounding, 0, 0, None, ShapeSet);
      return;
    }
    std::vector<XRectangle> rects;
    for (int i = 0, n = cairo_region_num_rectangles(shape_); i < n; ++i) {
      cairo_rectangle_int_t r;
      cairo_region_get_rectangle(shape_, i, &r);
      rects.push_back({static_cast<short>(r.x * scale), static_cast<short>(r.y * scale),
                       static_cast<unsigned short>(r.width * scale), static_cast<unsigned short>(r.height * scale)});
    }
    XShapeCombineRectangles(display, GDK_WINDOW_XID(gdk), ShapeBounding, 0, 0, rects.data(),
                            static_cast<int>(rects.size()), ShapeSet, YXBanded);
  }

  void deliver(const IslandPointer& event) {
    if (content_.pointer) content_.pointer(event);
  }

  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<GtkIslandPanel*>(data);
    guard_callback("a click on the island panel", [&] {
      if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return;  // double clicks
      if (event->button == 3) {
        if (event->type == GDK_BUTTON_PRESS) self->pop_menu(event);
        return;
      }
      IslandPointer p;
      p.kind = event->type == GDK_BUTTON_PRESS ? IslandPointer::Kind::press : IslandPointer::Kind::release;
      p.x = event->x;
      p.y = event->y;
      p.button = static_cast<int>(event->button);
      self->deliver(p);
    });
    return TRUE;
  }

  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    auto* self = static_cast<GtkIslandPanel*>(data);
    guard_callback("a pointer move over the island panel", [&] {
      IslandPointer p;
      p.kind = IslandPointer::Kind::motion;
      p.x = event->x;
      p.y = event->y;
      self->deliver(p);
      self->show_cursor(self->content_.cursor ? self->content_.cursor(p.x, p.y) : IslandCursor::arrow);
    });
    return TRUE;
  }

  static gboolean on_crossing(GtkWidget*, GdkEventCrossing* event, gpointer data) {
    auto* self = static_cast<GtkIslandPanel*>(data);
    guard_callback("the pointer crossing the island panel", [&] {
      // Crossings into and out of our own child windows (the menu's, the
      // tooltip's) are not the pointer leaving the island.
      if (event->detail == GDK_NOTIFY_INFERIOR) return;
      if (event->type == GDK_ENTER_NOTIFY) {
        if (self->inside_) return;
        self->inside_ = true;
        if (self->entered_) self->entered_();
      } else {
        if (!self->inside_) return;
        self->inside_ = false;
        IslandPointer p;
        p.kind = IslandPointer::Kind::leave;
        p.x = event->x;
        p.y = event->y;
        self->deliver(p);
        if (self->exited_) self->exited_();
      }
    });
    return FALSE;
  }

  static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    auto* self = static_cast<GtkIslandPanel*>(data);
    guard_callback("a scroll over the island panel", [&] {
      IslandPointer p;
      p.kind = IslandPointer::Kind::scroll;
      p.x = event->x;
      p.y = event->y;
      p.shift = (event->state & GDK_SHIFT_MASK) != 0;
      switch (event->direction) {
        case GDK_SCROLL_UP: p.dy = -1; break;
        case GDK_SCROLL_DOWN: p.dy = 1; break;
        case GDK_SCROLL_LEFT: p.dx = -1; break;
        case GDK_SCROLL_RIGHT: p.dx = 1; break;
        case GDK_SCROLL_SMOOTH: p.dx = event->delta_x, p.dy = event->delta_y; break;
      }
      self->deliver(p);
    });
    return TRUE;
  }

  static gboolean on_tooltip(GtkWidget*, gint x, gint y, gboolean, GtkTooltip* tooltip, gpointer data) {
    auto* self = static_cast<GtkIslandPanel*>(data);
    return guard_callback("the island panel's tooltip", FALSE, [&]() -> gboolean {
      if (!self->content_.tooltip) return FALSE;
      const auto text = self->content_.tooltip(x, y);
      if (!text || text->empty()) return FALSE;
      gtk_tooltip_set_text(tooltip, text->c_str());
      return TRUE;
    });
  }

  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<GtkIslandPanel*>(data);
    return guard_callback("a key on the island panel", FALSE, [&]() -> gboolean {
      if (!self->key_) return FALSE;
      const bool ctrl = (event->state & GDK_CONTROL_MASK) != 0;
      const bool alt = (event->state & GDK_MOD1_MASK) != 0;
      // Chords go to the views; typing goes through the input method first.
      if (!ctrl && !alt && gtk_im_context_filter_keypress(self->im_, event)) return TRUE;
      if (!self->content_.key) return FALSE;
      IslandKey key;
      key.shift = (event->state & GDK_SHIFT_MASK) != 0;
      key.ctrl = ctrl;
      key.alt = alt;
      if (auto name = key_name(event->keyval)) {
        key.name = *name;
      } else {
        const gunichar c = gdk_keyval_to_unicode(event->keyval);
        if (c == 0 || g_unichar_iscntrl(c)) return FALSE;
        char utf8[8] = {};
        g_unichar_to_utf8(c, utf8);
        key.text = utf8;
      }
      const bool used = self->content_.key(key);
      self->place_input_method();
      return used ? TRUE : FALSE;
    });
  }

  static gboolean on_key_release(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<GtkIslandPanel*>(data);
    return guard_callback("a key on the island panel", FALSE, [&]() -> gboolean {
      return self->key_ && gtk_im_context_filter_keypress(self->im_, event) ? TRUE : FALSE;
    });
  }

  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
    auto* self = static_cast<GtkIslandPanel*>(data);
    if (event->in) {
      gtk_im_context_focus_in(self->im_);
      self->place_input_method();
    } else {
      gtk_im_context_focus_out(self->im_);
      // Looked at once the events of this turn are in: the pointer's own
      // crossings (with focus following it) come as a focus-out followed by
      // the focus coming back.
      if (self->key_ && !self->focus_check_) self->focus_check_ = g_idle_add(&GtkIslandPanel::check_focus, self);
    }
    return FALSE;
  }

  // What the X server says: made key, the panel set the focus on itself.
  bool holds_keys() const {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return gtk_window_has_toplevel_focus(GTK_WINDOW(window_));
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(GDK_WINDOW_XDISPLAY(gdk), &focus, &revert);
    return focus == GDK_WINDOW_XID(gdk);
  }

  // Another window took the keys: the panel is key no more.
  static gboolean check_focus(gpointer data) {
    auto* self = static_cast<GtkIslandPanel*>(data);
    self->focus_check_ = 0;
    if (!self->key_ || self->holds_keys()) return G_SOURCE_REMOVE;
    self->key_ = false;
    gtk_window_set_accept_focus(GTK_WINDOW(self->window_), FALSE);
    if (self->key_lost_) guard_callback("the island panel losing the keys", [&] { self->key_lost_(); });
    return G_SOURCE_REMOVE;
  }

  // Before the X window goes: its graphics context goes first.
  static void on_unrealize(GtkWidget*, gpointer data) { static_cast<GtkIslandPanel*>(data)->drop_window_surface(); }

  void drop_window_surface() {
    if (gc_) XFreeGC(gc_display_, gc_);
    gc_ = nullptr;
    gc_xid_ = 0;
  }

  static void on_realize(GtkWidget* widget, gpointer data) {
    auto* self = static_cast<GtkIslandPanel*>(data);
    gtk_im_context_set_client_window(self->im_, gtk_widget_get_window(widget));
  }

  static void on_commit(GtkIMContext*, const gchar* text, gpointer data) {
    auto* self = static_cast<GtkIslandPanel*>(data);
    guard_callback("the input method's text", [&] {
      if (self->content_.commit && text) self->content_.commit(text);
      self->place_input_method();
    });
  }

  static void on_preedit(GtkIMContext* im, gpointer data) {
    auto* self = static_cast<GtkIslandPanel*>(data);
    guard_callback("the input method's composition", [&] {
      gchar* text = nullptr;
      gint cursor = 0;
      gtk_im_context_get_preedit_string(im, &text, nullptr, &cursor);
      const std::string composed = text ? text : "";
      g_free(text);
      // The input method counts characters; the views count bytes.
      const gchar* end = g_utf8_offset_to_pointer(composed.c_str(), std::max(0, cursor));
      if (self->content_.preedit) self->content_.preedit(composed, static_cast<std::size_t>(end - composed.c_str()));
    });
  }

  // Puts the input method's window by the caret.
  void place_input_method() {
    if (!content_.caret) return;
    const auto caret = content_.caret();
    if (!caret) return;
    GdkRectangle r{whole(caret->x), whole(caret->y), std::max(1, whole(caret->width)), std::max(1, whole(caret->height))};
    gtk_im_context_set_cursor_location(im_, &r);
  }

  void show_cursor(IslandCursor cursor) {
    if (cursor == cursor_) return;
    cursor_ = cursor;
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk) return;
    const char* name = cursor == IslandCursor::hand ? "pointer" : cursor == IslandCursor::text ? "text" : "default";
    GdkCursor* c = gdk_cursor_new_from_name(gdk_window_get_display(gdk), name);
    gdk_window_set_cursor(gdk, c);
    if (c) g_object_unref(c);
  }

  void pop_menu(GdkEventButton* event) {
    if (!content_.menu) return;
    std::vector<IslandMenuEntry> entries = content_.menu(event->x, event->y);
    if (entries.empty()) return;
    drop_menu();
    menu_entries_ = std::move(entries);
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    for (std::size_t i = 0; i < menu_entries_.size(); ++i) {
      GtkWidget* item = gtk_menu_item_new_with_label(menu_entries_[i].title.c_str());
      g_object_set_data(G_OBJECT(item), "talvex-entry", GSIZE_TO_POINTER(i));
      g_signal_connect(item, "activate", G_CALLBACK(&GtkIslandPanel::on_menu_item), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
      gtk_widget_show(item);
    }
    gtk_menu_attach_to_widget(GTK_MENU(menu_), window_, nullptr);
    gtk_menu_popup_at_pointer(GTK_MENU(menu_), reinterpret_cast<GdkEvent*>(event));
  }

  static void on_menu_item(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<GtkIslandPanel*>(data);
    guard_callback("an island menu item", [&] {
      const std::size_t i = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), "talvex-entry"));
      if (i >= self->menu_entries_.size()) return;
      // The action may replace the menu: it runs on a copy.
      const std::function<void()> action = self->menu_entries_[i].action;
      if (action) action();
    });
  }

  void drop_menu() {
    if (!menu_) return;
    g_signal_handlers_disconnect_by_data(menu_, this);
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu_));
    for (GList* l = items; l; l = l->next) g_signal_handlers_disconnect_by_data(l->data, this);
    g_list_free(items);
    gtk_menu_detach(GTK_MENU(menu_));
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
    menu_ = nullptr;
    menu_entries_.clear();
  }

  IslandPanelSettings settings_;
  IslandHostSettings host_;
  GtkWidget* window_ = nullptr;
  GtkWidget* menu_ = nullptr;
  GtkIMContext* im_ = nullptr;
  IslandCursor cursor_ = IslandCursor::arrow;
  std::vector<IslandMenuEntry> menu_entries_;
  std::function<void()> entered_;
  std::function<void()> key_lost_;
  guint focus_check_ = 0;
  std::function<void()> exited_;
  IslandContent content_;
  Rect frame_;
  cairo_region_t* shape_ = nullptr;
  bool shaped_composited_ = false;
  cairo_surface_t* picture_ = nullptr;
  int picture_width_ = 0;
  int picture_height_ = 0;
  int picture_scale_ = 0;
  bool inside_ = false;
  bool key_ = false;
  bool drawing_ = false;
  // For redraw_area: the window's graphics context.
  GC gc_ = nullptr;
  Window gc_xid_ = 0;
  Display* gc_display_ = nullptr;
  int gc_depth_ = 0;
};

class GtkIslandPlatform final : public IslandPlatform {
 public:
  bool supported() const override { return true; }
  std::unique_ptr<IslandPanel> create_panel(const IslandPanelSettings& settings) override {
    return std::make_unique<GtkIslandPanel>(settings);
  }
};

}  // namespace

std::shared_ptr<IslandPlatform> make_gtk_island_platform() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return std::make_shared<GtkIslandPlatform>();
}

}  // namespace talvex::platform
