#include "overlay/draw.h"

#include <cmath>
#include <exception>

#include "overlay/drawing_store.h"
#include "overlay/overlay_windows.h"
#include "runtime/tasks.h"

namespace talvex::overlay {
namespace {

std::optional<Point> point_of(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  const auto x = v.find("x");
  const auto y = v.find("y");
  if (x == v.end() || y == v.end() || !x->is_number() || !y->is_number()) return std::nullopt;
  const Point p{x->get<double>(), y->get<double>()};
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
  return p;
}

std::optional<Point> member_point(const nlohmann::json& mark, const char* key) {
  const auto it = mark.find(key);
  return it == mark.end() ? std::nullopt : point_of(*it);
}

std::vector<Point> points_of(const nlohmann::json& mark) {
  std::vector<Point> out;
  const auto it = mark.find("points");
  if (it == mark.end() || !it->is_array()) return out;
  for (const auto& item : *it) {
    if (auto p = point_of(item)) out.push_back(*p);
  }
  return out;
}

std::optional<Point> finite(Point p) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
  return p;
}

void carry(nlohmann::json& batch, std::optional<nlohmann::json>& kept, const char* key) {
  if (batch.contains(key)) {
    kept = batch[key];
  } else if (kept) {
    batch[key] = *kept;
  }
}

}  // namespace

nlohmann::ordered_json draw_report(const RecheckOutcome& outcome) {
  nlohmann::ordered_json out;
  out["checked"] = outcome.checked;
  out["because"] = outcome.because;
  auto moved = nlohmann::ordered_json::array();
  for (const auto& m : outcome.moved) {
    nlohmann::ordered_json item;
    item["id"] = m.id;
    if (m.label) item["label"] = *m.label;
    item["how"] = m.how;
    moved.push_back(std::move(item));
  }
  out["moved"] = std::move(moved);
  auto skipped = nlohmann::ordered_json::array();
  for (const auto& s : outcome.skipped) {
    nlohmann::ordered_json item;
    item["id"] = s.id;
    if (s.label) item["label"] = *s.label;
    item["reason"] = s.reason;
    if (s.app) item["app"] = *s.app;
    if (s.covered_by) item["coveredBy"] = *s.covered_by;
    skipped.push_back(std::move(item));
  }
  out["skipped"] = std::move(skipped);
  return out;
}

std::optional<Point> look_at_point(const nlohmann::json& mark) {
  if (!mark.is_object()) return std::nullopt;
  const auto kind_it = mark.find("kind");
  if (kind_it == mark.end() || !kind_it->is_string()) return std::nullopt;
  const auto kind = kind_it->get<std::string>();
  if (kind == "line") {
    const auto points = points_of(mark);
    if (points.empty()) return std::nullopt;
    return points.back();
  }
  if (kind == "shape") {
    const auto points = points_of(mark);
    if (points.empty()) return std::nullopt;
    Point sum{0, 0};
    for (const auto& p : points) {
      sum.x += p.x;
      sum.y += p.y;
    }
    const double n = static_cast<double>(points.size());
    return finite({sum.x / n, sum.y / n});
  }
  if (kind == "arrow") return member_point(mark, "to");
  if (kind == "strike" || kind == "underline") {
    const auto from = member_point(mark, "from");
    const auto to = member_point(mark, "to");
    if (!from || !to) return std::nullopt;
    return finite({(from->x + to->x) / 2, (from->y + to->y) / 2});
  }
  if (kind == "caption") return std::nullopt;
  if (const auto rect = mark.find("rect"); rect != mark.end()) {
    // A rect without its four numbers passes the mark over.
    if (!rect->is_object()) return std::nullopt;
    double v[4];
    const char* keys[] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
      const auto it = rect->find(keys[i]);
      if (it == rect->end() || !it->is_number()) return std::nullopt;
      v[i] = it->get<double>();
    }
    return finite({v[0] + v[2] / 2, v[1] + v[3] / 2});
  }
  return member_point(mark, "at");
}

Result<RecheckOutcome, std::string> overlay_draw_task(const DrawParts& parts, nlohmann::json batch) {
  if (batch.is_object()) {
    // No capture is kept yet, so a re-check request never finds its capture.
    batch.erase("recheck");
    auto record = parts.state->lock_ignoring_poison();
    carry(batch, record->carried_ink, "ink");
    carry(batch, record->carried_sounds, "sounds");
  }
  RecheckOutcome outcome;
  const bool privacy = parts.privacy && parts.privacy();
  struct Listed {
    WindowList windows;
    Result<std::vector<OverlayDisplay>, std::string> displays = std::vector<OverlayDisplay>{};
  };
  Listed listed;
  try {
    auto list_displays = parts.list_displays;
    auto list_windows = privacy ? std::function<WindowList()>() : parts.list_windows;
    listed = runtime::Tasks::block_on(parts.tasks->spawn_blocking([list_displays, list_windows] {
      Listed out;
      if (list_windows) out.windows = list_windows();
      out.displays = list_displays();
      return out;
    }));
  } catch (const std::exception& e) {
    return Err("visual overlay: draw task: " + std::string(e.what()));
  }
  if (!listed.displays.ok()) return Err(listed.displays.error());
  const auto& displays = listed.displays;
  if (parts.store) parts.store->save(*parts.state, batch, listed.windows, privacy);

  if (parts.eyes_active && parts.eyes_active() && parts.look_at && batch.is_object()) {
    const auto marks = batch.find("marks");
    if (marks != batch.end() && marks->is_array()) {
      for (const auto& mark : *marks) {
        if (auto p = look_at_point(mark)) {
          parts.look_at(p->x, p->y);
          break;
        }
      }
    }
  }
  if (auto shown = parts.windows->show_batch(*displays, batch); !shown.ok()) return Err(shown.error());
  return outcome;
}

}  // namespace talvex::overlay
