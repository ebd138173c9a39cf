#pragma once
// The island's single owner: its view model, panel, the program's action
// callback and the delayed items that time expanding, peeking, collapsing
// and shrinking. Main thread only; the entry points hop there first.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "island/host.h"
#include "island/ports.h"
#include "island/talvex_island.h"
#include "island/view_model.h"

namespace talvex::island {

class IslandController : public std::enable_shared_from_this<IslandController> {
 public:
  static constexpr double kDwellDelay = 0.18;
  static constexpr double kCollapseDelay = 0.6;
  static constexpr double kReadingCollapseDelay = 1.6;
  static constexpr double kPeek = 6.0;
  static constexpr double kShrinkDelay = 0.45;

  static std::shared_ptr<IslandController> create(IslandPorts ports);
  // The module's controller, created on first use from island_ports().
  static std::shared_ptr<IslandController> shared();
  // Drops the module's controller so the next shared() makes a new one
  // (tests).
  static void reset_shared();

  IslandViewModel& model() { return model_; }
  const IslandViewModel& model() const { return model_; }
  const IslandPorts& ports() const { return ports_; }
  platform::IslandPanel* panel() const { return panel_.get(); }
  // What fills the panel; none before start or without views.
  IslandHost* host() const { return host_.get(); }

  void start(talvex_island_action_callback callback);
  void update(std::string_view json_text);
  void setExpanded(bool expanded, bool focus);
  void setVisible(bool visible);
  void setEyes(bool on);
  void send(const nlohmann::json& action);
  void pointerEntered();
  void pointerExited();
  // Another window took the keys: the composer has them no more, and with
  // the pointer away the island folds unless something keeps it open.
  void keyLost();
  void toggleReply(const std::string& job_id);
  // The settings panel opens or closes and the panel is refitted to it.
  void toggleSettings();
  void resize(bool animated);
  void scheduleCollapse(double delay);
  void collapseIfIdle();
  bool keepsOpen() const;
  std::optional<Point> eyesLocation() const;
  void screenParametersChanged();

  bool pointerInside() const { return pointer_inside_; }
  std::optional<double> peekUntil() const { return peek_until_; }
  bool replyOpenedByHand() const { return reply_opened_by_hand_; }

 private:
  explicit IslandController(IslandPorts ports);
  IslandGeometry current_geometry() const;
  void place(Size size);
  template <typename F>
  platform::QueuedWork later(double delay, F f);

  IslandPorts ports_;
  IslandViewModel model_;
  std::unique_ptr<platform::IslandPanel> panel_;
  std::unique_ptr<IslandHost> host_;  // after the panel: goes first
  talvex_island_action_callback callback_ = nullptr;
  bool pointer_inside_ = false;
  platform::QueuedWork dwell_;
  platform::QueuedWork collapse_later_;
  platform::QueuedWork shrink_later_;
  std::optional<double> peek_until_;
  bool reply_opened_by_hand_ = false;
};

// The outline size the controller gives the model's content: 16 wider for
// the shoulders, at least the top strip high. With the island expanded and a
// reply open, first moves the reply's height cap (120 to 320) so the island
// fits the screen less 32, measuring again when the cap moved.
Size fit_shape_size(IslandViewModel& model, const std::function<Size(const IslandViewModel&)>& measure);

// The reply that stays or becomes open after a state change.
std::optional<std::string> decideOpenReply(const std::optional<std::string>& open_reply, bool opened_by_hand,
                                           const std::vector<island_model::IslandJob>& old_jobs,
                                           const std::vector<island_model::IslandJob>& new_jobs);

// The first job that is now done or failed and was in another state before.
const island_model::IslandJob* just_finished(const std::vector<island_model::IslandJob>& old_jobs,
                                             const std::vector<island_model::IslandJob>& new_jobs);

}  // namespace talvex::island
