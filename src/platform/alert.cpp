#include "platform/alert.h"

#include <gtk/gtk.h>

#include "common/callback_guard.h"

namespace talvex::platform {

void SimulatedAlerts::show(const AlertText& text, std::function<void(bool)> answer) {
  Answer chosen;
  {
    std::lock_guard lock(mutex_);
    shown_.push_back(text);
    chosen = default_;
    if (!script_.empty()) {
      chosen = script_.front();
      script_.pop_front();
    }
  }
  if (chosen == Answer::Never) return;
  answer(chosen == Answer::Action && text.action.has_value());
}

void SimulatedAlerts::script(std::vector<Answer> answers) {
  std::lock_guard lock(mutex_);
  script_.assign(answers.begin(), answers.end());
}

void SimulatedAlerts::answer_by_default(Answer answer) {
  std::lock_guard lock(mutex_);
  default_ = answer;
}

std::vector<AlertText> SimulatedAlerts::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

namespace {

constexpr int kAction = 1000;
constexpr int kDismiss = 1001;

struct Pending {
  std::function<void(bool)> answer;
  bool has_action = false;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  guard_callback("alert response", [&] {
    auto* pending = static_cast<Pending*>(data);
    auto answer = std::move(pending->answer);
    pending->answer = nullptr;
    const bool chosen = pending->has_action && response == kAction;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (answer) answer(chosen);
  });
}

void free_pending(gpointer data, GClosure*) { delete static_cast<Pending*>(data); }

class GtkAlerts final : public Alerts {
 public:
  void show(const AlertText& text, std::function<void(bool)> answer) override {
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", text.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.message.c_str());
    if (text.action) gtk_dialog_add_button(GTK_DIALOG(dialog), text.action->c_str(), kAction);
    gtk_dialog_add_button(GTK_DIALOG(dialog), text.dismiss.c_str(), kDismiss);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), text.action ? kAction : kDismiss);
    gtk_window_set_title(GTK_WINDOW(dialog), text.title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    auto* pending = new Pending{std::move(answer), text.action.has_value()};
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), pending, free_pending, GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(dialog));
  }
};

}  // namespace

std::unique_ptr<Alerts> make_gtk_alerts() {
  if (!gdk_display_get_default()) return nullptr;
  return std::make_unique<GtkAlerts>();
}

}  // namespace talvex::platform
