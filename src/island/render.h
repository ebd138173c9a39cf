#pragma once
// The island drawn offscreen from a description: the state JSON plus what
// the controller would otherwise supply (expansion, the settings panel, the
// notch, the eyes, the clock). For people looking at a change and for the
// picture tests; tools/island_render reads the description from a file.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/geometry.h"
#include "common/result.h"
#include "island_model/state.h"
#include "viewkit/canvas.h"

namespace talvex::island {

struct RenderSpec {
  island_model::IslandState state;
  bool expanded = false;
  bool show_settings = false;
  std::optional<std::string> open_reply;  // the job whose reply block is open
  double notch_width = 0;
  double top_height = 32;
  bool eyes = true;  // shown at rest
  double unix_seconds = 0;
  double scale = 2;
};

// The description's keys: "state" (the island's state object), "expanded",
// "showSettings", "eyes" (booleans), "notchWidth", "topHeight", "time" (Unix
// seconds) and "scale" (numbers), "openReply" (a job id); every one may be
// left out. A key of the wrong type, or a scale that is not above 0, is an
// error.
Result<RenderSpec> parse_render_spec(const nlohmann::json& description);

// The island as `to` shows it. With `from`, the change from `from` to `to`
// as the island animates it, `at` seconds after it began; the picture is
// then as large as the larger of the two islands.
std::unique_ptr<viewkit::Image> render_island(const RenderSpec& to, const RenderSpec* from = nullptr, double at = 0);

// The island's outline size for a description (what the controller's
// resize gives).
Size island_size(const RenderSpec& spec);

}  // namespace talvex::island
