#pragma once
// The main screen's notch and menu-bar geometry, shared by the bar's page
// ("bar:notch-layout", `get_notch_layout`) and the native placement. The Px
// fields are device pixels, the Logical ones points.

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/screens.h"
#include "runtime/app.h"

namespace talvex::shell {

struct NotchLayout {
  bool has_notch = false;
  std::int32_t safe_top_px = 0;
  std::int32_t safe_left_px = 0;
  std::int32_t safe_right_px = 0;
  std::int32_t notch_width_px = 0;
  std::int32_t bar_top_px = 54;
  double bar_collapsed_height_logical = 54.0;
  bool use_overlay = false;
  std::int32_t menu_bar_height_px = 28;
  double content_padding_top_logical = 28.0;
  double notch_width_logical = 0.0;

  bool operator==(const NotchLayout&) const = default;
};

// The eleven keys in order; a non-finite float is written as null.
nlohmann::ordered_json to_json(const NotchLayout& layout);

// The layout of one screen; none when its backing scale is not above 0.
std::optional<NotchLayout> notch_layout_of(const platform::Screen& screen);

// Measures the main screen again; none ("unavailable") off the main thread,
// without a main screen or when the screens cannot be read.
std::optional<NotchLayout> compute_notch_layout(runtime::App& app);
// The measured layout, or the default record when unavailable.
NotchLayout notch_layout_or_default(runtime::App& app);
// Sends "bar:notch-layout" to every web view; a failed emit is dropped.
void emit_notch_layout(runtime::App& app);

}  // namespace talvex::shell
