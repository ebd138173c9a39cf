#pragma once
// Helpers for tests that drive an application without a page: call a command
// and wait for its answer.

#include <future>
#include <string>

#include "runtime/app.h"

namespace talvex::runtime::test {

// Invokes a command as a page in window "main" would and waits for the
// answer. Safe to call from a test thread while the app is not running: the
// dispatch then runs on the calling thread.
inline Answer invoke(App& app, const std::string& command, nlohmann::json args = nlohmann::json::object()) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  Invocation inv;
  inv.command = command;
  inv.window_label = "main";
  inv.webview_label = "main";
  inv.origin = "talvex://localhost";
  inv.payload = std::move(args);
  inv.resolver = Resolver([promise](Answer a) { promise->set_value(std::move(a)); });
  app.invoke(std::move(inv));
  return future.get();
}

}  // namespace talvex::runtime::test
