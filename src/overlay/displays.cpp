#include "overlay/displays.h"

#include <algorithm>

#include "common/log.h"
#include "platform/pointer_state.h"
#include "platform/screen_source.h"
#include "runtime/app.h"

namespace talvex::overlay {
namespace {
constexpr std::string_view kDisplaysTarget = "talvex_lib::features::visual_overlay::windows";
}  // namespace

nlohmann::ordered_json to_json(const OverlayDisplay& display) {
  nlohmann::ordered_json out;
  out["displayId"] = display.id;
  out["isPrimary"] = display.is_primary;
  out["frame"] = {{"x", display.frame.x},
                  {"y", display.frame.y},
                  {"width", display.frame.width},
                  {"height", display.frame.height}};
  return out;
}

Result<std::vector<OverlayDisplay>, std::string> overlay_list_displays(platform::ScreenSource& screens) {
  auto monitors = screens.monitors();
  if (!monitors.ok()) return fail("visual overlay: list displays: " + monitors.error());
  const platform::MonitorDesc* origin = nullptr;
  for (const auto& m : *monitors) {
    if (m.is_primary && !origin) origin = &m;
  }
  if (!origin && !monitors->empty()) origin = &monitors->front();
  std::vector<OverlayDisplay> out;
  for (const auto& m : *monitors) {
    OverlayDisplay d;
    d.id = m.id;
    d.is_primary = m.is_primary;
    d.frame = {static_cast<double>(m.x) - origin->x, static_cast<double>(m.y) - origin->y,
               static_cast<double>(m.width), static_cast<double>(m.height)};
    out.push_back(d);
  }
  return out;
}

std::optional<Point> pointer_in_display_space(const std::vector<OverlayDisplay>& displays,
                                              platform::PointerState& pointer) {
  const auto primary = std::find_if(displays.begin(), displays.end(), [](const auto& d) { return d.is_primary; });
  if (primary == displays.end()) return std::nullopt;
  const auto location = pointer.location();
  if (!location) return std::nullopt;
  return Point{location->x, primary->frame.height - location->y};
}

std::vector<std::string> list_overlay_windows(const runtime::App& app) {
  std::vector<std::string> out;
  for (auto& label : app.window_labels()) {
    if (label.starts_with(kOverlayLabelPrefix)) out.push_back(std::move(label));
  }
  return out;
}

void set_overlay_click_through(runtime::App& app, const std::string& label, bool ignore) {
  if (auto s = app.set_window_property(label, "ignoreCursorEvents", ignore); !s.ok()) {
    log::warn(kDisplaysTarget, "visual overlay: set_ignore_cursor_events({}) on {}: {}", ignore, label, s.error());
  }
}

}  // namespace talvex::overlay
