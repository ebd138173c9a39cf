#include "overlay/drawing_store.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "common/file_io.h"
#include "common/json_limited.h"
#include "common/log.h"
#include "common/unicode.h"
#include "overlay/geometry.h"

namespace talvex::overlay {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view kDrawingStoreTarget = "talvex_lib::features::visual_overlay::replay";

ordered_json window_json(const WindowFact& w) {
  ordered_json out;
  out["number"] = w.number;
  out["pid"] = w.pid;
  out["owner"] = w.owner;
  out["layer"] = w.layer;
  out["bounds"] = rect_to_json(w.bounds);
  return out;
}

template <typename T>
std::optional<T> integer(const json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(n);
  }
  const auto n = v.get<std::int64_t>();
  if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      (n > 0 && static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
    return std::nullopt;
  }
  return static_cast<T>(n);
}

std::optional<double> coordinate(const json& v) {
  if (v.is_null()) return std::nan("");
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

// A member by name of an object, or by position of an array.
const json* member(const json& v, const char* key, std::size_t index) {
  if (v.is_object()) {
    const auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
  }
  if (v.is_array() && index < v.size()) return &v[index];
  return nullptr;
}

std::optional<Rect> parse_bounds(const json& v) {
  const char* keys[] = {"x", "y", "width", "height"};
  double out[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const json* m = member(v, keys[i], i);
    if (!m) return std::nullopt;
    auto c = coordinate(*m);
    if (!c) return std::nullopt;
    out[i] = *c;
  }
  return Rect{out[0], out[1], out[2], out[3]};
}

std::optional<WindowFact> parse_window(const json& v) {
  const json* number = member(v, "number", 0);
  const json* pid = member(v, "pid", 1);
  const json* owner = member(v, "owner", 2);
  const json* layer = member(v, "layer", 3);
  const json* bounds = member(v, "bounds", 4);
  if (!number || !pid || !owner || !layer || !bounds || !owner->is_string()) return std::nullopt;
  auto n = integer<std::uint32_t>(*number);
  auto p = integer<std::int32_t>(*pid);
  auto l = integer<std::int32_t>(*layer);
  auto b = parse_bounds(*bounds);
  if (!n || !p || !l || !b) return std::nullopt;
  return WindowFact{*n, *p, owner->get<std::string>(), *l, *b};
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

bool newer(const Drawing& a, const Drawing& b) {
  if (a.created_ms != b.created_ms) return a.created_ms > b.created_ms;
  return a.id > b.id;
}

}  // namespace

std::string serialize_drawing(const Drawing& drawing) {
  ordered_json out;
  out["version"] = drawing.version;
  out["id"] = drawing.id;
  out["turnId"] = drawing.turn_id;
  out["createdMs"] = drawing.created_ms;
  auto batches = ordered_json::array();
  for (const auto& b : drawing.batches) batches.push_back(ordered_json::parse(b.dump()));
  out["batches"] = std::move(batches);
  auto windows = ordered_json::array();
  for (const auto& w : drawing.windows) windows.push_back(window_json(w));
  out["windows"] = std::move(windows);
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<Drawing> parse_drawing(std::string_view text) {
  // A file's nesting is bounded before anything copies or writes it.
  const auto parsed = talvex::json::parse_limited(text);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const json& v = *parsed;
  for (const char* key : {"version", "id", "turnId", "createdMs", "batches", "windows"}) {
    if (!v.contains(key)) return std::nullopt;
  }
  Drawing d;
  auto version = integer<std::uint32_t>(v["version"]);
  auto created = integer<std::uint64_t>(v["createdMs"]);
  if (!version || !created || !v["id"].is_string() || !v["turnId"].is_string() || !v["batches"].is_array() ||
      !v["windows"].is_array()) {
    return std::nullopt;
  }
  d.version = *version;
  d.created_ms = *created;
  d.id = v["id"].get<std::string>();
  d.turn_id = v["turnId"].get<std::string>();
  for (const auto& b : v["batches"]) {
    if (!b.is_object()) return std::nullopt;
    d.batches.push_back(b);
  }
  for (const auto& w : v["windows"]) {
    auto fact = parse_window(w);
    if (!fact) return std::nullopt;
    d.windows.push_back(std::move(*fact));
  }
  return d;
}

std::string turn_slug(std::string_view turn_id) {
  // Counted in characters, so "é" is one "_" and the limit is 40 characters.
  std::string out;
  for (const char32_t c : unicode::decode_lossy(turn_id)) {
    if (out.size() == 40) break;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    out.push_back(keep ? static_cast<char>(c) : '_');
  }
  return out.empty() ? std::string("turn") : out;
}

DrawingSummary summarize(const Drawing& drawing) {
  bool tour = drawing.batches.size() >= 2;
  if (drawing.batches.size() == 1) {
    const auto marks = drawing.batches[0].find("marks");
    if (marks != drawing.batches[0].end() && marks->is_array()) {
      for (const auto& m : *marks) {
        if (m.is_object() && m.value("kind", json()) == "target") tour = true;
      }
    }
  }
  return {drawing.id, tour ? "tour" : "drawing", static_cast<std::int64_t>(drawing.batches.size()),
          static_cast<std::int64_t>(drawing.created_ms)};
}

void DrawingStore::save(OverlayRecordLock& state, const nlohmann::json& batch, const WindowList& windows, bool privacy) {
  const auto marks = batch.is_object() ? batch.find("marks") : batch.end();
  if (!batch.is_object() || marks == batch.end() || !marks->is_array() || marks->empty()) return;
  if (privacy) {
    state.lock_ignoring_poison()->current_drawing.reset();
    return;
  }
  if (!folder_) return;
  const auto turn = batch.find("turnId");
  const std::string turn_id = turn != batch.end() && turn->is_string() ? turn->get<std::string>() : "turn";
  const std::uint64_t now = now_ms_ ? now_ms_() : 0;
  Drawing drawing;
  {
    auto record = state.lock_ignoring_poison();
    auto current = std::move(record->current_drawing);
    record->current_drawing.reset();
    if (current && current->turn_id == turn_id) {
      drawing = std::move(*current);
    } else {
      drawing.created_ms = now;
      drawing.id = std::to_string(now) + "-" + turn_slug(turn_id);
      drawing.turn_id = turn_id;
      drawing.windows.assign(windows.begin(), windows.begin() + std::min(windows.size(), kDrawingWindowLimit));
    }
    if (drawing.batches.size() < kDrawingBatchLimit) {
      json step = batch;
      step.erase("recheck");
      drawing.batches.push_back(std::move(step));
      if (serialize_drawing(drawing).size() > kDrawingByteLimit) drawing.batches.pop_back();
    }
    record->current_drawing = drawing;
  }
  if (drawing.batches.empty()) return;
  std::lock_guard files(files_);
  if (auto written = write(drawing); !written.ok()) {
    log::warn(kDrawingStoreTarget, "visual overlay: save drawing: {}", written.error());
    return;
  }
  prune(now);
}

Status DrawingStore::write(const Drawing& drawing) {
  std::error_code ec;
  create_private_directories(*folder_, ec);
  if (ec) return fail("create " + folder_->string() + ": " + ec.message());
  const std::string bytes = serialize_drawing(drawing);
  const fs::path tmp = *folder_ / (drawing.id + ".tmp");
  const fs::path final_path = *folder_ / (drawing.id + ".json");
  {
    (void)create_private_file(tmp);  // the stream below keeps its mode; it reports a failure itself
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) return fail("write " + tmp.string() + ": " + std::generic_category().message(errno));
  }
  fs::rename(tmp, final_path, ec);
  if (ec) return fail("save " + final_path.string() + ": " + ec.message());
  return {};
}

void DrawingStore::prune(std::uint64_t now) {
  std::error_code ec;
  fs::directory_iterator it(*folder_, ec);
  if (ec) return;
  std::vector<std::pair<std::uint64_t, fs::path>> kept;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    const auto ext = path.extension();
    std::error_code gone;
    if (ext == ".tmp") {
      fs::remove(path, gone);
      continue;
    }
    if (ext != ".json") continue;
    auto text = read_file(path);
    auto drawing = text ? parse_drawing(*text) : std::nullopt;
    const std::uint64_t age = drawing && drawing->created_ms < now ? now - drawing->created_ms : 0;
    if (!drawing || age > kDrawingMaxAgeMs) {
      fs::remove(path, gone);
      continue;
    }
    kept.emplace_back(drawing->created_ms, path);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = kDrawingsKept; i < kept.size(); ++i) {
    std::error_code gone;
    fs::remove(kept[i].second, gone);
  }
}

