#pragma once
// The desktop shell's rows of the command table.

#include "commands/registry.h"
#include "common/result.h"

namespace talvex::shell {

Status register_shell_commands(commands::Registry& registry);

}  // namespace talvex::shell
