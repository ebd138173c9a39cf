#include "island/presenter.h"

namespace talvex::island {

viewkit::Animation animation_for(const ModelChange& change) {
  if (!change.animated) return {};
  if (change.field == ModelField::ShowSettings) return viewkit::Animation::ease_out(0.18);
  return viewkit::Animation::springy({kIslandAnimation.response, kIslandAnimation.damping_fraction});
}

}  // namespace talvex::island
