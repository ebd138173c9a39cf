#pragma once
// The application's one command handler: matches the called name exactly
// against the command table, runs synchronous commands inside the call and
// asynchronous ones as detached tasks, and answers each call once. A name
// outside the table is left to the runtime ("Command {} not found").

#include <memory>

#include "commands/registry.h"
#include "runtime/invocation.h"

namespace talvex::commands {

// True when the name is a row of the table (the call is then answered here).
bool dispatch(const std::shared_ptr<const Registry>& registry, runtime::Invocation&& invocation);

runtime::CommandHandler make_handler(std::shared_ptr<const Registry> registry);

// Runs one handler to its answer; nothing it throws leaves here.
void run_handler(const Handler& handler, runtime::Invocation& invocation);

}  // namespace talvex::commands
