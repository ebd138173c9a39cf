#pragma once
// The overlay's rows of the command table.

#include "common/result.h"

namespace talvex::commands {
class Registry;
}

namespace talvex::overlay {

class CursorControl;
class HoldToTalk;
struct OverlayProgram;
class Takeback;

struct OverlayCommandParts {
  CursorControl* cursor = nullptr;
  Takeback* takeback = nullptr;
  // Null: the application's own (overlay_program).
  HoldToTalk* hold = nullptr;
  // Null: the application's own (overlay_program); the overlay page commands use it.
  OverlayProgram* windows = nullptr;
};

Status register_overlay_commands(commands::Registry& registry, OverlayCommandParts parts);
// Over the process-wide parts.
Status register_overlay_commands(commands::Registry& registry);

}  // namespace talvex::overlay
