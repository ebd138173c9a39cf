#pragma once
// The island's switch and look-at, reached from a unit of their own: the
// island's header and the window server's cannot share one.

namespace talvex::overlay::detail {
bool island_is_active();
bool eyes_are_active();
void island_look_at(double x, double y);
}  // namespace talvex::overlay::detail
