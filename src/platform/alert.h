#pragma once
// Modal alerts with a dismiss button and an optional action button, which
// comes first and is the default. `show` runs on the main thread and
// returns at once; `answer` is called once, on the main thread, with whether
// the action button was chosen. An alert that goes away unanswered drops
// `answer` without calling it. The GTK one exists only with a display.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace talvex::platform {

struct AlertText {
  std::string title;
  std::string message;
  std::string dismiss;
  std::optional<std::string> action;
  bool operator==(const AlertText&) const = default;
};

class Alerts {
 public:
  virtual ~Alerts() = default;
  virtual void show(const AlertText& text, std::function<void(bool action_chosen)> answer) = 0;
};

// Records what it shows and answers from a script: each queued answer once,
// then the default. An unanswered alert is dropped.
class SimulatedAlerts final : public Alerts {
 public:
  enum class Answer { Action, Dismiss, Never };
  void show(const AlertText& text, std::function<void(bool action_chosen)> answer) override;
  void script(std::vector<Answer> answers);
  void answer_by_default(Answer answer);
  std::vector<AlertText> shown() const;

 private:
  mutable std::mutex mutex_;
  std::vector<AlertText> shown_;
  std::deque<Answer> script_;
  Answer default_ = Answer::Dismiss;
};

// A GTK message dialog kept above other windows and brought to the front;
// null without a display.
std::unique_ptr<Alerts> make_gtk_alerts();

}  // namespace talvex::platform
