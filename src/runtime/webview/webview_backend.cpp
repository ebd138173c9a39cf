#include "runtime/webview/webview_backend.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <cairo.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "common/callback_guard.h"
#include "common/log.h"
#include "common/url.h"
#include "runtime/asset_protocol.h"
#include "runtime/webview/bridge.h"
#include "runtime/webview/languages.h"
#include "runtime/window_control.h"

// Last: Xlib's macros would rename names above.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#undef Status
#endif

namespace talvex::runtime::webview {
namespace {

constexpr const char* kWebviewBackendTarget = "talvex_lib::runtime::webview";
// Seconds between the web process's looks at its own memory.
constexpr double kMemoryCheckSeconds = 180;

bool flag(const WindowRecord& record, const std::string& name, bool fallback) {
  const auto it = record.properties.find(name);
  if (it == record.properties.end() || !it->second.is_boolean()) return fallback;
  return it->second.get<bool>();
}

int points(double value) { return static_cast<int>(std::lround(std::isfinite(value) ? value : 0.0)); }

gboolean flush_queue(gpointer data) {
  return guard_callback("flush queue", gboolean{G_SOURCE_REMOVE}, [&]() -> gboolean {
    (*static_cast<std::shared_ptr<MainQueue>*>(data))->flush();
    return G_SOURCE_REMOVE;
  });
}

void drop_queue_ref(gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); }

}  // namespace

struct View {
  WebViewBackend::Impl* owner = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* web_view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::uint64_t generation = 0;  // the committed load's number
  std::string committed_url;
  bool closing = false;  // destroyed by us, not by the user
  bool drops_reported = true;  // "dragDropEnabled"
  bool dropping = false;  // between a drop and its data
  // "clipToDrawing": without a compositor the window is cut to the pixels
  // its page draws (its clear ones would show black).
  bool clip_to_drawing = false;
  // "transparent" without "clipToDrawing": without a compositor only the
  // clear pixels in its corners are cut away (rounded corners, not black
  // ones), so a picture taken mid-change can never hide the page itself.
  bool trim_corners = false;
  // After a change of size or page its corners are looked at until then
  // (monotonic microseconds): a page can take its final look some seconds
  // after it loads, at the same size.
  gint64 trim_until = 0;
  int trim_looks = 0;  // looks since the change, which grow apart
  // The cut the window has now, not made again when a look finds the same.
  std::unique_ptr<cairo_region_t, void (*)(cairo_region_t*)> trimmed_cut{nullptr, cairo_region_destroy};
  int shaped_width = 0;
  int shaped_height = 0;
  guint reshape_source = 0;
  bool reshaping = false;  // a picture of the page is being taken
  bool reshape_again = false;  // the page changed meanwhile
};

struct WebViewBackend::Impl {
  BackendSettings settings;
  App* app = nullptr;
  std::shared_ptr<MainQueue> queue;
  std::unique_ptr<Bridge> bridge;
  std::shared_ptr<LivePages> pages = std::make_shared<LivePages>();
  std::uint64_t loads = 0;
  WebKitWebContext* web_context = nullptr;
  std::map<std::string, std::unique_ptr<View>> views;

  GMainLoop* loop = nullptr;
  const std::function<void()>* drain = nullptr;
  const std::function<bool()>* should_stop = nullptr;
  // The windows made during start-up open their pages once what start-up
  // showed (the island) is painted: the web engine's own start, its context
  // and first views, comes after it.
  bool starting = false;
  std::vector<std::string> waiting;
  guint waiting_source = 0;
  bool synced = false;
  // Pictures of pages still being taken, and timers still pending (another
  // loop may run them), when this goes find it gone.
  std::shared_ptr<int> alive = std::make_shared<int>(0);
  gulong composited_handler = 0;

  ~Impl() {
    if (waiting_source) g_source_remove(waiting_source);
    if (composited_handler) g_signal_handler_disconnect(gdk_screen_get_default(), composited_handler);
    queue->close();
    while (!views.empty()) destroy(views.begin()->first);
    if (web_context) g_object_unref(web_context);
    if (loop) g_main_loop_unref(loop);
  }

  // Wakes before run() are served by its first drain.
  void on_wake() {
    if (!drain) return;
    (*drain)();
    if ((*should_stop)() && loop) g_main_loop_quit(loop);
  }

  View* find(const std::string& label) {
    const auto it = views.find(label);
    return it == views.end() ? nullptr : it->second.get();
  }

