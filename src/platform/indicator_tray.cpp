#include "platform/indicator_tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <mutex>
#include <system_error>

#include "common/callback_guard.h"

namespace talvex::platform {
namespace {

namespace fs = std::filesystem;

struct Shared;

// One GtkMenuItem; its state is mirrored so any thread can read it.
class GtkItem final : public MenuItem {
 public:
  GtkItem(std::shared_ptr<Shared> shared, std::string id, GtkWidget* widget, bool check, bool checked)
      : shared_(std::move(shared)), id_(std::move(id)), widget_(GTK_WIDGET(g_object_ref(widget))), check_(check),
        checked_(checked) {}
  ~GtkItem() override;

  Result<bool> checked() override {
    if (!check_) return fail("not a check item: " + id_);
    std::lock_guard lock(mutex_);
    return checked_;
  }
  Status set_checked(bool checked) override;
  Status set_text(const std::string& text) override;
  Status set_enabled(bool enabled) override;

  // Main thread: the activate signal's handler id, blocked while code sets
  // the check mark (GTK's set_active activates the item).
  gulong handler = 0;
  const std::string& id() const { return id_; }
  bool check() const { return check_; }
  GtkWidget* widget() const { return widget_; }
  void clicked();

 private:
  void on_main(std::function<void()> work);

  std::shared_ptr<Shared> shared_;
  std::string id_;
  GtkWidget* widget_;
  bool check_;
  std::mutex mutex_;
  bool checked_;
};

// What the items and the tray share: the loop and the handler.
struct Shared {
  std::shared_ptr<MainQueue> main;
  std::mutex mutex;
  MenuHandler on_menu;
};

void GtkItem::on_main(std::function<void()> work) {
  if (shared_->main->is_main_thread()) {
    work();
  } else {
    shared_->main->post(std::move(work));
  }
}

GtkItem::~GtkItem() {
  GtkWidget* widget = widget_;
  const gulong id = handler;
  auto release = [widget, id] {
    if (id) g_signal_handler_disconnect(widget, id);
    g_object_unref(widget);
  };
  if (shared_->main->is_main_thread()) {
    release();
  } else {
    shared_->main->post(release);
  }
}

Status GtkItem::set_checked(bool checked) {
  if (!check_) return fail("not a check item: " + id_);
  {
    std::lock_guard lock(mutex_);
    checked_ = checked;
  }
  GtkWidget* widget = widget_;
  const gulong id = handler;
  g_object_ref(widget);
  on_main([widget, id, checked] {
    const bool connected = id && g_signal_handler_is_connected(widget, id);
    if (connected) g_signal_handler_block(widget, id);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), checked);
    if (connected) g_signal_handler_unblock(widget, id);
    g_object_unref(widget);
  });
  return {};
}

Status GtkItem::set_text(const std::string& text) {
  GtkWidget* widget = widget_;
  g_object_ref(widget);
  on_main([widget, text] {
    gtk_menu_item_set_label(GTK_MENU_ITEM(widget), text.c_str());
    g_object_unref(widget);
  });
  return {};
}

Status GtkItem::set_enabled(bool enabled) {
  GtkWidget* widget = widget_;
  g_object_ref(widget);
  on_main([widget, enabled] {
    gtk_widget_set_sensitive(widget, enabled);
    g_object_unref(widget);
  });
  return {};
}

void GtkItem::clicked() {
  // GTK has flipped a check item's mark before its handlers run.
  if (check_) {
    const bool active = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget_));
    std::lock_guard lock(mutex_);
    checked_ = active;
  }
  MenuHandler handler_copy;
  {
    std::lock_guard lock(shared_->mutex);
    handler_copy = shared_->on_menu;
  }
  if (handler_copy) handler_copy(id_);
}

void on_item_activate(GtkMenuItem*, gpointer data) {
  guard_callback("tray menu item", [&] { static_cast<GtkItem*>(data)->clicked(); });
}

struct About {
  std::string name;
  std::string version;
};

void on_about_activate(GtkMenuItem*, gpointer data) {
  guard_callback("tray about item", [&] {
    const auto* about = static_cast<const About*>(data);
    GtkWidget* dialog = gtk_about_dialog_new();
    gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(dialog), about->name.c_str());
    gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(dialog), about->version.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_window_present(GTK_WINDOW(dialog));
  });
}

void free_about(gpointer data, GClosure*) { delete static_cast<About*>(data); }

