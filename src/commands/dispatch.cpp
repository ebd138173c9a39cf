#include "commands/dispatch.h"

#include <exception>

#include <fmt/format.h>

#include "runtime/app.h"

namespace talvex::commands {
namespace {

// A row whose owner has not registered yet still takes its arguments by the
// row, so a bad call is reported as it will be once the owner lands.
Result<Reply> unavailable(Call& call, const Row& row) {
  for (const ArgSpec& spec : row.args) TALVEX_TRY(take_by_spec(call, spec));
  return fail(not_available(row.name));
}

// Runs one call to its answer; nothing it throws leaves here.
void run(const Entry& entry, runtime::Invocation& invocation) {
  Result<Reply> result = fail(std::string());
  try {
    Call call(invocation);
    result = entry.handler ? entry.handler(call) : unavailable(call, *entry.row);
  } catch (const std::exception& e) {
    result = fail(std::string(e.what()));
  } catch (...) {
    result = fail(fmt::format("command {} failed", invocation.command));
  }
  if (result.ok()) {
    invocation.resolver.resolve_json(result->json());
  } else {
    invocation.resolver.reject(result.error());
  }
}

}  // namespace

bool dispatch(const std::shared_ptr<const Registry>& registry, runtime::Invocation&& invocation) {
  const Entry* entry = registry->find(invocation.command);
  if (!entry) return false;
  if (entry->row->mode == Mode::Sync || !invocation.app) {
    run(*entry, invocation);
    return true;
  }
  // The task owns the invocation; nobody keeps a handle to it.
  auto owned = std::make_shared<runtime::Invocation>(std::move(invocation));
  runtime::App& app = *owned->app;
  app.tasks().spawn([registry, entry, owned] { run(*entry, *owned); });
  return true;
}

runtime::CommandHandler make_handler(std::shared_ptr<const Registry> registry) {
  return [registry = std::move(registry)](runtime::Invocation&& invocation) {
    return dispatch(registry, std::move(invocation));
  };
}

}  // namespace talvex::commands