  void evaluate(View& view, const std::string& script) {
    if (!view.web_view) return;  // no page yet: nothing listens
    webkit_web_view_evaluate_javascript(view.web_view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    // What a page draws changes only with what it is told.
    reshape_soon(view);
  }

  static bool composited(View& view) { return gdk_screen_is_composited(gtk_widget_get_screen(view.window)); }

  // Cuts a "clipToDrawing" window to what its page draws, or gives it back
  // its whole rectangle under a compositor. Until the first picture it shows
  // nothing.
  void apply_clip(View& view) {
    if (!view.clip_to_drawing) return;
    if (composited(view)) {
      gtk_widget_shape_combine_region(view.window, nullptr);
      return;
    }
    if (!view.reshaping && !view.reshape_source) {
      cairo_region_t* empty = cairo_region_create();
      gtk_widget_shape_combine_region(view.window, empty);
      cairo_region_destroy(empty);
    }
    reshape_soon(view);
  }

  void reshape_soon(View& view) {
    if (!(view.clip_to_drawing || trimming(view)) || !view.web_view || view.reshape_source) return;
    if (view.reshaping) {
      view.reshape_again = true;
      return;
    }
    // A short pause gathers a burst of changes (a trail's points) into one picture.
    view.reshape_source = g_timeout_add(30, &Impl::reshape_now, &view);
  }

  struct ReshapeJob {
    std::weak_ptr<int> alive;
    Impl* owner;
    std::string label;
  };

  static gboolean reshape_now(gpointer data) {
    auto* view = static_cast<View*>(data);
    view->reshape_source = 0;
    guard_callback("cutting a window to its drawing", [&] {
      if (!view->web_view || composited(*view)) return;
      if (!view->clip_to_drawing && !trimming(*view)) return;
      view->reshaping = true;
      view->reshape_again = false;
      webkit_web_view_get_snapshot(view->web_view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                   WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr, &Impl::reshape_ready,
                                   new ReshapeJob{view->owner->alive, view->owner, view->label});
    });
    return G_SOURCE_REMOVE;
  }

  // At a scale above 1 the page's picture comes in device pixels without
  // saying so: told its scale, the region made from it is in points, as
  // the window's shape is.
  static void in_points(cairo_surface_t* surface, GtkWidget* window) {
    const int scale = gtk_widget_get_scale_factor(window);
    if (scale <= 1 || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return;
    double x_scale = 1;
    double y_scale = 1;
    cairo_surface_get_device_scale(surface, &x_scale, &y_scale);
    if (x_scale != 1 || y_scale != 1) return;
    if (cairo_image_surface_get_width(surface) <= gtk_widget_get_allocated_width(window)) return;
    cairo_surface_set_device_scale(surface, scale, scale);
  }

  static void reshape_ready(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ReshapeJob> job(static_cast<ReshapeJob*>(data));
    GError* error = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    guard_callback("a picture of a page for its window's shape", [&] {
      if (job->alive.expired()) return;
      View* view = job->owner->find(job->label);
      if (!view || view->web_view != WEBKIT_WEB_VIEW(source)) return;
      view->reshaping = false;
      if (surface && !composited(*view)) {
        in_points(surface, view->window);
        // The pixels at least half opaque: where the page draws.
        cairo_region_t* drawn = gdk_cairo_region_create_from_surface(surface);
        if (view->clip_to_drawing) {
          gtk_widget_shape_combine_region(view->window, drawn);
        } else {
          trim_corners_to(*view, surface, drawn);
        }
        cairo_region_destroy(drawn);
      } else if (!surface && !trimming(*view)) {
        log::warn(kWebviewBackendTarget, "window {}: no picture of its page for its shape: {}", view->label,
                  error ? error->message : "no snapshot");
      }
      if (!view->clip_to_drawing && trimming(*view) && !view->reshape_source) {
        view->reshape_source = g_timeout_add(trim_pause(view->trim_looks++), &Impl::reshape_now, view);
      }
      if (view->reshape_again) job->owner->reshape_soon(*view);
    });
    if (surface) cairo_surface_destroy(surface);
    if (error) g_error_free(error);
  }

  // A picture's size in points.
  static std::pair<int, int> picture_size(cairo_surface_t* surface) {
    if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return {0, 0};
    double x_scale = 1;
    double y_scale = 1;
    cairo_surface_get_device_scale(surface, &x_scale, &y_scale);
    return {static_cast<int>(std::lround(cairo_image_surface_get_width(surface) / x_scale)),
            static_cast<int>(std::lround(cairo_image_surface_get_height(surface) / y_scale))};
  }

  // Cuts the clear pixels of the window's corners out of its shape, when
  // the picture is of the window's size (one taken before a resize would
  // cut where the page now draws) and draws its middle.
  static void trim_corners_to(View& view, cairo_surface_t* picture, const cairo_region_t* drawn) {
    const int width = gtk_widget_get_allocated_width(view.window);
    const int height = gtk_widget_get_allocated_height(view.window);
    const cairo_rectangle_int_t middle{width / 2, height / 2, 1, 1};
    if (width < 4 || height < 4 || picture_size(picture) != std::pair{width, height} ||
        cairo_region_contains_rectangle(drawn, &middle) != CAIRO_REGION_OVERLAP_IN) {
      return;
    }
    constexpr int kCorner = 32;  // beyond any corner radius the pages draw
    const int side = std::min({kCorner, width / 2, height / 2});
    cairo_region_t* cut = cairo_region_create();
    const int right = width - side;
    const int bottom = height - side;
    for (const cairo_rectangle_int_t& corner : {cairo_rectangle_int_t{0, 0, side, side}, {right, 0, side, side},
                                                 {0, bottom, side, side}, {right, bottom, side, side}}) {
      cairo_region_union_rectangle(cut, &corner);
    }
    cairo_region_subtract(cut, drawn);
    if (view.trimmed_cut && cairo_region_equal(view.trimmed_cut.get(), cut)) {
      cairo_region_destroy(cut);
      return;
    }
    const cairo_rectangle_int_t whole{0, 0, width, height};
    cairo_region_t* shape = cairo_region_create_rectangle(&whole);
    cairo_region_subtract(shape, cut);
    gtk_widget_shape_combine_region(view.window, shape);
    cairo_region_destroy(shape);
    view.trimmed_cut.reset(cut);
    view.shaped_width = width;
    view.shaped_height = height;
  }

  // A size or page that changed: its corners are looked at again.
  static bool trims(View& view) { return view.trim_corners && !composited(view); }

  // A loaded machine can take seconds to draw a page at a new size, and a
  // page its first states to reach its last look: the looks go on for a
  // while, growing apart.
  static constexpr gint64 kTrimFor = 16 * G_USEC_PER_SEC;
  static bool trimming(const View& view) { return g_get_monotonic_time() < view.trim_until; }
  static guint trim_pause(int looks) { return 100u << std::min(looks, 5); }

  void trim_soon(View& view) {
    if (!trims(view)) return;
    view.trim_until = g_get_monotonic_time() + kTrimFor;
    view.trim_looks = 0;
    // A look the last change left for seconds later comes at once instead.
    if (view.reshape_source) g_source_remove(view.reshape_source);
    view.reshape_source = 0;
    reshape_soon(view);
  }

  // The whole window again until a new picture, so no stale cut of another
  // size or desktop stays.
  void trim_again(View& view) {
    if (view.shaped_width != 0) gtk_widget_shape_combine_region(view.window, nullptr);
    view.shaped_width = view.shaped_height = 0;
    view.trimmed_cut.reset();
    trim_soon(view);
  }

  static void on_size_allocate(GtkWidget* widget, GdkRectangle*, gpointer data) {
    guard_callback("a window's new size", [&] {
      auto* view = static_cast<View*>(data);
      if (!trims(*view)) return;
      if (gtk_widget_get_allocated_width(widget) == view->shaped_width &&
          gtk_widget_get_allocated_height(widget) == view->shaped_height) {
        return;
      }
      view->owner->trim_again(*view);
    });
  }

  // A compositor that starts or stops changes what clear pixels show.
  static void on_composited_changed(GdkScreen*, gpointer data) {
    guard_callback("the compositor changed", [&] {
      auto* self = static_cast<Impl*>(data);
      for (auto& [label, view] : self->views) {
        self->apply_clip(*view);
        if (view->trim_corners) self->trim_again(*view);
      }
    });
  }

  // Answers go only to the page that asked: a later load of the same view
  // has a new generation.
  void evaluate_in_page(const PageRef& page, const std::string& script) {
    View* view = find(page.webview_label);
    if (!view || view->generation != page.generation) return;
    evaluate(*view, script);
  }

  // The pages pick their language from navigator.languages; without this
  // the engine offers only the locale's, and English in the C locale.
  static void offer_desktop_languages(WebKitWebContext* context) {
    std::vector<std::string> names;
    for (const gchar* const* name = g_get_language_names(); name && *name; ++name) names.emplace_back(*name);
    const auto tags = page_languages(names);
    if (tags.empty()) return;
    std::vector<const gchar*> list;
    for (const auto& tag : tags) list.push_back(tag.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context, list.data());
  }

  WebKitWebContext* context() {
    if (web_context) return web_context;
    WebKitWebsiteDataManager* data = nullptr;
    if (settings.ephemeral || !app) {
      data = webkit_website_data_manager_new_ephemeral();
    } else {
      const auto data_dir = app->paths().app_data_dir();
      const auto cache_dir = app->paths().app_cache_dir();
      if (data_dir.ok() && cache_dir.ok()) {
        data = webkit_website_data_manager_new("base-data-directory", (*data_dir / "webview").c_str(),
                                               "base-cache-directory", (*cache_dir / "webview").c_str(), nullptr);
      } else {
        log::warn(kWebviewBackendTarget, "no data folder for the web views; their storage stays in memory");
        data = webkit_website_data_manager_new_ephemeral();
      }
    }
    // The web process measures its memory every 30 s by default, reading
    // its whole map of mappings (some 15 ms), which was most of what an idle
    // page process did; our own pages grow slowly enough for a look every
    // three minutes.
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryCheckSeconds);
    web_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                  "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(web_context, kAssetScheme, &Impl::serve_asset, this, nullptr);
    offer_desktop_languages(web_context);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
    return web_context;
  }

  static void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    // The request is always finished, even when serving it threw.
    const AssetResponse answer = guard_callback("serving an asset", AssetResponse{500, "text/plain", "asset failed"}, [&] {
      auto* self = static_cast<Impl*>(data);
      const auto url = Url::parse(webkit_uri_scheme_request_get_uri(request));
      const char* path = webkit_uri_scheme_request_get_path(request);
      if (url.ok() && url->host == "localhost" && self->app && self->app->context().asset_protocol) {
        return self->app->context().asset_protocol(path ? path : "");
      }
      return AssetResponse{404, "text/plain", "not found"};
    });
    guard_callback("finishing an asset request", [&] {
      GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
      GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
      WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
      webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
      if (!answer.content_type.empty()) webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
      webkit_uri_scheme_request_finish_with_response(request, response);
      g_object_unref(response);
      g_object_unref(stream);
      g_bytes_unref(bytes);
    });
  }

  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    guard_callback("on message", [&] {
      auto* view = static_cast<View*>(data);
      JSCValue* value = webkit_javascript_result_get_js_value(result);
      if (!jsc_value_is_string(value)) {
        log::warn(kWebviewBackendTarget, "a page of window {} posted a message that is not text", view->label);
        return;
      }
      char* text = jsc_value_to_string(value);
      const PageRef page{view->label, view->label, view->committed_url, view->generation};
      view->owner->bridge->receive(page, text ? std::string_view(text) : std::string_view());
      g_free(text);
    });
  }

  static void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
    guard_callback("on load changed", [&] {
      auto* view = static_cast<View*>(data);
      if (event == WEBKIT_LOAD_FINISHED) view->owner->trim_soon(*view);
      if (event != WEBKIT_LOAD_COMMITTED) return;
      // Numbered across views, so a window opened again under the same
      // label never shows a number an earlier page had.
      view->generation = ++view->owner->loads;
      view->owner->pages->shown(view->label, view->generation);
      const char* uri = webkit_web_view_get_uri(web_view);
      view->committed_url = uri ? uri : "";
      view->owner->reshape_soon(*view);
    });
  }

  // The drop itself, as opposed to the data requests while dragging over.
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data) {
    return guard_callback("on drag drop", gboolean{FALSE}, [&]() -> gboolean {
      static_cast<View*>(data)->dropping = true;
      return FALSE;
    });
  }

  static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection, guint, guint,
                           gpointer data) {
    guard_callback("on drag data", [&] {
      auto* view = static_cast<View*>(data);
      if (!view->dropping) return;
      view->dropping = false;
      gchar** uris = gtk_selection_data_get_uris(selection);
      if (!uris) return;
      std::vector<std::string> list;
      for (gchar** uri = uris; *uri; ++uri) list.emplace_back(*uri);
      g_strfreev(uris);
      const auto paths = dropped_paths(list);
      App* app = view->owner->app;
      if (paths.empty() || !view->drops_reported || !app) return;
      const WindowEvent event{view->label, "drag-drop", paths};
      app->window_event(event);
      app->webview_event(event);
    });
  }

  // Our windows show our pages: a dropped file must not replace them.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    return guard_callback("on decide policy", gboolean{FALSE}, [&]() -> gboolean {
      if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && std::string_view(uri).starts_with("file:")) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    });
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    return guard_callback("on focus in", gboolean{FALSE}, [&]() -> gboolean {
      auto* view = static_cast<View*>(data);
      if (view->owner->app) view->owner->app->window_event(WindowEvent{view->label, "focus", {}});
      return FALSE;
    });
  }

  // The close button asks the program first: a window whose close is
  // prevented stays (it is hidden by its owner instead).
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    return guard_callback("on delete", gboolean{FALSE}, [&]() -> gboolean {
      auto* view = static_cast<View*>(data);
      if (!view->owner->app) return FALSE;
      return window_control(*view->owner->app).close_prevented(view->label) ? TRUE : FALSE;
    });
  }

  static void on_destroy(GtkWidget* widget, gpointer data) {
    guard_callback("on destroy", [&] {
      auto* view = static_cast<View*>(data);
      if (view->closing) return;
      g_signal_handlers_disconnect_by_data(widget, view);
      // Closed from the desktop: the record goes too. Our own Destroyed
      // change then finds no view.
      Impl* self = view->owner;
      const std::string label = view->label;
      view->window = nullptr;  // already being destroyed
      self->destroy(label);
      if (self->app && self->app->has_window(label)) (void)self->app->close_window(label);
    });
  }

  void destroy(const std::string& label) {
    const auto it = views.find(label);
    if (it == views.end()) return;
    pages->gone(label);  // before the erase: `label` may be the map's own key
    std::unique_ptr<View> view = std::move(it->second);
    views.erase(it);
    view->closing = true;
    if (view->content) {
      g_signal_handlers_disconnect_by_data(view->content, view.get());
      webkit_user_content_manager_unregister_script_message_handler(view->content, kMessageHandler);
    }
    if (view->reshape_source) g_source_remove(view->reshape_source);
    if (view->web_view) g_signal_handlers_disconnect_by_data(view->web_view, view.get());
    if (view->window) {
      g_signal_handlers_disconnect_by_data(view->window, view.get());
      gtk_widget_destroy(view->window);
    }
    if (view->content) g_object_unref(view->content);
  }

  void apply_properties(View& view, const WindowRecord& record) {
    GtkWindow* window = GTK_WINDOW(view.window);
    gtk_window_set_decorated(window, flag(record, "decorations", true));
    gtk_window_set_resizable(window, flag(record, "resizable", true));
    const auto min_w = record.properties.find("minWidth");
    const auto min_h = record.properties.find("minHeight");
    if (min_w != record.properties.end() && min_h != record.properties.end() && min_w->second.is_number() &&
        min_h->second.is_number()) {
      gtk_widget_set_size_request(view.window, points(min_w->second.get<double>()), points(min_h->second.get<double>()));
    }
    gtk_window_set_keep_above(window, flag(record, "alwaysOnTop", false));
    gtk_window_set_keep_below(window, flag(record, "alwaysOnBottom", false));
    const bool skip = flag(record, "skipTaskbar", false);
    gtk_window_set_skip_taskbar_hint(window, skip);
    gtk_window_set_skip_pager_hint(window, skip);
    gtk_window_set_accept_focus(window, flag(record, "focusable", true));
    gtk_window_set_focus_on_map(window, flag(record, "focus", true));
    if (flag(record, "visibleOnAllWorkspaces", false)) {
      gtk_window_stick(window);
    } else {
      gtk_window_unstick(window);
    }
    apply_input_shape(view, record);
    const bool clip = flag(record, "clipToDrawing", false);
    view.trim_corners = !clip && flag(record, "transparent", false);
    if (clip != view.clip_to_drawing) {
      view.clip_to_drawing = clip;
      if (clip) {
        apply_clip(view);
      } else {
        gtk_widget_shape_combine_region(view.window, nullptr);
      }
    }
    view.drops_reported = flag(record, "dragDropEnabled", true);
    apply_page_properties(view, record);
  }

  // The part of the properties that belongs to the web view, once it is made.
  void apply_page_properties(View& view, const WindowRecord& record) {
    if (!view.web_view) return;
    if (flag(record, "transparent", false)) {
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view.web_view, &clear);
    }
    WebKitSettings* web_settings = webkit_web_view_get_settings(view.web_view);
    webkit_settings_set_enable_developer_extras(web_settings, flag(record, "devtools", false));
    // For a developer looking at a page: its console on standard output.
    const char* console = std::getenv("TALVEX_WEB_CONSOLE");
    webkit_settings_set_enable_write_console_messages_to_stdout(web_settings, console && *console == '1');
  }

  // "level" 1000 and above: override-redirect, so no window manager stacks
  // or decorates the window (set before it is first shown).
  // "ignoreCursorEvents": an empty input shape lets the pointer through.
  void apply_input_shape(View& view, const WindowRecord& record) {
    const auto level = record.properties.find("level");
    const bool floating = level != record.properties.end() && level->second.is_number() &&
                          level->second.get<double>() >= 1000;
    const bool through_known = record.properties.count("ignoreCursorEvents") != 0;
    if (floating && !gtk_widget_get_mapped(view.window)) {
      gtk_widget_realize(view.window);
      if (GdkWindow* gdk = gtk_widget_get_window(view.window)) gdk_window_set_override_redirect(gdk, TRUE);
    }
    if (!through_known) return;
    // GTK keeps the shape and puts it back whenever the window is realised.
    if (flag(record, "ignoreCursorEvents", false)) {
      cairo_region_t* empty = cairo_region_create();
      gtk_widget_input_shape_combine_region(view.window, empty);
      cairo_region_destroy(empty);
    } else {
      gtk_widget_input_shape_combine_region(view.window, nullptr);
    }
  }

  void apply_geometry(View& view, const WindowRecord& record) {
    GtkWindow* window = GTK_WINDOW(view.window);
    const int width = std::max(1, points(record.size.width));
    const int height = std::max(1, points(record.size.height));
    gtk_window_set_default_size(window, width, height);
    gtk_window_resize(window, width, height);
    if (record.position) {
      gtk_window_move(window, points(record.position->x), points(record.position->y));
    } else if (flag(record, "center", false)) {
      gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
  }

  void load(View& view, const WindowRecord& record) {
    const std::string address = page_address(record.url.empty() ? "index.html" : record.url, settings.dev_url);
    webkit_web_view_load_uri(view.web_view, address.c_str());
  }

  Status create(const WindowRecord& record) {
    if (find(record.label)) return fail("a window with the label `" + record.label + "` is already shown");
    auto view = std::make_unique<View>();
    view->owner = this;
    view->label = record.label;

    view->content = webkit_user_content_manager_new();
    const std::string_view api = page_api_script();
    WebKitUserScript* api_script =
        webkit_user_script_new(std::string(api).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(view->content, api_script);
    webkit_user_script_unref(api_script);
    for (const auto& source : record.init_scripts) {
      WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(view->content, script);
      webkit_user_script_unref(script);
    }
    if (!webkit_user_content_manager_register_script_message_handler(view->content, kMessageHandler)) {
      g_object_unref(view->content);
      return fail("the page message handler could not be registered");
    }
    g_signal_connect(view->content, "script-message-received::talvex", G_CALLBACK(&Impl::on_message), view.get());

    view->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(view->window), record.title.c_str());
    if (flag(record, "transparent", false)) {
      GdkScreen* screen = gtk_widget_get_screen(view->window);
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(view->window, visual);
      gtk_widget_set_app_paintable(view->window, TRUE);
    }
    g_signal_connect(view->window, "focus-in-event", G_CALLBACK(&Impl::on_focus_in), view.get());
    g_signal_connect(view->window, "destroy", G_CALLBACK(&Impl::on_destroy), view.get());
    g_signal_connect(view->window, "size-allocate", G_CALLBACK(&Impl::on_size_allocate), view.get());
    g_signal_connect(view->window, "delete-event", G_CALLBACK(&Impl::on_delete), view.get());
    if (!composited_handler) {
      composited_handler = g_signal_connect(gtk_widget_get_screen(view->window), "composited-changed",
                                            G_CALLBACK(&Impl::on_composited_changed), this);
    }

    apply_properties(*view, record);
    apply_geometry(*view, record);
    if (opens_at_once(record)) {
      if (starting) {
        waiting.push_back(record.label);
      } else {
        open_page(*view, record);
      }
    }
    if (record.visible) gtk_widget_show(view->window);
    views.emplace(record.label, std::move(view));
    return {};
  }

  // A window made hidden to be shown later ("loadWhenShown") gets its web
  // view, and with it a web process of tens of megabytes, on its first
  // show, not at start.
  static bool opens_at_once(const WindowRecord& record) {
    return record.visible || !flag(record, "loadWhenShown", false);
  }

  void set_starting(bool begun) {
    starting = begun;
    if (begun || waiting.empty() || waiting_source) return;
    synced = false;
    waiting_source = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &Impl::open_waiting, this, nullptr);
  }

  // Two turns: the first has the display catch up with what start-up showed,
  // so its paint, at a higher priority, comes before the second.
  static gboolean open_waiting(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->synced) {
      self->synced = true;
      if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
      return G_SOURCE_CONTINUE;
    }
    self->waiting_source = 0;
    guard_callback("opening the pages of the first windows", [&] { self->open_waiting_pages(); });
    return G_SOURCE_REMOVE;
  }

  void open_waiting_pages() {
    const std::vector<std::string> labels = std::exchange(waiting, {});
    for (const auto& label : labels) {
      View* view = find(label);
      if (!view || view->web_view || !app) continue;
      const auto record = app->window(label);
      if (record && opens_at_once(*record)) open_page(*view, *record);
    }
  }

  void open_page(View& view, const WindowRecord& record) {
    view.web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context(),
                                                 "user-content-manager", view.content, nullptr));
    // Our pages draw text and small canvases: software drawing without a GL
    // compositor, which on a desktop without a GPU (llvmpipe) doubled the web
    // process's memory and its start.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view.web_view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(view.window), GTK_WIDGET(view.web_view));
    g_signal_connect(view.web_view, "load-changed", G_CALLBACK(&Impl::on_load_changed), &view);
    g_signal_connect(view.web_view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), &view);
    g_signal_connect(view.web_view, "drag-drop", G_CALLBACK(&Impl::on_drag_drop), &view);
    g_signal_connect(view.web_view, "drag-data-received", G_CALLBACK(&Impl::on_drag_data), &view);
    apply_page_properties(view, record);
    load(view, record);
    gtk_widget_show(GTK_WIDGET(view.web_view));
    reshape_soon(view);
  }

  Status change(const WindowRecord& record, WindowChange what) {
    if (what == WindowChange::Created) return create(record);
    if (what == WindowChange::Destroyed) {
      destroy(record.label);
      return {};
    }
    View* view = find(record.label);
    if (!view) return fail("window not shown: " + record.label);
    GtkWindow* window = GTK_WINDOW(view->window);
    switch (what) {
      case WindowChange::Url:
        if (view->web_view) load(*view, record);
        break;
      case WindowChange::Title:
        gtk_window_set_title(window, record.title.c_str());
        break;
      case WindowChange::Visibility:
        if (record.visible) {
          if (!view->web_view) open_page(*view, record);
          gtk_widget_show(view->window);
          reshape_soon(*view);
        } else {
          gtk_widget_hide(view->window);
        }
        break;
      case WindowChange::Focus:
        // Presenting shows the window: its page with it.
        if (!view->web_view) open_page(*view, record);
        gtk_window_present(window);
        break;
      case WindowChange::Position:
      case WindowChange::Size:
        apply_geometry(*view, record);
        break;
      case WindowChange::Property:
        // What X11 cannot do (levels, collection behaviour, content
        // protection) stays a property of the record.
        apply_properties(*view, record);
        break;
      case WindowChange::Created:
      case WindowChange::Destroyed:
        break;
    }
    return {};
  }
};

