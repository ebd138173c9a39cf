#include "overlay/replay.h"

#include <array>
#include <cmath>
#include <exception>
#include <set>

#include "overlay/drawing_store.h"
#include "overlay/overlay_windows.h"

namespace talvex::overlay {
namespace {

template <typename J>
J result_json(const ReplayResult& r) {
  J out;
  out["id"] = r.id;
  out["kind"] = r.kind;
  out["steps"] = r.steps;
  out["shownSteps"] = r.shown_steps;
  out["moved"] = r.moved;
  out["skipped"] = r.skipped;
  out["marks"] = r.marks;
  return out;
}

// Runs one step of the replay's blocking work, what it throws answered.
template <typename F>
auto guarded(F job) -> Result<decltype(job()), std::string> {
  try {
    return job();
  } catch (const std::exception& e) {
    return Err("replay: " + std::string(e.what()));
  }
}

}  // namespace

nlohmann::json replay_result_to_json(const ReplayResult& result) { return result_json<nlohmann::json>(result); }

nlohmann::ordered_json replay_result_to_ordered_json(const ReplayResult& result) {
  return result_json<nlohmann::ordered_json>(result);
}

json::ReadResult<ReplayRequest> read_replay_request(const json::Value& value) {
  static constexpr std::array<std::string_view, 3> kFields{"id", "step", "next"};
  const json::RecordShape shape{"struct ReplayRequest", kFields, true};
  ReplayRequest out;
  auto seen = json::read_record(value, shape, [&out](std::size_t i, const json::Value& v) -> Result<void, json::Error> {
    if (v.is_null() && i < 2) return {};
    if (i == 0) {
      TALVEX_TRY_ASSIGN(out.id, json::read_string(v));
    } else if (i == 1) {
      TALVEX_TRY_ASSIGN(out.step, json::read_u64(v));
    } else {
      TALVEX_TRY_ASSIGN(out.next, json::read_bool(v));
    }
    return {};
  });
  if (!seen.ok()) return Err(seen.error());
  return out;
}

WindowList translate_saved_windows(const WindowList& saved, const WindowList& current) {
  WindowList out;
  out.reserve(saved.size());
  std::set<std::uint32_t> claimed;
  for (const auto& s : saved) {
    const auto same = std::find_if(current.begin(), current.end(), [&s](const WindowFact& c) { return c.number == s.number; });
    if (same != current.end()) {
      claimed.insert(s.number);
      out.push_back(s);
      continue;
    }
    const WindowFact* best = nullptr;
    double best_sum = 0;
    for (const auto& c : current) {
      if (c.owner != s.owner || c.layer != s.layer || claimed.contains(c.number)) continue;
      const double sum = std::abs(c.bounds.width - s.bounds.width) + std::abs(c.bounds.height - s.bounds.height);
      if (!best || sum < best_sum) {
        best = &c;
        best_sum = sum;
      }
    }
    WindowFact fact = s;
    if (best) {
      fact.number = best->number;
      fact.pid = best->pid;
      claimed.insert(best->number);
    }
    out.push_back(std::move(fact));
  }
  return out;
}

Result<SavedSteps, std::string> recheck_saved_steps(const DrawParts& parts, const Drawing& drawing,
                                                    const std::vector<std::size_t>& steps) {
  SavedSteps out;
  // Read once: the saved windows are matched to it and every step is checked against it.
  const WindowList current = parts.list_windows ? parts.list_windows() : WindowList{};
  CaptureScene scene;
  scene.windows = translate_saved_windows(drawing.windows, current);
  for (const std::size_t i : steps) {
    nlohmann::json batch = drawing.batches[i];
    if (parts.scene) {
      const auto outcome = recheck_batch(batch, scene, current, 1, parts.own_pid, *parts.scene);
      out.moved += outcome.moved.size();
      out.skipped += outcome.skipped.size();
    }
    out.batches.push_back(std::move(batch));
  }
  if (parts.elements) {
    for (auto& batch : out.batches) snap_marks_to_elements(batch, *parts.elements, parts.own_pid);
  }
  TALVEX_TRY_ASSIGN(out.displays, parts.list_displays());
  return out;
}

Result<ReplayResult, std::string> overlay_replay_step(const DrawParts& parts, const ReplayRequest& request) {
  if (parts.privacy && parts.privacy()) return Err(std::string("replay is off in privacy mode"));
  if (!parts.store || !parts.store->folder()) return Err(std::string("no app data folder"));
  TALVEX_TRY_ASSIGN(auto loaded, guarded([&] { return parts.store->load(request.id); }));
  if (!loaded) return Err(std::string("no saved drawing to replay"));
  const Drawing drawing = std::move(*loaded);
  const auto last = parts.state->lock_ignoring_poison()->last_replay;
  const std::size_t steps = drawing.batches.size();

  std::vector<std::size_t> chosen;
  if (request.step) {
    if (*request.step >= steps) {
      return Err("this drawing has " + std::to_string(steps) + " step(s); step " + std::to_string(*request.step) +
                 " does not exist");
    }
    chosen.push_back(static_cast<std::size_t>(*request.step));
  } else if (request.next) {
    const std::size_t n = last && last->id == drawing.id ? last->step + 1 : 0;
    if (n >= steps) return Err(std::string("that was the last step"));
    chosen.push_back(n);
  } else {
    for (std::size_t i = 0; i < steps; ++i) chosen.push_back(i);
  }

  TALVEX_TRY_ASSIGN(auto rechecked, guarded([&] { return recheck_saved_steps(parts, drawing, chosen); }));
  if (!rechecked.ok()) return Err(rechecked.error());
  const SavedSteps& saved = *rechecked;

  ReplayResult result;
  result.id = drawing.id;
  result.kind = summarize(drawing).kind;
  result.steps = steps;
  result.moved = saved.moved;
  result.skipped = saved.skipped;
  parts.windows->clear();
  for (std::size_t k = 0; k < chosen.size(); ++k) {
    const auto& batch = saved.batches[k];
    const auto marks = batch.is_object() ? batch.find("marks") : batch.end();
    if (!batch.is_object() || marks == batch.end() || !marks->is_array() || marks->empty()) continue;
    if (auto shown = show_batch(parts, saved.displays, batch); !shown.ok()) return Err(shown.error());
    result.marks += marks->size();
    result.shown_steps.push_back(chosen[k]);
  }
  if (!result.shown_steps.empty()) {
    parts.state->lock_ignoring_poison()->last_replay =
        LastReplay{drawing.id, static_cast<std::size_t>(result.shown_steps.back())};
  }
  return result;
}

}  // namespace talvex::overlay
