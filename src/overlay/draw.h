#pragma once
// The draw pipeline: one batch of marks re-checked against the capture it
// names, kept as a step of the turn's drawing and made visible on every
// display.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_value.h"
#include "common/result.h"
#include "overlay/displays.h"
#include "overlay/geometry.h"
#include "overlay/recheck.h"
#include "overlay/visual_overlay_state.h"
#include "overlay/window_fact.h"

namespace talvex::platform {
class AxElements;
}

namespace talvex::overlay {

class DrawingStore;
class OverlayWindows;

struct DrawParts {
  std::shared_ptr<OverlayWindows> windows;
  std::shared_ptr<OverlayRecordLock> state;
  std::function<Result<std::vector<OverlayDisplay>, std::string>()> list_displays;
  // Read once per draw: the re-check compares with it and a new drawing
  // keeps it. Once per replay likewise.
  std::function<WindowList()> list_windows;
  std::shared_ptr<DrawingStore> store;  // none: nothing is saved
  std::function<bool()> privacy;
  std::function<bool()> eyes_active;
  std::function<void(double x, double y)> look_at;
  // The live screen a re-check compares with, and the elements marks snap
  // to; none skips each.
  std::shared_ptr<SceneSource> scene;
  std::shared_ptr<platform::AxElements> elements;
  std::int32_t own_pid = 0;
};

struct RecheckRequest {
  std::uint64_t capture_id = 0;
  std::uint32_t agent_actions = 0;
};

// {captureId, agentActions} or [captureId, agentActions?]; none for
// anything else (a repeated key included).
std::optional<RecheckRequest> read_recheck_request(const talvex::json::Value& value);

// {checked, because, moved, skipped}; absent optional members left out.
nlohmann::ordered_json draw_report(const RecheckOutcome& outcome);

// Where the island's eyes look for a mark; none passes the mark over.
std::optional<Point> look_at_point(const nlohmann::json& mark);

// Blocking (windows and displays listed, the drawing saved): on the
// blocking pool. `raw_recheck`: the batch's `recheck` as it was sent,
// repeated keys kept; without it the member is read from the batch.
Result<RecheckOutcome, std::string> overlay_draw_task(const DrawParts& parts, nlohmann::json batch,
                                                      const talvex::json::Value* raw_recheck = nullptr);

// The last `recheck` member of an object batch, as sent.
const talvex::json::Value* recheck_member(const talvex::json::Value& batch);

// Looks the eyes at the first mark, ensures the windows and sends the batch
// to every ready page.
Status show_batch(const DrawParts& parts, const std::vector<OverlayDisplay>& displays, const nlohmann::json& batch);

}  // namespace talvex::overlay