namespace {

struct SnapshotJob {
  std::string path;
  std::function<void(Status)> done;
};

void snapshot_ready(GObject* source, GAsyncResult* result, gpointer data) {
  guard_callback("snapshot ready", [&] {
    std::unique_ptr<SnapshotJob> job(static_cast<SnapshotJob*>(data));
    GError* error = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!surface) {
      const std::string text = error ? error->message : "no snapshot";
      if (error) g_error_free(error);
      job->done(fail("snapshot failed: " + text));
      return;
    }
    const cairo_status_t status = cairo_surface_write_to_png(surface, job->path.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
      job->done(fail(fmt::format("writing {} failed: {}", job->path, cairo_status_to_string(status))));
      return;
    }
    job->done({});
  });
}

}  // namespace

BackendSettings settings_from_environment(const std::optional<std::string>& build_dev_url) {
  BackendSettings settings;
  const char* headless = std::getenv("TALVEX_HEADLESS");
  settings.headless = headless && std::string_view(headless) == "1";
  const char* dev_url = std::getenv("TALVEX_DEV_URL");
  const char* dev = std::getenv("TALVEX_DEV");
  if (dev_url && *dev_url) {
    settings.dev_url = dev_url;
  } else if (dev && std::string_view(dev) == "1" && build_dev_url && !build_dev_url->empty()) {
    settings.dev_url = build_dev_url;
  }
  return settings;
}

