#include "platform/accessibility.h"

namespace talvex::platform {

std::shared_ptr<AccessibilityTrust> default_accessibility() {
  static const auto trust = std::make_shared<SimulatedAccessibility>(true);
  return trust;
}

}  // namespace talvex::platform
