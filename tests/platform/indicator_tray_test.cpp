// The status-area indicator with the program's menu, on a private Xvfb and
// a private session bus (no indicator host there: only the GtkMenu is
// driven). Skips where Xvfb or the bus daemon is missing.

#include "platform/indicator_tray.h"

#include <gtk/gtk.h>
#include <stdlib.h>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "shell/tray.h"
#include "support/gtk_desktop.h"
#include "support/temp_dir.h"

namespace talvex::platform {
namespace {

using Row = IndicatorTray::Row;
using Kind = Row::Kind;

testing::GtkDesktop& desktop() { return testing::gtk_desktop(testing::SessionBus::Private); }

class IndicatorTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!desktop().skip.empty()) GTEST_SKIP() << desktop().skip;
    tray = make_indicator_tray(main, folder.path() / "icons");
    ASSERT_NE(tray, nullptr);
    shell::TrayMenuInputs inputs;
    inputs.app_name = "Talvex";
    inputs.version = "0.9.1";
    inputs.launch_at_login = true;
    auto shown = tray->show(shell::tray_icon(), shell::tray_menu_entries(inputs),
                            [this](const std::string& id) { clicks.push_back(id); },
                            [](const TrayIconEvent&) { ADD_FAILURE() << "no icon events here"; });
    ASSERT_TRUE(shown.ok()) << shown.error();
    items = *shown;
  }
  std::optional<Row> row(const std::string& label) const {
    for (const auto& r : tray->rows()) {
      if (r.label == label) return r;
    }
    return std::nullopt;
  }

  std::shared_ptr<ManualMainQueue> main = std::make_shared<ManualMainQueue>();
  testing::TempDir folder{"talvex-tray"};
  std::shared_ptr<IndicatorTray> tray;
  std::map<std::string, std::shared_ptr<MenuItem>> items;
  std::vector<std::string> clicks;
};

TEST_F(IndicatorTrayTest, TheMenuHoldsTheItemsThisDesktopHas) {
  const Row sep{Kind::Separator, "", "", true, false, ""};
  const std::vector<Row> expected{
      {Kind::Item, "show_bar", "Show Talvex Bar", true, false, "<Shift><Super>y"},
      {Kind::Item, "hide_bar", "Hide Talvex Bar (Force)", true, false, "<Shift><Super>h"},
      {Kind::Item, "open_dashboard", "Open Dashboard", true, false, ""},
      {Kind::Item, "preferences", "Preferences\u2026", true, false, "<Primary>comma"},
      {Kind::Item, "toggle_stage", "Toggle Character Stage", true, false, ""},
      sep,
      {Kind::Check, "use_island", "Use Island (top of screen)", false, false, ""},
      {Kind::Check, "island_eyes", "Show Eyes in Island", false, false, ""},
      {Kind::Check, "pin_bar", "Pin Bar (Always on Top)", true, false, ""},
      {Kind::Check, "launch_at_login", "Launch at Login", true, true, ""},
      {Kind::Check, "hide_dock", "Hide Dock Icon", true, true, ""},
      sep,
      {Kind::Item, "", "About Talvex", true, false, ""},
      {Kind::Item, "check_updates", "Check for Updates\u2026", true, false, ""},
      sep,
      {Kind::Item, "quit", "Quit Talvex", true, false, "<Primary>q"},
  };
  EXPECT_EQ(tray->rows(), expected);
  EXPECT_EQ(items.size(), 12u);

  // The icon the host reads: the program's 32 x 32 image with its alpha.
  GError* error = nullptr;
  GdkPixbuf* icon = gdk_pixbuf_new_from_file((folder.path() / "icons" / "talvex-tray.png").c_str(), &error);
  ASSERT_NE(icon, nullptr) << (error ? error->message : "");
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
  g_object_unref(icon);
}

TEST_F(IndicatorTrayTest, ClicksReachTheHandlerAndChecksSetByCodeDoNot) {
  ASSERT_TRUE(tray->activate("Show Talvex Bar"));
  ASSERT_TRUE(tray->activate("Pin Bar (Always on Top)"));
  EXPECT_EQ(clicks, (std::vector<std::string>{"show_bar", "pin_bar"}));
  // GTK flipped the mark before the handler ran.
  auto& pin = *items.at("pin_bar");
  EXPECT_TRUE(*pin.checked());
  EXPECT_TRUE(row("Pin Bar (Always on Top)")->active);

  ASSERT_TRUE(pin.set_checked(false).ok());
  EXPECT_FALSE(row("Pin Bar (Always on Top)")->active);
  // From another thread the change waits for the main loop, and is read
  // back at once.
  std::thread([&] {
    EXPECT_TRUE(pin.set_checked(true).ok());
    EXPECT_TRUE(items.at("check_updates")->set_enabled(false).ok());
    EXPECT_TRUE(items.at("check_updates")->set_text("Restart to Update").ok());
  }).join();
  EXPECT_TRUE(*pin.checked());
  EXPECT_FALSE(row("Pin Bar (Always on Top)")->active);
  main->run_due();
  EXPECT_TRUE(row("Pin Bar (Always on Top)")->active);
  EXPECT_EQ(row("Restart to Update"), (Row{Kind::Item, "check_updates", "Restart to Update", false, false, ""}));
  EXPECT_EQ(clicks.size(), 2u) << "a check set by code calls no handler";

  ASSERT_TRUE(tray->activate("Pin Bar (Always on Top)"));
  EXPECT_FALSE(*pin.checked());
  EXPECT_EQ(clicks.back(), "pin_bar");
  EXPECT_FALSE(items.at("show_bar")->checked().ok()) << "a plain item has no mark";
}

TEST_F(IndicatorTrayTest, AboutShowsTheNameAndVersion) {
  ASSERT_TRUE(tray->activate("About Talvex"));
  EXPECT_TRUE(clicks.empty());
  GtkWidget* dialog = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l; l = l->next) {
    if (GTK_IS_ABOUT_DIALOG(l->data)) dialog = GTK_WIDGET(l->data);
  }
  g_list_free(windows);
  ASSERT_NE(dialog, nullptr);
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TALVEX_TRAY_TEST_UNDER_TSAN 1
#endif
#endif
#ifndef TALVEX_TRAY_TEST_UNDER_TSAN
  // Under ThreadSanitizer the panel's pixels do not come within the limit;
  // the other builds check them.
  EXPECT_TRUE(testing::shows_text(dialog)) << "the About panel was never painted";
#endif
  EXPECT_STREQ(gtk_about_dialog_get_program_name(GTK_ABOUT_DIALOG(dialog)), "Talvex");
  EXPECT_STREQ(gtk_about_dialog_get_version(GTK_ABOUT_DIALOG(dialog)), "0.9.1");
  gtk_widget_destroy(dialog);
}

TEST_F(IndicatorTrayTest, TheMenuIsBuiltOnTheMainThreadOnly) {
  Status shown;
  std::thread([&] {
    auto other = tray->show(shell::tray_icon(), {}, {}, {});
    shown = other.ok() ? Status{} : Status(fail(other.error()));
  }).join();
  ASSERT_FALSE(shown.ok());
  EXPECT_EQ(shown.error(), "the tray is built on the main thread");
  EXPECT_FALSE(tray->rows().empty()) << "the menu shown stays";
}

}  // namespace
}  // namespace talvex::platform
