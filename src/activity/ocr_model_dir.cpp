#include "activity/ocr_model_dir.h"

namespace talvex::activity {

Guarded<std::optional<std::filesystem::path>>& ocr_model_dir() {
  static Guarded<std::optional<std::filesystem::path>> slot;
  return slot;
}

}  // namespace talvex::activity
