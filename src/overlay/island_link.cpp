#include "overlay/island_link.h"

#include "island/island.h"

namespace talvex::overlay::detail {
bool island_is_active() { return macos_island::island_active.load(); }
bool eyes_are_active() { return island_eyes::eyes_active.load(); }
void island_look_at(double x, double y) { island_eyes::look_at(x, y); }
}  // namespace talvex::overlay::detail
