// Compiles the model's header after the X11 headers: none of its names may
// collide with their macros (None, True, Status, Bool, ...).
#include <X11/Xlib.h>

#include "island_model/state.h"

static_assert(static_cast<int>(talvex::island_model::IslandStatus::NeedsYou) == 5);
static_assert(static_cast<int>(talvex::island_model::StepState::Done) == 2);