bool display_available() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

std::unique_ptr<Backend> make_backend(const BackendSettings& settings) {
  if (settings.headless || !display_available()) return make_headless_backend();
  auto backend = WebViewBackend::create(settings);
  if (!backend.ok()) {
    log::warn(kWebviewBackendTarget, "no web views ({}); running headless", backend.error());
    return make_headless_backend();
  }
  return std::move(*backend);
}

void add_local_origins(const BackendSettings& settings, Context& context) {
  if (!settings.dev_url) return;
  const std::string origin = origin_of(*settings.dev_url);
  if (origin == "null") return;
  for (const auto& known : context.local_origins) {
    if (known == origin) return;
  }
  context.local_origins.push_back(origin);
}

Result<std::unique_ptr<WebViewBackend>> WebViewBackend::create(BackendSettings settings) {
  if (settings.dev_url) {
    const auto parsed = Url::parse(*settings.dev_url);
    if (!parsed.ok()) return fail("development server address `" + *settings.dev_url + "`: " + parsed.error());
  }
  // Nothing of ours draws with GTK's GL (the pages are drawn in software):
  // its probe at start loads the whole GL stack for nothing.
  g_setenv("GDK_GL", "disable", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) return fail("GTK cannot open the display");
  auto impl = std::make_unique<Impl>();
  impl->settings = std::move(settings);
  impl->queue = std::make_shared<MainQueue>([](std::shared_ptr<MainQueue> queue) {
    g_idle_add_full(G_PRIORITY_DEFAULT, &flush_queue, new std::shared_ptr<MainQueue>(std::move(queue)), &drop_queue_ref);
  });
  Impl* raw = impl.get();
  impl->bridge = std::make_unique<Bridge>(
      impl->queue, [raw](const PageRef& page, const std::string& script) { raw->evaluate_in_page(page, script); },
      impl->pages);
  return std::unique_ptr<WebViewBackend>(new WebViewBackend(std::move(impl)));
}

