#include "overlay/overlay_windows.h"

#include <algorithm>
#include <set>

#include "common/log.h"
#include "context/page_map.h"
#include "platform/accessibility.h"
#include "shell/global_shortcut.h"
#include "runtime/app.h"

namespace talvex::overlay {
namespace {

constexpr std::string_view kOverlayWindowsTarget = "talvex_lib::features::visual_overlay::windows";
const platform::Shortcut kEscape{0, platform::Key::Escape};
constexpr int kStatusPasses = 40;
constexpr std::chrono::milliseconds kStatusPause{50};
// CanJoinAllSpaces, Stationary, IgnoresCycle, FullScreenAuxiliary.
constexpr std::uint64_t kCollectionBehavior = 0x151;

runtime::WindowRecord overlay_window(const OverlayDisplay& display, const std::string& display_json) {
  return runtime::WindowBuilder(context::overlay_window_label(display.id), std::string(context::kOverlayAddress))
      .title(std::string(context::kOverlayWindowTitle))
      .visible(false)
      .position(display.frame.x, display.frame.y)
      .size(display.frame.width, display.frame.height)
      .init_script(context::overlay_init_script(display_json))
      .content_protected(true)
      .property("resizable", false)
      .property("transparent", true)
      // Without a compositor its clear pixels would hide the desktop.
      .property("clipToDrawing", true)
      .property("decorations", false)
      .property("alwaysOnTop", true)
      .property("focus", false)
      .property("focusable", false)
      .property("visibleOnAllWorkspaces", true)
      .property("shadow", false)
      .property("skipTaskbar", true)
      .property("acceptFirstMouse", true)
      .take();
}

}  // namespace

Result<std::string, std::string> caller_window(const std::string& window_label, const std::string& webview_label) {
  if (window_label.empty() || webview_label != window_label) {
    return Err(std::string("current webview is not a WebviewWindow"));
  }
  return window_label;
}

void OverlayWindows::with_native_window(const std::string& label, const std::function<void(runtime::App&)>& f) {
  runtime::App& app = *parts_.app;
  auto work = [&app, &label, &f] {
    if (!app.has_window(label)) {
      log::warn(kOverlayWindowsTarget, "visual overlay: ns_window unavailable for {}", label);
      return;
    }
    f(app);
  };
  Status hop;
  if (!app.backend().needs_main_thread() || app.on_main_thread()) {
    work();
  } else {
    hop = app.run_on_main_thread_sync(work);
  }
  if (!hop.ok()) log::warn(kOverlayWindowsTarget, "visual overlay: run_on_main_thread: {}", hop.error());
}

void OverlayWindows::native_setup(const std::string& label) {
  with_native_window(label, [&label](runtime::App& app) {
    // X11 keeps these as window properties; a level of 1000 makes the
    // window override-redirect before it is first shown.
    (void)app.set_window_property(label, "level", 1000);
    (void)app.set_window_property(label, "hasShadow", false);
    (void)app.set_window_property(label, "opaque", false);
    (void)app.set_window_property(label, "hidesOnDeactivate", false);
    std::uint64_t behavior = 0;
    if (auto record = app.window(label)) {
      const auto it = record->properties.find("collectionBehavior");
      if (it != record->properties.end() && it->second.is_number_unsigned()) behavior = it->second.get<std::uint64_t>();
    }
    (void)app.set_window_property(label, "collectionBehavior", behavior | kCollectionBehavior);
  });
}

Result<std::uint64_t, std::string> OverlayWindows::ensure(const std::vector<OverlayDisplay>& displays) {
  runtime::App& app = *parts_.app;
  std::map<std::string, Rect> frames;
  {
    auto record = parts_.state->lock_ignoring_poison();
    frames = std::exchange(record->window_frames, {});
  }
  std::string error;
  std::set<std::string> wanted;
  for (const auto& display : displays) {
    const std::string label = context::overlay_window_label(display.id);
    wanted.insert(label);
    if (app.has_window(label)) {
      const auto known = frames.find(label);
      if (known == frames.end() || !(known->second == display.frame)) {
        auto placed = app.set_position(label, {display.frame.x, display.frame.y});
        if (placed.ok()) placed = app.set_size(label, {display.frame.width, display.frame.height});
        if (!placed.ok()) {
          error = "visual overlay: place " + label + ": " + placed.error();
          break;
        }
        (void)app.events().emit_to(label, kFrameEvent, to_json(display));
      }
    } else {
      if (auto created = app.create_window(overlay_window(display, to_json(display).dump())); !created.ok()) {
        error = "visual overlay: create window for display " + std::to_string(display.id) + ": " + created.error();
        break;
      }
      if (auto through = app.set_window_property(label, "ignoreCursorEvents", true); !through.ok()) {
        error = "visual overlay: click-through: " + through.error();
        break;
      }
      native_setup(label);
    }
    frames[label] = display.frame;
  }
  if (error.empty()) {
    for (const auto& label : list_overlay_windows(app)) {
      if (wanted.count(label)) continue;
      frames.erase(label);
      (void)app.close_window(label);
    }
  }
  std::uint64_t sequence = 0;
  {
    auto record = parts_.state->lock_ignoring_poison();
    record->window_frames = std::move(frames);
    record->displays = displays;
    sequence = ++record->sequence;
    record->idle_labels.clear();
  }
  if (!error.empty()) return Err(std::move(error));
  for (const auto& label : list_overlay_windows(app)) {
    with_native_window(label, [&label](runtime::App& a) { (void)a.set_visible(label, true); });
  }
  bool start = false;
  {
    auto record = parts_.state->lock_ignoring_poison();
    start = !record->tracker_running;
    record->tracker_running = true;
  }
  if (start && parts_.start_tracker) parts_.start_tracker();
  take_escape();
  return sequence;
}

void OverlayWindows::take_escape() {
  if (parts_.state->lock_ignoring_poison()->escape_registered) return;
  if (!parts_.trust || !parts_.trust->is_process_trusted()) return;
  auto service = shell::global_shortcut(*parts_.app);
  if (!service) {
    log::info(kOverlayWindowsTarget, "visual overlay: Escape not available as a global key: {}", "no global-shortcut service");
    return;
  }
  std::weak_ptr<OverlayWindows> weak = weak_from_this();
  auto registered = service->register_shortcut(kEscape, [weak](runtime::App&, platform::ShortcutState state) {
    if (state != platform::ShortcutState::Pressed) return;
    if (auto self = weak.lock()) {
      self->clear();
      self->emit_cleared();
    }
  });
  if (!registered.ok()) {
    log::info(kOverlayWindowsTarget, "visual overlay: Escape not available as a global key: {}", registered.error());
    return;
  }
  parts_.state->lock_ignoring_poison()->escape_registered = true;
}

void OverlayWindows::clear() {
  std::uint64_t sequence = 0;
  {
    auto record = parts_.state->lock_ignoring_poison();
    record->shown_batches.clear();
    sequence = ++record->sequence;
  }
  const nlohmann::ordered_json payload{{"seq", sequence}};
  for (const auto& label : list_overlay_windows(*parts_.app)) {
    (void)parts_.app->events().emit_to(label, kClearEvent, payload);
  }
}

void OverlayWindows::emit_cleared() {
  (void)parts_.app->events().emit_to(std::string(context::kBarWindowLabel), kClearedEvent, nlohmann::json());
}

Status OverlayWindows::show_batch(const std::vector<OverlayDisplay>& displays, const nlohmann::json& batch) {
  TALVEX_TRY_ASSIGN(auto sequence, ensure(displays));
  std::set<std::string> ready;
  {
    auto record = parts_.state->lock_ignoring_poison();
    auto& shown = record->shown_batches;
    shown.emplace_back(batch, sequence);
    if (shown.size() > kShownBatchLimit) shown.erase(shown.begin(), shown.end() - kShownBatchLimit);
    ready = record->ready_labels;
  }
  nlohmann::ordered_json payload;
  payload["seq"] = sequence;
  payload["batch"] = batch;
  for (const auto& label : list_overlay_windows(*parts_.app)) {
    if (ready.count(label)) (void)parts_.app->events().emit_to(label, kDrawEvent, payload);
  }
  return {};
}

void OverlayWindows::ready(const std::string& label) {
  std::vector<std::pair<nlohmann::json, std::uint64_t>> shown;
  {
    auto record = parts_.state->lock_ignoring_poison();
    record->ready_labels.insert(label);
    shown = record->shown_batches;
  }
  for (auto& [batch, sequence] : shown) {
    nlohmann::ordered_json payload;
    payload["seq"] = sequence;
    payload["batch"] = std::move(batch);
    (void)parts_.app->events().emit_to(label, kDrawEvent, payload);
  }
}

void OverlayWindows::idle(const std::string& label, std::uint64_t seq) {
  bool all_idle = false;
  bool escape = false;
  {
    auto record = parts_.state->lock_ignoring_poison();
    if (seq < record->sequence) return;
    record->idle_labels.insert(label);
    record->interactive_regions.erase(label);
    const auto windows = list_overlay_windows(*parts_.app);
    all_idle = std::all_of(windows.begin(), windows.end(),
                           [&record](const std::string& w) { return record->idle_labels.count(w) != 0; });
    escape = all_idle && record->escape_registered;
    if (escape) record->escape_registered = false;
  }
  set_overlay_click_through(*parts_.app, label, true);
  with_native_window(label, [&label](runtime::App& app) { (void)app.set_visible(label, false); });
  if (!escape) return;
  auto service = shell::global_shortcut(*parts_.app);
  Status released = service ? service->unregister_shortcut(kEscape) : Status(fail("no global-shortcut service"));
  if (!released.ok()) log::warn(kOverlayWindowsTarget, "visual overlay: unregister Escape: {}", released.error());
}

void OverlayWindows::set_interactive(const std::string& label, std::vector<Rect> rects) {
  auto record = parts_.state->lock_ignoring_poison();
  if (rects.empty()) {
    record->interactive_regions.erase(label);
  } else {
    record->interactive_regions[label] = std::move(rects);
  }
}

void OverlayWindows::command(const nlohmann::json& command) {
  const auto ready = parts_.state->lock_ignoring_poison()->ready_labels;
  for (const auto& label : list_overlay_windows(*parts_.app)) {
    if (ready.count(label)) (void)parts_.app->events().emit_to(label, kCommandEvent, command);
  }
}

Status OverlayWindows::notify(const nlohmann::json& notice) {
  auto sent = parts_.app->events().emit_to(std::string(context::kBarWindowLabel), kNoticeEvent, notice);
  if (!sent.ok()) return Err("visual overlay: notify: " + sent.error());
  return {};
}

void OverlayWindows::show_status(std::optional<std::string> text) {
  // The page reports idle with the last sequence it heard, and one older
  // than the windows' is ignored: the status carries it, or a page that
  // only ever showed a status would never be let go.
  std::uint64_t sequence = 0;
  if (text) {
    std::vector<OverlayDisplay> displays;
    if (parts_.list_displays) {
      auto listed = parts_.list_displays();
      if (listed.ok()) displays = std::move(*listed);
    }
    auto shown = ensure(displays);
    if (!shown.ok()) {
      log::warn(kOverlayWindowsTarget, "overlay status: {}", shown.error());
      return;
    }
    sequence = *shown;
  } else {
    sequence = parts_.state->lock_ignoring_poison()->sequence;
  }
  nlohmann::json command{{"type", "status"}, {"text", text ? nlohmann::json(*text) : nlohmann::json()}, {"seq", sequence}};
  // The first pass runs on a worker, so the caller returns at once.
  next_status_pass(std::move(command), 0);
}

void OverlayWindows::next_status_pass(nlohmann::json command, int passes) {
  auto self = shared_from_this();
  const auto delay = passes == 0 ? std::chrono::milliseconds(0) : kStatusPause;
  (void)parts_.app->tasks().after(delay, [self, command = std::move(command), passes] {
    if (self->status_pass(command) && passes + 1 < kStatusPasses) self->next_status_pass(command, passes + 1);
  });
}

bool OverlayWindows::status_pass(const nlohmann::json& command) {
  const auto windows = list_overlay_windows(*parts_.app);
  const auto ready = parts_.state->lock_ignoring_poison()->ready_labels;
  bool all_ready = !windows.empty();
  for (const auto& label : windows) {
    if (ready.count(label)) {
      (void)parts_.app->events().emit_to(label, kCommandEvent, command);
    } else {
      all_ready = false;
    }
  }
  const bool has_text = command.contains("text") && !command["text"].is_null();
  return has_text && !all_ready;
}

}  // namespace talvex::overlay
