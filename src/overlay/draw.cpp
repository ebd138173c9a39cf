#include "overlay/draw.h"

#include <array>
#include <cmath>
#include <exception>

#include "common/json_reader.h"
#include "common/log.h"
#include "overlay/drawing_store.h"
#include "overlay/overlay_windows.h"

namespace talvex::overlay {
namespace {

constexpr std::string_view kDrawTarget = "talvex_lib::features::visual_overlay";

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

namespace {
std::optional<Point> mark_point(const nlohmann::json& mark) {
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
}  // namespace

// A mark whose point is not finite is passed over like one without a point.
std::optional<Point> look_at_point(const nlohmann::json& mark) {
  const auto p = mark_point(mark);
  return p ? finite(*p) : std::nullopt;
}

std::optional<RecheckRequest> read_recheck_request(const json::Value& value) {
  static constexpr std::array<std::string_view, 2> kFields{"captureId", "agentActions"};
  const json::RecordShape shape{"struct RecheckRequest", kFields, true};
  RecheckRequest out;
  auto seen = json::read_record(value, shape, [&out](std::size_t i, const json::Value& v) -> Result<void, json::Error> {
    if (i == 0) {
      TALVEX_TRY_ASSIGN(out.capture_id, json::read_u64(v));
    } else {
      TALVEX_TRY_ASSIGN(out.agent_actions, json::read_u32(v));
    }
    return {};
  });
  if (!seen.ok() || !(*seen)[0]) return std::nullopt;
  return out;
}

const json::Value* recheck_member(const json::Value& batch) {
  if (!batch.is_object()) return nullptr;
  const json::Value* found = nullptr;
  for (const auto& [key, value] : batch.members) {
    if (key == "recheck") found = &value;
  }
  return found;
}

Status show_batch(const DrawParts& parts, const std::vector<OverlayDisplay>& displays, const nlohmann::json& batch) {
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
  return parts.windows->show_batch(displays, batch);
}

Result<RecheckOutcome, std::string> overlay_draw_task(const DrawParts& parts, nlohmann::json batch,
                                                      const json::Value* raw_recheck) {
  std::shared_ptr<const CaptureScene> capture;
  std::uint64_t agent_actions = 0;
  if (batch.is_object()) {
    if (const auto it = batch.find("recheck"); it != batch.end()) {
      const auto request = read_recheck_request(raw_recheck ? *raw_recheck : json::Value::from_nlohmann(*it));
      batch.erase(it);
      if (request) {
        auto record = parts.state->lock_ignoring_poison();
        if (record->last_capture && record->last_capture->id == request->capture_id) {
          capture = record->last_capture->scene;
          agent_actions = request->agent_actions;
        }
      }
    }
    auto record = parts.state->lock_ignoring_poison();
    carry(batch, record->carried_ink, "ink");
    carry(batch, record->carried_sounds, "sounds");
  }
  struct Job {
    RecheckOutcome outcome;
    nlohmann::json batch;
    WindowList windows;
    Result<std::vector<OverlayDisplay>, std::string> displays = std::vector<OverlayDisplay>{};
  };
  Job done;
  try {
    // One window list for the draw: the check compares with it and the drawing keeps it.
    const bool recheck = capture && parts.scene;
    const bool kept = !(parts.privacy && parts.privacy());
    WindowList windows;
    if ((recheck || kept) && parts.list_windows) windows = parts.list_windows();
    if (recheck) done.outcome = recheck_batch(batch, *capture, windows, agent_actions, parts.own_pid, *parts.scene);
    if (parts.elements) snap_marks_to_elements(batch, *parts.elements, parts.own_pid);
    if (kept) done.windows = std::move(windows);
    done.displays = parts.list_displays();
    done.batch = std::move(batch);
  } catch (const std::exception& e) {
    return Err("visual overlay: draw task: " + std::string(e.what()));
  }
  if (!done.displays.ok()) return Err(done.displays.error());
  const auto& outcome = done.outcome;
  if (!outcome.moved.empty() || !outcome.skipped.empty()) {
    std::string because;
    for (const auto& b : outcome.because) because += (because.empty() ? "" : ", ") + b;
    log::info(kDrawTarget, "visual overlay: screen changed since the capture ({}): {} moved, {} not drawn", because,
              outcome.moved.size(), outcome.skipped.size());
  }
  const auto& shown = done.batch;
  if (parts.store) parts.store->save(*parts.state, shown, done.windows, parts.privacy && parts.privacy());
  if (auto s = show_batch(parts, *done.displays, shown); !s.ok()) return Err(s.error());
  return std::move(done.outcome);
}

}  // namespace talvex::overlay
