#pragma once
// Showing a saved drawing again, whole or a step at a time: its windows
// matched to the ones on screen now and every mark re-checked as if the
// saved windows were a fresh capture, so marks follow windows that moved.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_reader.h"
#include "common/result.h"
#include "overlay/displays.h"
#include "overlay/draw.h"
#include "overlay/visual_overlay_state.h"
#include "overlay/window_fact.h"

namespace talvex::overlay {

struct ReplayResult {
  std::string id;
  std::string kind;
  std::uint64_t steps = 0;
  std::vector<std::uint64_t> shown_steps;
  std::uint64_t moved = 0;
  std::uint64_t skipped = 0;
  std::uint64_t marks = 0;
};

// Keys in ascending order, for socket replies.
nlohmann::json replay_result_to_json(const ReplayResult& result);
// id, kind, steps, shownSteps, moved, skipped, marks in that order.
nlohmann::ordered_json replay_result_to_ordered_json(const ReplayResult& result);

// {id, step, next}, each optional (null as absent), or the array form.
talvex::json::ReadResult<ReplayRequest> read_replay_request(const talvex::json::Value& value);

// Each saved window matched to a current one: by number, else by owner and
// layer with the nearest size; matched facts keep their saved bounds.
WindowList translate_saved_windows(const WindowList& saved, const WindowList& current);

struct SavedSteps {
  std::vector<nlohmann::json> batches;
  std::vector<OverlayDisplay> displays;
  std::uint64_t moved = 0;
  std::uint64_t skipped = 0;
};

// Blocking: the chosen steps re-checked against the drawing's windows and snapped.
Result<SavedSteps, std::string> recheck_saved_steps(const DrawParts& parts, const Drawing& drawing,
                                                    const std::vector<std::size_t>& steps);

// Blocking, as a draw is.
Result<ReplayResult, std::string> overlay_replay_step(const DrawParts& parts, const ReplayRequest& request);

}  // namespace talvex::overlay