std::vector<Drawing> DrawingStore::list() const {
  std::vector<Drawing> out;
  if (!folder_) return out;
  std::error_code ec;
  fs::directory_iterator it(*folder_, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() != ".json") continue;
    auto text = read_file(it->path());
    if (!text) continue;
    auto drawing = parse_drawing(*text);
    if (drawing && drawing->version == 1) out.push_back(std::move(*drawing));
  }
  std::sort(out.begin(), out.end(), newer);
  return out;
}

std::vector<DrawingSummary> DrawingStore::summaries() const {
  std::vector<DrawingSummary> out;
  for (const auto& d : list()) out.push_back(summarize(d));
  return out;
}

std::optional<Drawing> DrawingStore::load(const std::optional<std::string>& id) const {
  if (!id) {
    auto all = list();
    if (all.empty()) return std::nullopt;
    return std::move(all.front());
  }
  if (!folder_ || id->find('/') != std::string::npos || id->find("..") != std::string::npos) return std::nullopt;
  auto text = read_file(*folder_ / (*id + ".json"));
  if (!text) return std::nullopt;
  auto drawing = parse_drawing(*text);
  if (!drawing || drawing->version != 1) return std::nullopt;
  return drawing;
}

void DrawingStore::forget(OverlayRecordLock& state) {
  state.lock_ignoring_poison()->current_drawing.reset();
  state.lock_ignoring_poison()->last_replay.reset();
  if (!folder_) return;
  std::lock_guard files(files_);
  std::error_code ec;
  fs::remove_all(*folder_, ec);
}

}  // namespace talvex::overlay
