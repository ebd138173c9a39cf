#pragma once
// The draw pipeline: one batch of marks kept as a step of the turn's
// drawing and made visible on every display. The re-check against a
// capture is left out until captures are kept, so every batch is drawn
// unchecked.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "overlay/displays.h"
#include "overlay/geometry.h"
#include "overlay/visual_overlay_state.h"
#include "overlay/window_fact.h"

namespace talvex::runtime {
class Tasks;
}

namespace talvex::overlay {

class DrawingStore;
class OverlayWindows;

struct DrawParts {
  std::shared_ptr<OverlayWindows> windows;
  std::shared_ptr<OverlayRecordLock> state;
  // Listed on the blocking pool.
  std::function<Result<std::vector<OverlayDisplay>, std::string>()> list_displays;
  // Read on the blocking pool with the displays; kept with a new drawing.
  std::function<WindowList()> list_windows;
  std::shared_ptr<DrawingStore> store;  // none: nothing is saved
  std::function<bool()> privacy;
  std::function<bool()> eyes_active;
  std::function<void(double x, double y)> look_at;
  runtime::Tasks* tasks = nullptr;
};

struct MovedMark {
  std::string id;
  std::optional<std::string> label;
  std::string how;
};
struct SkippedMark {
  std::string id;
  std::optional<std::string> label;
  std::string reason;
  std::optional<std::string> app;
  std::optional<std::string> covered_by;
};
struct RecheckOutcome {
  std::vector<std::string> because;
  std::vector<MovedMark> moved;
  std::vector<SkippedMark> skipped;
  bool checked = false;
};

// {checked, because, moved, skipped}; absent optional members left out.
nlohmann::ordered_json draw_report(const RecheckOutcome& outcome);

// Where the island's eyes look for a mark; none passes the mark over.
std::optional<Point> look_at_point(const nlohmann::json& mark);

Result<RecheckOutcome, std::string> overlay_draw_task(const DrawParts& parts, nlohmann::json batch);

}  // namespace talvex::overlay
