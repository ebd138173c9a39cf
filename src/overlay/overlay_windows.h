#pragma once
// The overlay windows, one per display, and what their pages and the bar
// window say to the native side: reconciling windows with the displays,
// click-through and claimed regions, Escape while something is shown, the
// page handshake (ready, idle), clearing, relayed commands, notices, the
// status line, and showing a batch.
//
// Window calls go through the application's window layer, which runs them
// on the main thread; the record's lock is never held across one.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "overlay/displays.h"
#include "overlay/visual_overlay_state.h"

namespace talvex::runtime {
class App;
}
namespace talvex::platform {
class AccessibilityTrust;
}

namespace talvex::overlay {

inline constexpr const char* kDrawEvent = "visual-overlay://draw";
inline constexpr const char* kClearEvent = "visual-overlay://clear";
inline constexpr const char* kClearedEvent = "visual-overlay://cleared";
inline constexpr const char* kCommandEvent = "visual-overlay://command";
inline constexpr const char* kNoticeEvent = "visual-overlay://notice";
inline constexpr const char* kFrameEvent = "visual-overlay://frame";
inline constexpr std::size_t kShownBatchLimit = 200;

struct OverlayWindowParts {
  runtime::App* app = nullptr;
  std::shared_ptr<OverlayRecordLock> state;
  std::shared_ptr<platform::AccessibilityTrust> trust;
  // Starts the pointer tracker; called once its running flag has been set.
  std::function<void()> start_tracker;
  // The displays for a status text; a failure counts as none.
  std::function<Result<std::vector<OverlayDisplay>, std::string>()> list_displays;
};

// Fails with "current webview is not a WebviewWindow" for a call that does
// not come from a page hosted in a window of its own.
Result<std::string, std::string> caller_window(const std::string& window_label, const std::string& webview_label);

class OverlayWindows : public std::enable_shared_from_this<OverlayWindows> {
 public:
  explicit OverlayWindows(OverlayWindowParts parts) : parts_(std::move(parts)) {}

  // Places, creates and closes windows to match `displays`, shows them all,
  // starts the tracker and takes Escape when needed; the new sequence.
  Result<std::uint64_t, std::string> ensure(const std::vector<OverlayDisplay>& displays);

  // Forgets what is drawn and tells every overlay page to clear.
  void clear();
  void emit_cleared();
  // Ensures the windows for `displays`, keeps the batch as shown (at most
  // 200) and sends it to every ready page.
  Status show_batch(const std::vector<OverlayDisplay>& displays, const nlohmann::json& batch);

  // The page commands; `label` is the caller's window.
  void ready(const std::string& label);
  void idle(const std::string& label, std::uint64_t seq);
  void set_interactive(const std::string& label, std::vector<Rect> rects);
  void command(const nlohmann::json& command);
  Status notify(const nlohmann::json& notice);

  // The status line of every overlay page; none takes it away. Returns at
  // once: delivery goes on in passes 50 ms apart on the runtime's timer, at
  // most 40.
  void show_status(std::optional<std::string> text);
  // One delivery pass of a status command; true when another is due.
  bool status_pass(const nlohmann::json& command);

 private:
  // Runs `f` on the main thread when the window exists; warns otherwise.
  void with_native_window(const std::string& label, const std::function<void(runtime::App&)>& f);
  void native_setup(const std::string& label);
  void take_escape();
  void next_status_pass(nlohmann::json command, int passes);

  OverlayWindowParts parts_;
};

}  // namespace talvex::overlay
