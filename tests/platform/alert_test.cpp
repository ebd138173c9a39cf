// Alerts as GTK message dialogs and the user's idle time from the X
// screen-saver extension, on a private Xvfb. Skips where Xvfb is missing.

#include "platform/alert.h"

#include <gtk/gtk.h>
#include <stdlib.h>

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "platform/idle_time.h"
#include "support/gtk_desktop.h"

namespace talvex::platform {
namespace {

testing::GtkDesktop& desktop() { return testing::gtk_desktop(); }

GtkMessageDialog* shown_dialog() {
  GtkMessageDialog* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      found = GTK_MESSAGE_DIALOG(l->data);
    }
  }
  g_list_free(all);
  return found;
}

std::string text_property(GtkMessageDialog* dialog, const char* name) {
  gchar* value = nullptr;
  g_object_get(dialog, name, &value, nullptr);
  std::string out = value ? value : "";
  g_free(value);
  return out;
}

std::string button_label(GtkMessageDialog* dialog, int response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
  return button ? gtk_button_get_label(GTK_BUTTON(button)) : "";
}

class GtkAlert : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!desktop().skip.empty()) GTEST_SKIP() << desktop().skip;
    alerts = make_gtk_alerts();
    ASSERT_NE(alerts, nullptr);
  }
  std::unique_ptr<Alerts> alerts;
};

TEST_F(GtkAlert, ActionFirstAndDefaultAnswersWhetherItWasChosen) {
  const AlertText with_action{"Talvex 1.2.3 is available", "You have 1.0.0.", "Later", "Install and Restart"};
  const AlertText without{"Talvex is up to date", "You have 1.0.0, the newest version.", "OK", std::nullopt};
  const struct {
    const AlertText* text;
    int response;  // 1000 the action button, 1001 dismiss
    bool chosen;
  } cases[] = {
      {&with_action, 1000, true},
      {&with_action, 1001, false},
      {&with_action, GTK_RESPONSE_DELETE_EVENT, false},
      {&without, 1001, false},
  };
  for (const auto& c : cases) {
    std::optional<bool> answer;
    alerts->show(*c.text, [&answer](bool chosen) { answer = chosen; });
    GtkMessageDialog* dialog = shown_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(testing::shows_text(GTK_WIDGET(dialog))) << "the dialog was never painted";
    EXPECT_EQ(text_property(dialog, "text"), c.text->title);
    EXPECT_EQ(text_property(dialog, "secondary-text"), c.text->message);
    EXPECT_EQ(button_label(dialog, 1001), c.text->dismiss);
    EXPECT_EQ(button_label(dialog, 1000), c.text->action.value_or(""));
    GtkWidget* preferred = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), c.text->action ? 1000 : 1001);
    EXPECT_EQ(gtk_window_get_default_widget(GTK_WINDOW(dialog)), preferred);
    gtk_dialog_response(GTK_DIALOG(dialog), c.response);
    EXPECT_EQ(answer, c.chosen);
    EXPECT_EQ(shown_dialog(), nullptr);
  }
}

TEST_F(GtkAlert, ADialogDestroyedUnansweredDropsItsAnswer) {
  auto witness = std::make_shared<int>(0);
  std::weak_ptr<int> watch = witness;
  bool called = false;
  alerts->show({"t", "m", "OK", std::nullopt}, [witness = std::move(witness), &called](bool) { called = true; });
  GtkMessageDialog* dialog = shown_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(watch.expired());
  gtk_widget_destroy(GTK_WIDGET(dialog));
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(called);
}

TEST(X11IdleTime, ReadsTheServersIdleTimeAndNoDisplayIsUnknown) {
  // Before the shared display is set up, on a display that does not exist.
  const char* before = std::getenv("DISPLAY");
  const std::string saved = before ? before : "";
  ::setenv("DISPLAY", ":2999", 1);
  EXPECT_TRUE(std::isinf(make_x11_idle_time()->seconds_since_input()));
  if (saved.empty()) {
    ::unsetenv("DISPLAY");
  } else {
    ::setenv("DISPLAY", saved.c_str(), 1);
  }
  if (!desktop().skip.empty()) GTEST_SKIP() << desktop().skip;
  const double idle = make_x11_idle_time()->seconds_since_input();
  EXPECT_TRUE(std::isfinite(idle));
  EXPECT_GE(idle, 0);
}

}  // namespace
}  // namespace talvex::platform
