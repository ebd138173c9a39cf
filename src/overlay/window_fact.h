#pragma once
// One on-screen window as the overlay keeps it, without the window server's
// JSON-heavy header.

#include <cstdint>
#include <string>
#include <vector>

#include "overlay/geometry.h"

namespace talvex::overlay {

struct WindowFact {
  std::uint32_t number = 0;
  std::int32_t pid = 0;
  std::string owner;  // empty when the window server names none
  std::int32_t layer = 0;
  Rect bounds;
  friend bool operator==(const WindowFact&, const WindowFact&) = default;
};

// Front to back, as the window server orders them.
using WindowList = std::vector<WindowFact>;

}  // namespace talvex::overlay