WebViewBackend::WebViewBackend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebViewBackend::~WebViewBackend() = default;

void WebViewBackend::attach(App& app) {
  impl_->app = &app;
  impl_->bridge->attach(&app);
}

void WebViewBackend::run(const std::function<void()>& drain, const std::function<bool()>& should_stop) {
  Impl& impl = *impl_;
  impl.drain = &drain;
  impl.should_stop = &should_stop;
  drain();
  if (!should_stop()) {
    if (!impl.loop) impl.loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(impl.loop);
  }
  if (impl.waiting_source) g_source_remove(impl.waiting_source);
  impl.waiting_source = 0;
  impl.drain = nullptr;
  impl.should_stop = nullptr;
  // The application has ended: its windows leave the screen with it.
  while (!impl.views.empty()) impl.destroy(impl.views.begin()->first);
}

void WebViewBackend::starting(bool begun) { impl_->set_starting(begun); }

void WebViewBackend::wake() {
  Impl* impl = impl_.get();
  impl->queue->post([impl] { impl->on_wake(); });
}

namespace {

struct TimedWork {
  std::function<void()> work;
  std::weak_ptr<int> alive;
};

gboolean run_timed(gpointer data) {
  auto* timed = static_cast<TimedWork*>(data);
  if (timed->alive.lock()) guard_callback("a timer of the main loop", [&] { timed->work(); });
  return G_SOURCE_REMOVE;
}

void drop_timed(gpointer data) { delete static_cast<TimedWork*>(data); }

}  // namespace