void set_accelerator(GtkWidget* item, const std::optional<std::string>& text) {
  if (!text) return;
  const auto parsed = parse_accelerator(*text);
  if (!parsed) return;
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(gtk_accelerator(*parsed).c_str(), &key, &mods);
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  if (key && GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
}

bool without_counterpart(MenuEntry::Kind kind) {
  return kind == MenuEntry::Kind::Services || kind == MenuEntry::Kind::Hide || kind == MenuEntry::Kind::HideOthers ||
         kind == MenuEntry::Kind::ShowAll;
}

// The icon as a PNG named after its id, replaced whole.
Result<std::string> write_icon(const TrayIcon& icon, const fs::path& folder) {
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    return fail("tray icon: " + std::to_string(icon.rgba.size()) + " bytes for " + std::to_string(icon.width) + "x" +
                std::to_string(icon.height));
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("tray icon folder " + folder.string() + ": " + ec.message());
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  const fs::path path = folder / (icon.id + ".png");
  const fs::path part = folder / (icon.id + ".png.part");
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, part.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string text = error ? error->message : "not written";
    if (error) g_error_free(error);
    return fail("tray icon " + path.string() + ": " + text);
  }
  fs::rename(part, path, ec);
  if (ec) return fail("tray icon " + path.string() + ": " + ec.message());
  return path.string();
}

// Where no indicator host runs, the indicator falls back to an icon in the
// desktop's system tray. The library's own fallback names that icon after
// it was shown, and renaming a shown icon makes the toolkit drop and remake
// its window, which then thaws updates it never froze (a critical at every
// start under such a desktop). This fallback never renames: it shows the
// same icon, title and menu.
struct TalvexIndicator {
  AppIndicator parent;
};
struct TalvexIndicatorClass {
  AppIndicatorClass parent_class;
};

GType talvex_indicator_get_type();
G_DEFINE_TYPE(TalvexIndicator, talvex_indicator, APP_INDICATOR_TYPE)

void pop_indicator_menu(GtkStatusIcon*, gpointer data) {
  guard_callback("tray icon click", [&] {
    GtkMenu* menu = app_indicator_get_menu(APP_INDICATOR(data));
    if (menu) gtk_menu_popup_at_pointer(menu, nullptr);
  });
}

void pop_indicator_menu_at(GtkStatusIcon* icon, guint, guint, gpointer data) { pop_indicator_menu(icon, data); }

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
GtkStatusIcon* tray_fallback(AppIndicator* self) {
  GtkStatusIcon* icon = gtk_status_icon_new();
  const gchar* path = app_indicator_get_icon_theme_path(self);
  const gchar* name = app_indicator_get_icon(self);
  if (path && name) {
    const std::string file = (fs::path(path) / (std::string(name) + ".png")).string();
    gtk_status_icon_set_from_file(icon, file.c_str());
  }
  if (const gchar* title = app_indicator_get_title(self)) {
    gtk_status_icon_set_title(icon, title);
    gtk_status_icon_set_tooltip_text(icon, title);
  }
  g_signal_connect(icon, "activate", G_CALLBACK(pop_indicator_menu), self);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(pop_indicator_menu_at), self);
  gtk_status_icon_set_visible(icon, app_indicator_get_status(self) != APP_INDICATOR_STATUS_PASSIVE);
  return icon;
}

void tray_unfallback(AppIndicator* self, GtkStatusIcon* icon) {
  g_signal_handlers_disconnect_by_data(icon, self);
  gtk_status_icon_set_visible(icon, FALSE);
  g_object_unref(icon);
}
G_GNUC_END_IGNORE_DEPRECATIONS

void talvex_indicator_class_init(TalvexIndicatorClass* klass) {
  klass->parent_class.fallback = tray_fallback;
  klass->parent_class.unfallback = tray_unfallback;
}

void talvex_indicator_init(TalvexIndicator*) {}

AppIndicator* new_indicator(const std::string& id, const fs::path& folder) {
  return APP_INDICATOR(g_object_new(talvex_indicator_get_type(), "id", id.c_str(), "category", "ApplicationStatus",
                                    "icon-name", id.c_str(), "icon-theme-path", folder.c_str(), nullptr));
}

class GtkIndicatorTray final : public IndicatorTray {
 public:
  GtkIndicatorTray(std::shared_ptr<MainQueue> main, fs::path folder)
      : shared_(std::make_shared<Shared>()), folder_(std::move(folder)) {
    shared_->main = std::move(main);
  }
  ~GtkIndicatorTray() override {
    items_.clear();
    if (indicator_) g_object_unref(indicator_);
    if (menu_) g_object_unref(menu_);
  }

