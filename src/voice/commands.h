#pragma once
// The voice companion's commands.

#include "common/result.h"

namespace talvex::commands {
class Registry;
}

namespace talvex::voice {

Status register_voice_commands(commands::Registry& registry);

}  // namespace talvex::voice