// GLib's own timeout on the default context: attaching one from another
// thread is safe and wakes the loop only when it is due.
bool WebViewBackend::run_after(std::chrono::milliseconds delay, std::function<void()>& work) {
  const auto ms = static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, G_MAXUINT));
  GSource* source = g_timeout_source_new(ms);
  g_source_set_callback(source, &run_timed, new TimedWork{std::move(work), impl_->alive}, &drop_timed);
  g_source_attach(source, nullptr);
  g_source_unref(source);
  return true;
}

namespace {

struct SignalWatch {
  int number;
  std::function<void(int)> on_signal;
};

gboolean on_unix_signal(gpointer data) {
  auto* watch = static_cast<SignalWatch*>(data);
  guard_callback("handling a termination signal", [&] { watch->on_signal(watch->number); });
  return G_SOURCE_CONTINUE;
}

void drop_signal_watch(gpointer data) { delete static_cast<SignalWatch*>(data); }

}  // namespace

void WebViewBackend::watch_termination_signals(std::function<void(int)> on_signal) {
  for (int number : {SIGINT, SIGTERM}) {
    g_unix_signal_add_full(G_PRIORITY_DEFAULT, number, &on_unix_signal, new SignalWatch{number, on_signal},
                           &drop_signal_watch);
  }
}

