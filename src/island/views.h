#pragma once
// The island's views as view-toolkit trees, rebuilt from the view model:
// the root with its outline and context menu, the collapsed island with its
// status mark, dots and bars, and the expanded column with its header and
// settings panel; the two button looks shared by the island's views.

#include <functional>
#include <optional>
#include <string>

#include "island/preview.h"
#include "island/view_model.h"
#include "island_model/eye_animator.h"
#include "island_model/eyes_metrics.h"
#include "viewkit/view.h"

namespace talvex::island {

class IslandController;

// What the island's surface asks of the program: the clipboard, the
// opener for links, and the panel taking the keyboard.
viewkit::SurfaceServices surface_services(const IslandController& controller);

// What the views read of the eyes.
struct EyesLook {
  bool enabled = true;
  bool asleep = false;
  island_model::EyePose pose;
  // The pose when drawn, so that a new pose only repaints; `pose` without it.
  std::function<island_model::EyePose()> live_pose;
  static EyesLook of(const IslandEyes& eyes);
};

struct ViewEnv {
  // Wall-clock seconds since the Unix epoch: the dots and bars' clock.
  double unix_seconds = 0;
  // A click on the collapsed island (the shared controller's expand with
  // focus by default).
  std::function<void()> expand;
  // The preview blocks' copied flags (no copy without them).
  PreviewStates* previews = nullptr;
};

// The dots and bars' time: seconds since 2001-01-01 UTC.
double reference_seconds(double unix_seconds);

viewkit::View root_view(const IslandViewModel& model, const ViewEnv& env);
viewkit::View island_content(const IslandViewModel& model, const ViewEnv& env);
viewkit::View collapsed_island(const island_model::IslandState& state, const IslandGeometry& geometry,
                               const EyesLook& eyes, const ViewEnv& env);
viewkit::View expanded_island(const IslandViewModel& model, const ViewEnv& env);
viewkit::View settings_panel(const IslandViewModel& model);
// Job views: a running or waiting job, a finished one, and their parts.
viewkit::View job_view(const island_model::IslandJob& job, const IslandViewModel& model, double t);
viewkit::View finished_job_row(const island_model::IslandJob& job, const IslandViewModel& model, PreviewStates* previews);
viewkit::View job_badge(island_model::JobState state, double t, const island_model::IslandTexts& tr = {});
viewkit::View step_row(const island_model::IslandStep& step);
viewkit::View progress_row(long long done, long long total, const viewkit::Color& color);
viewkit::View reply_chevron(bool open);
viewkit::Color job_state_color(island_model::JobState state);
const char* job_state_word(island_model::JobState state);
// A job the web UI runs in the background, as one compact row.
viewkit::View background_job_row(const island_model::IslandJob& job, const IslandViewModel& model, PreviewStates* previews,
                                 double t);
// The background row's one line about what the job does or how it ended.
std::optional<std::string> background_detail(const island_model::IslandJob& job, const island_model::IslandTexts& tr = {});
// The capsule above the composer naming the job the next message answers.
viewkit::View reply_chip(const island_model::IslandReplyTarget& target, const IslandViewModel& model);
// One card: who asks, title, body, preview and one button per action.
viewkit::View card_view(const island_model::IslandCard& card, const IslandViewModel& model, PreviewStates* previews);

viewkit::View eyes_view(const island_model::EyePose& pose, const island_model::EyesMetrics& metrics,
                        std::function<island_model::EyePose()> live_pose = {});
viewkit::View status_mark(const EyesLook& eyes, island_model::IslandStatus status, double size,
                          const island_model::EyesMetrics& metrics, double t);
viewkit::View status_indicator(island_model::IslandStatus status, double size, double t);
viewkit::View pulsing_dots(const viewkit::Color& color, double dot, double t);
viewkit::View wave_bars(const viewkit::Color& color, double height, double speed, int count, double t);

// The capsule text button: white with black text when primary, else white
// 14 % with white text; 75 % while pressed.
viewkit::View island_button(std::string label, bool primary, std::string id, std::function<void()> action);
// The round symbol button of the header.
viewkit::View icon_button(std::string symbol, std::string help, std::string id, std::function<void()> action);
viewkit::View setting_row(std::string symbol, std::string title, bool is_on, std::string id,
                          std::function<void()> toggle, const island_model::IslandTexts& tr = {});
viewkit::View switch_pill(bool is_on);

// The subtitle's word for a status, in English (the key of its translation).
const char* status_word(island_model::IslandStatus status);

// The content's ideal size: what the controller sizes the island by.
Size content_size(const IslandViewModel& model);

}  // namespace talvex::island
