#pragma once
// The displays and overlay windows as the overlay sees them: the display
// list, the overlay windows among the application's windows, their
// click-through switch, and the operations of the overlay windows and the
// drawing pipeline the other overlay parts call through one struct, so
// tests (and the windows, until they are built) supply them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "overlay/geometry.h"

namespace talvex::runtime {
class App;
}
namespace talvex::platform {
class PointerState;
class ScreenSource;
}

namespace talvex::overlay {

struct OverlayDisplay {
  std::uint32_t id = 0;
  Rect frame;  // points, top-left origin at the primary display's corner
  bool is_primary = false;
  double scale_factor = 1;
  friend bool operator==(const OverlayDisplay&, const OverlayDisplay&) = default;
};

// {displayId, isPrimary, frame {x, y, width, height}}; no scale factor.
nlohmann::ordered_json to_json(const OverlayDisplay& display);

inline constexpr std::string_view kOverlayLabelPrefix = "visual-overlay-";

// The monitors of `screens`, with frames moved so that the primary one's
// top-left corner is the origin (the first monitor when none is primary).
Result<std::vector<OverlayDisplay>, std::string> overlay_list_displays(platform::ScreenSource& screens);

// The pointer in display points (top-left origin, y down), converted with
// the height of the first primary display of `displays`; none without a
// primary display or a pointer reading.
std::optional<Point> pointer_in_display_space(const std::vector<OverlayDisplay>& displays,
                                              platform::PointerState& pointer);

// Labels of the application's windows that begin with "visual-overlay-".
std::vector<std::string> list_overlay_windows(const runtime::App& app);

// The window's "ignoreCursorEvents" property; a failure is logged only.
void set_overlay_click_through(runtime::App& app, const std::string& label, bool ignore);

struct DrawingSummary {
  std::string id;
  std::string kind;
  std::int64_t steps = 0;
  std::int64_t created_ms = 0;
};

// Replay outcome as the replay step reports it; `shown_steps` empty means
// nothing could be shown.
struct ReplayOutcome {
  nlohmann::json object;  // id, kind, steps, shownSteps, moved, skipped, marks
  std::size_t shown_steps = 0;
};

struct ReplayRequest {
  std::optional<std::string> id;
  std::optional<std::uint64_t> step;
  bool next = false;
};

// The operations of the overlay windows, drawing store and replay.
struct OverlayOperations {
  // Reconciles the windows with the displays; answers the new sequence.
  std::function<Result<std::uint64_t, std::string>(const std::vector<OverlayDisplay>&)> ensure_overlay_windows;
  std::function<Status(const nlohmann::json& batch)> overlay_draw_task;
  std::function<void()> clear_overlay;
  std::function<Result<ReplayOutcome, std::string>(const ReplayRequest&)> overlay_replay_step;
  std::function<nlohmann::json(const ReplayOutcome&)> replay_result_to_json;
  // None: no drawings folder.
  std::function<std::optional<std::vector<DrawingSummary>>()> list_drawing_summaries;
};

}  // namespace talvex::overlay
