#pragma once
// The bar window's panel style, its sizes for each mode (collapsed bar,
// first-run modal, first-run overlay over the primary monitor), where it is
// placed, and whether it sits at its docked place ("bar:dock-changed").
// Windows are named by label; every call belongs on the main thread except
// `position_bar_on_main_thread`, which may be called from anywhere.

#include <cstdint>
#include <string>

#include "common/result.h"
#include "runtime/app.h"

namespace talvex::shell {

inline constexpr double kBarWidth = 760;
inline constexpr double kFirstRunModalWidth = 720;
inline constexpr double kFirstRunModalHeight = 920;

// Non-activating full-size-content panel, transparent title bar, no shadow,
// the pop-up menu level, not opaque, on every space; existing bits stay.
void configure_bar_panel(runtime::App& app, const std::string& window);

// Points: 54 without the notch style, 64 when the layout is unavailable,
// else the collapsed height + 10.
double bar_expected_height_logical(runtime::App& app);
// Points: kBarWidth, or what the primary monitor leaves less 8 points at
// each side when it is narrower (1280 pixels at scale 2 are 640 points).
double bar_width_logical(runtime::App& app);
// Device pixels below the monitor's top without the notch style; 0 with it.
std::int32_t bar_top_offset_px(runtime::App& app);

Status position_bar_on_main_thread(runtime::App& app, const std::string& window);
Status position_bar_under_notch(runtime::App& app, const std::string& window);
Status apply_bar_size(runtime::App& app, const std::string& window, bool force);
Status reset_bar_geometry(runtime::App& app, const std::string& window);
Status apply_first_run_modal_size(runtime::App& app, const std::string& window);
Status fit_bar_to_primary_monitor(runtime::App& app, const std::string& window);
bool bar_covers_monitor(runtime::App& app, const std::string& window);
bool bar_at_default_place(runtime::App& app, const std::string& window);
// The mode decision; errors are dropped.
void place_bar_for_mode(runtime::App& app, const std::string& window);
// Before a show from the notch or the tray icon.
void prepare_bar_for_notch_show(runtime::App& app);
// Moves a moveable bar back to its recorded position; true when it moved.
bool restore_custom_bar_position(runtime::App& app, const std::string& window);

// The bar window's event handler: a moved bar forgets a recorded position
// when moveable, and reports its docked state again.
void on_bar_window_event(runtime::App& app, const std::string& window, const runtime::WindowEvent& event);
void record_bar_moved_position(const std::string& window);
bool bar_is_docked(const std::string& window);
void emit_dock_changed(runtime::App& app, const std::string& window);

}  // namespace talvex::shell
