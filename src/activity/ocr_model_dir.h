#pragma once
// The folder that holds the text-recognition models, set once at start-up
// to <application cache folder>/ocr-models; empty until then.

#include <filesystem>
#include <optional>

#include "common/guarded.h"

namespace talvex::activity {

Guarded<std::optional<std::filesystem::path>>& ocr_model_dir();

}  // namespace talvex::activity