void WebViewBackend::check_thread(const char* where) const {
  if (impl_->app) impl_->app->assert_main_thread(where);
}

Status WebViewBackend::window_changed(const WindowRecord& record, WindowChange change) {
  check_thread("a web-view window change");
  return impl_->change(record, change);
}

Status WebViewBackend::deliver(const Event& event) {
  Impl* impl = impl_.get();
  impl->queue->post([impl, event] {
    const std::string script = event_script(event);
    for (auto& [label, view] : impl->views) {
      if (event.target && *event.target != label) continue;
      impl->evaluate(*view, script);
    }
  });
  return {};
}

void WebViewBackend::save_snapshot(const std::string& label, const std::string& path,
                                   std::function<void(Status)> done) {
  check_thread("a web-view snapshot");
  View* view = impl_->find(label);
  if (!view || !view->web_view) {
    done(fail("window not shown: " + label));
    return;
  }
  webkit_web_view_get_snapshot(view->web_view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               &snapshot_ready, new SnapshotJob{path, std::move(done)});
}

std::optional<std::string> WebViewBackend::page_url(const std::string& label) const {
  check_thread("a web-view page address");
  View* view = impl_->find(label);
  if (!view) return std::nullopt;
  return view->committed_url;
}

std::optional<ShownWindow> WebViewBackend::shown(const std::string& label) const {
  check_thread("a web-view window's facts");
  View* view = impl_->find(label);
  if (!view) return std::nullopt;
  GtkWindow* window = GTK_WINDOW(view->window);
  ShownWindow facts;
  const char* title = gtk_window_get_title(window);
  facts.title = title ? title : "";
  facts.visible = gtk_widget_get_visible(view->window);
  facts.decorated = gtk_window_get_decorated(window);
  facts.resizable = gtk_window_get_resizable(window);
  facts.skip_taskbar = gtk_window_get_skip_taskbar_hint(window);
  facts.accept_focus = gtk_window_get_accept_focus(window);
  gtk_window_get_default_size(window, &facts.width, &facts.height);
  facts.url = view->committed_url;
  const char* requested = view->web_view ? webkit_web_view_get_uri(view->web_view) : nullptr;
  facts.requested_url = requested ? requested : "";
#ifdef GDK_WINDOWING_X11
  if (GdkWindow* gdk = gtk_widget_get_window(view->window); gdk && GDK_IS_X11_WINDOW(gdk)) {
    facts.x_window = GDK_WINDOW_XID(gdk);
  }
#endif
  return facts;
}

}  // namespace talvex::runtime::webview
