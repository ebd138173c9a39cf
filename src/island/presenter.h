#pragma once
// How the island's view tree follows its view model: the animation each
// published change carries.

#include "island/view_model.h"
#include "viewkit/animation.h"

namespace talvex::island {

// The island's spring for expansion, the open reply and the outline's size;
// the settings panel's 0.18 s ease-out; nothing for changes made without
// animation.
viewkit::Animation animation_for(const ModelChange& change);

}  // namespace talvex::island
