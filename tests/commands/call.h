#pragma once
// Calls a command as a page would, with any payload, and waits for its answer.

#include <future>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/app.h"
#include "runtime/test_support.h"

namespace talvex::commands::test {

// A payload written as a generic JSON value (read as a page's would be) or
// raw bytes.
struct Payload {
  runtime::Payload value;
  Payload(const nlohmann::json& args) : value(runtime::test::args_value(args)) {}
  Payload(runtime::Bytes bytes) : value(std::move(bytes)) {}
};

inline std::future<runtime::Answer> start(runtime::App& app, const std::string& command, Payload payload) {
  auto promise = std::make_shared<std::promise<runtime::Answer>>();
  auto future = promise->get_future();
  runtime::Invocation inv;
  inv.command = command;
  inv.window_label = "main";
  inv.webview_label = "main";
  inv.origin = "talvex://localhost";
  inv.payload = std::move(payload.value);
  inv.resolver = runtime::Resolver([promise](runtime::Answer a) { promise->set_value(std::move(a)); });
  app.invoke(std::move(inv));
  return future;
}

inline runtime::Answer call(runtime::App& app, const std::string& command,
                            Payload payload = nlohmann::json::object()) {
  return start(app, command, std::move(payload)).get();
}

// "ok <json>" or "err <text>", so a table can state either in one column.
inline std::string outcome(const runtime::Answer& a) {
  if (a.ok) return "ok " + a.json;
  const auto v = nlohmann::json::parse(a.json);
  return v.is_string() ? "err " + v.get<std::string>() : "err (not a string) " + a.json;
}

}  // namespace talvex::commands::test
