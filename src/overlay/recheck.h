#pragma once
// Re-checking a batch of marks against the screen as it is now: marks
// follow windows that moved as a whole, are found again by their labels
// through the accessibility elements, or are left out with a reason; target
// and ring marks snap onto the element under them. The live screen is read
// through a SceneSource, so the checks can run on recorded facts.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "overlay/geometry.h"
#include "overlay/windows.h"

namespace talvex::platform {
class AxElements;
class Clock;
}  // namespace talvex::platform

namespace talvex::overlay {

struct CaptureParts;

struct MovedMark {
  std::string id;
  std::optional<std::string> label;
  std::string how;  // "window" or "label"
};
struct SkippedMark {
  std::string id;
  std::optional<std::string> label;
  std::string reason;  // "covered", "gone" or "changed"
  std::optional<std::string> app;
  std::optional<std::string> covered_by;
};
struct RecheckOutcome {
  std::vector<std::string> because;
  std::vector<MovedMark> moved;
  std::vector<SkippedMark> skipped;
  bool checked = false;
};

struct MarkAnchor {
  std::vector<Point> probes;
  std::vector<Rect> extents;
  Point center;
  bool rect_based = false;
};

// None for a kind without an anchor or a mark lacking what its kind needs.
std::optional<MarkAnchor> anchor_of_mark(const nlohmann::json& mark);

struct ElementCandidate {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::uint8_t rank = 0;  // lower is better
};

struct GrayImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bytes;
};

class SceneSource {
 public:
  virtual ~SceneSource() = default;
  virtual InputCounters input_counters() = 0;
  virtual std::uint64_t agent_input_count() = 0;
  // Read once per draw or replay by its caller, not by the check itself.
  virtual WindowList windows() = 0;
  // The screen photographed again at the capture's image size; none when
  // it cannot be.
  virtual std::optional<GrayImage> recapture_screen(const CaptureScreen& screen) = 0;
  virtual std::vector<ElementCandidate> ax_walk(std::int32_t pid, const std::string& label) = 0;
};

// Edits the batch's "marks" in place: moved marks shifted, dropped ones removed.
// `current` is the caller's window list, read once for the whole draw or
// replay so that the check and what is kept with the drawing agree.
RecheckOutcome recheck_batch(nlohmann::json& batch, const CaptureScene& scene, const WindowList& current,
                             std::uint64_t agent_actions, std::int32_t own_pid, SceneSource& source);

// Adds (dx, dy) to "at", "from", "to", "rect" and every item of "points"
// where both coordinates are numbers; a non-finite sum is written as null.
void shift_mark(nlohmann::json& mark, double dx, double dy);

// Fits the "rect" of target and ring marks to the element under its centre
// when the element is of a like size and place.
void snap_marks_to_elements(nlohmann::json& batch, platform::AxElements& elements, std::int32_t own_pid);

// White space runs to single spaces, non-letters and non-digits trimmed
// from both ends, lower case.
std::string normalize_label(std::string_view text);
// Rank of `text` for an already normalized label; none when it does not match.
std::optional<std::uint8_t> label_match_rank(std::string_view label, std::string_view text);

inline constexpr std::size_t kAxWalkElementLimit = 2500;
inline constexpr std::chrono::milliseconds kAxWalkTimeLimit{750};
inline constexpr std::chrono::milliseconds kAxRequestTimeout{250};
inline constexpr std::size_t kAxWalkDepthLimit = 40;

// Breadth-first over the application's windows, within the element, time
// and depth budgets; candidates in the order found.
std::vector<ElementCandidate> overlay_ax_walk(platform::AxElements& elements, platform::Clock& clock,
                                              std::int32_t pid, const std::string& label);

// A recapture through the capture's own path, scaled with its resize; none
// under privacy, for a display gone or moved, or on a failed capture.
std::optional<GrayImage> recapture_screen(const CaptureParts& parts, bool privacy, const CaptureScreen& screen);

// The live screen: the capture's readers, privacy, and the elements.
class LiveSceneSource final : public SceneSource {
 public:
  LiveSceneSource(std::shared_ptr<const CaptureParts> capture, std::function<bool()> privacy,
                  std::shared_ptr<platform::AxElements> elements, std::shared_ptr<platform::Clock> clock);
  InputCounters input_counters() override;
  std::uint64_t agent_input_count() override;
  WindowList windows() override;
  std::optional<GrayImage> recapture_screen(const CaptureScreen& screen) override;
  std::vector<ElementCandidate> ax_walk(std::int32_t pid, const std::string& label) override;

 private:
  std::shared_ptr<const CaptureParts> capture_;
  std::function<bool()> privacy_;
  std::shared_ptr<platform::AxElements> elements_;
  std::shared_ptr<platform::Clock> clock_;
};

}  // namespace talvex::overlay
