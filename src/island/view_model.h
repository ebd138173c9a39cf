#pragma once
// The island's observable view model: every island view reads it and acts
// only through its three hooks. Each assignment of a published field tells
// the observers which field changed and whether inside the island animation.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "island/eyes.h"
#include "island/geometry.h"
#include "island_model/state.h"

namespace talvex::island {

// The one spring every animated change of the island uses.
struct IslandAnimation {
  double response = 0.34;
  double damping_fraction = 0.86;
  double blend_duration = 0;
};
inline constexpr IslandAnimation kIslandAnimation{};

enum class ModelField {
  State,
  Expanded,
  Draft,
  ShapeSize,
  Geometry,
  FocusRequest,
  ComposerFocused,
  ShowSettings,
  OpenReply,
  ReplyMaxHeight,
};

struct ModelChange {
  ModelField field;
  bool animated;
  bool operator==(const ModelChange&) const = default;
};

class IslandViewModel {
 public:
  explicit IslandViewModel(std::shared_ptr<IslandEyes> eyes);

  const island_model::IslandState& state() const { return state_; }
  bool expanded() const { return expanded_; }
  const std::string& draft() const { return draft_; }
  Size shapeSize() const { return shape_size_; }
  const IslandGeometry& geometry() const { return geometry_; }
  std::int64_t focusRequest() const { return focus_request_; }
  bool composerFocused() const { return composer_focused_; }
  bool showSettings() const { return show_settings_; }
  const std::optional<std::string>& openReply() const { return open_reply_; }
  double replyMaxHeight() const { return reply_max_height_; }
  IslandEyes& eyes() const { return *eyes_; }
  const std::shared_ptr<IslandEyes>& eyes_ptr() const { return eyes_; }

  void set_state(island_model::IslandState state, bool animated = false);
  void set_expanded(bool expanded, bool animated = false);
  void set_draft(std::string draft, bool animated = false);
  void set_shape_size(Size size, bool animated = false);
  void set_geometry(IslandGeometry geometry, bool animated = false);
  void request_focus();
  void set_composer_focused(bool focused, bool animated = false);
  void set_show_settings(bool show, bool animated = false);
  void set_open_reply(std::optional<std::string> id, bool animated = false);
  void set_reply_max_height(double height, bool animated = false);

  void observe(std::function<void(const ModelChange&)> observer);

  // Set by the controller's start.
  std::function<void(const nlohmann::json&)> send;
  std::function<void()> onCollapse;
  std::function<void(const std::string&)> onToggleReply;
  // Opens or closes the settings panel; the controller also refits the
  // panel to it. Unset, only the flag flips.
  std::function<void()> onToggleSettings;

 private:
  void publish(ModelField field, bool animated);

  island_model::IslandState state_;
  bool expanded_ = false;
  std::string draft_;
  Size shape_size_{120, 24};
  IslandGeometry geometry_;
  std::int64_t focus_request_ = 0;
  bool composer_focused_ = false;
  bool show_settings_ = false;
  std::optional<std::string> open_reply_;
  double reply_max_height_ = 320;
  std::shared_ptr<IslandEyes> eyes_;
  std::vector<std::function<void(const ModelChange&)>> observers_;
};

}  // namespace talvex::island
