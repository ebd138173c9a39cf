#pragma once
// Commands that give their worker back while they wait. An asynchronous
// body must not wait on its worker for anything that can take long:
//
//   register_blocking(registry, "download_model", body, ...);   // body runs on the blocking pool
//   registry.async("set_login", body, ..., arg::answer_later()); // body answers from a continuation
//
// See src/runtime/README.md.

#include <memory>
#include <string_view>
#include <utility>

#include "commands/registry.h"
#include "runtime/invocation.h"

namespace talvex::commands {

namespace arg {

// The call's answer, taken over by a body that gives it after returning,
// from a continuation (runtime::then_blocking, runtime::poll), so its worker
// is free meanwhile. Last among a body's descriptors, so a failed argument
// is still answered by the dispatch.
struct AnswerLaterArg {
  using value_type = std::shared_ptr<runtime::Resolver>;
  Result<value_type> take(Call& call) const {
    return std::make_shared<runtime::Resolver>(std::move(call.invocation().resolver));
  }
};
inline AnswerLaterArg answer_later() { return {}; }

}  // namespace arg

// Answers a call taken over with arg::answer_later with what a body would
// return (any of the types a body may return).
template <typename R>
void answer(runtime::Resolver& to, R&& result) {
  auto reply = detail::to_result(std::forward<R>(result));
  if (reply.ok()) {
    to.resolve_json(reply->json());
  } else {
    to.reject(reply.error());
  }
}

namespace detail {
// Runs `inner` (arguments and body) on the blocking pool and answers from
// there; the calling worker returns at once.
Handler on_blocking_pool(Handler inner);
}  // namespace detail

// An asynchronous command whose body blocks (a download, a child's run,
// files): it runs on the blocking pool, so no worker waits for it.
template <typename Body, Descriptor... D>
Status register_blocking(Registry& registry, std::string_view name, Body body, D... descriptors) {
  return registry.add(name, Mode::Async, detail::specs_of(descriptors...),
                      detail::on_blocking_pool(detail::bind(std::move(body), std::move(descriptors)...)));
}

// A synchronous command whose body can wait on someone (the keyring, which
// may prompt): taken like any synchronous command, but its body runs on the
// blocking pool and answers from there, so the main thread never waits.
template <typename Body, Descriptor... D>
Status register_sync_off_main(Registry& registry, std::string_view name, Body body, D... descriptors) {
  return registry.add(name, Mode::Sync, detail::specs_of(descriptors...),
                      detail::on_blocking_pool(detail::bind(std::move(body), std::move(descriptors)...)));
}

}  // namespace talvex::commands
