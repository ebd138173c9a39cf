#pragma once
// The main screen as the island sees it: its frame, the height of the strip
// the collapsed island fills (the notch, else the menu bar) and the notch's
// width.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/screens.h"

namespace talvex::island {

struct IslandGeometry {
  platform::Rect screenFrame;
  double topHeight = 24;
  double notchWidth = 0;
  bool operator==(const IslandGeometry&) const = default;

  // Of the first screen; `notch_override` is the simulated notch's text
  // ("WIDTHxHEIGHT"), used only on a screen without a real notch.
  static IslandGeometry current(const std::vector<platform::Screen>& screens, std::string_view notch_override);
  // (width, height) when the text holds exactly two finite numbers split by
  // "x", the width at least 80 and the height at least 20.
  static std::optional<std::pair<double, double>> notchOverride(std::string_view text);
};

// The simulated notch's text from the environment ("" when unset).
std::string_view notch_override_from_env();

}  // namespace talvex::island