  Result<std::map<std::string, std::shared_ptr<MenuItem>>> show(const TrayIcon& icon,
                                                                const std::vector<MenuEntry>& entries,
                                                                MenuHandler on_menu, IconHandler) override {
    if (!shared_->main->is_main_thread()) return fail("the tray is built on the main thread");
    TALVEX_TRY(write_icon(icon, folder_));
    {
      std::lock_guard lock(shared_->mutex);
      shared_->on_menu = std::move(on_menu);
    }
    GtkWidget* menu = gtk_menu_new();
    g_object_ref_sink(menu);
    std::map<std::string, std::shared_ptr<GtkItem>> items;
    bool separator_due = false;
    bool any = false;
    for (const auto& e : entries) {
      if (without_counterpart(e.kind)) continue;
      if (e.kind == MenuEntry::Kind::Separator) {
        separator_due = any;
        continue;
      }
      if (separator_due) gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      separator_due = false;
      any = true;
      GtkWidget* widget = e.kind == MenuEntry::Kind::Check ? gtk_check_menu_item_new_with_label(e.text.c_str())
                                                           : gtk_menu_item_new_with_label(e.text.c_str());
      gtk_widget_set_sensitive(widget, e.enabled);
      set_accelerator(widget, e.accelerator);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
      if (e.kind == MenuEntry::Kind::About) {
        g_signal_connect_data(widget, "activate", G_CALLBACK(on_about_activate),
                              new About{e.about_name, e.about_version}, free_about, GConnectFlags{});
        continue;
      }
      if (e.kind == MenuEntry::Kind::Check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), e.checked);
      if (e.id.empty()) continue;
      auto item = std::make_shared<GtkItem>(shared_, e.id, widget, e.kind == MenuEntry::Kind::Check, e.checked);
      item->handler = g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), item.get());
      items[e.id] = std::move(item);
    }
    gtk_widget_show_all(menu);

    if (!indicator_) {
      indicator_ = new_indicator(icon.id, folder_);
    } else {
      app_indicator_set_icon_theme_path(indicator_, folder_.c_str());
    }
    app_indicator_set_icon_full(indicator_, icon.id.c_str(), icon.tooltip.c_str());
    app_indicator_set_title(indicator_, icon.tooltip.c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    if (menu_) g_object_unref(menu_);
    menu_ = menu;
    items_ = items;
    return std::map<std::string, std::shared_ptr<MenuItem>>(items.begin(), items.end());
  }

  std::vector<Row> rows() const override {
    std::vector<Row> out;
    if (!menu_) return out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
    for (GList* l = children; l; l = l->next) {
      GtkWidget* widget = GTK_WIDGET(l->data);
      Row row;
      if (GTK_IS_SEPARATOR_MENU_ITEM(widget)) {
        row.kind = Row::Kind::Separator;
        out.push_back(row);
        continue;
      }
      row.kind = GTK_IS_CHECK_MENU_ITEM(widget) ? Row::Kind::Check : Row::Kind::Item;
      if (const gchar* label = gtk_menu_item_get_label(GTK_MENU_ITEM(widget))) row.label = label;
      row.sensitive = gtk_widget_get_sensitive(widget);
      if (row.kind == Row::Kind::Check) row.active = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget));
      for (const auto& [id, item] : items_) {
        if (item->widget() == widget) row.id = id;
      }
      GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
      if (GTK_IS_ACCEL_LABEL(label)) {
        guint key = 0;
        GdkModifierType mods{};
        gtk_accel_label_get_accel(GTK_ACCEL_LABEL(label), &key, &mods);
        if (key) {
          gchar* name = gtk_accelerator_name(key, mods);
          row.accelerator = name;
          g_free(name);
        }
      }
      out.push_back(row);
    }
    g_list_free(children);
    return out;
  }

  bool activate(const std::string& label) override {
    if (!menu_) return false;
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
    for (GList* l = children; l && !found; l = l->next) {
      GtkWidget* widget = GTK_WIDGET(l->data);
      if (GTK_IS_SEPARATOR_MENU_ITEM(widget)) continue;
      const gchar* text = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
      if (text && label == text) found = widget;
    }
    g_list_free(children);
    if (!found) return false;
    gtk_menu_item_activate(GTK_MENU_ITEM(found));
    return true;
  }

 private:
  std::shared_ptr<Shared> shared_;
  fs::path folder_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::map<std::string, std::shared_ptr<GtkItem>> items_;
};

}  // namespace

std::shared_ptr<IndicatorTray> make_indicator_tray(std::shared_ptr<MainQueue> main, fs::path icon_folder) {
  if (!main || !gdk_display_get_default()) return nullptr;
  return std::make_shared<GtkIndicatorTray>(std::move(main), std::move(icon_folder));
}

}  // namespace talvex::platform
