#include "commands/dispatch.h"

#include <exception>

#include <fmt/format.h>

#include "commands/later.h"
#include "runtime/app.h"

namespace talvex::commands {
namespace {

// A row whose owner has not registered yet still takes its arguments by the
// row, so a bad call is reported as it will be once the owner lands.
Result<Reply> unavailable(Call& call, const Row& row) {
  for (const ArgSpec& spec : row.args) TALVEX_TRY(take_by_spec(call, spec));
  return fail(not_available(row.name));
}

void run(const Entry& entry, runtime::Invocation& invocation) {
  const Row& row = *entry.row;
  run_handler(entry.handler ? entry.handler : Handler([&row](Call& call) { return unavailable(call, row); }),
              invocation);
}

}  // namespace

void run_handler(const Handler& handler, runtime::Invocation& invocation) {
  Result<Reply> result = fail(std::string());
  try {
    Call call(invocation);
    result = handler(call);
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

namespace detail {

Handler on_blocking_pool(Handler inner) {
  return [inner = std::make_shared<const Handler>(std::move(inner))](Call& call) -> Result<Reply> {
    runtime::App* app = call.app();
    if (!app) return (*inner)(call);
    // The job owns the call from here; what the dispatch answers next goes
    // to the emptied resolver and is dropped.
    auto owned = std::make_shared<runtime::Invocation>(std::move(call.invocation()));
    app->tasks().post_blocking([inner, owned] { run_handler(*inner, *owned); },
                               [owned] { owned->resolver.reject("runtime is shutting down"); });
    return Reply();
  };
}

}  // namespace detail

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
