#pragma once
// An application that answers the commands of one registry, with its folders
// under a test's data root, and the answer of a call as one line of text.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/dispatch.h"
#include "commands/registry.h"
#include "runtime/app.h"
#include "runtime/test_support.h"

namespace talvex::testing {

inline std::unique_ptr<runtime::App> command_app(std::shared_ptr<commands::Registry> registry,
                                                 std::filesystem::path data_root,
                                                 const std::function<void(runtime::Builder&)>& more = {}) {
  runtime::Builder builder;
  builder.invoke_handler(commands::make_handler(std::move(registry)));
  if (more) more(builder);
  runtime::Context context;
  context.identifier = "com.example.talvex-test";
  context.data_root = std::move(data_root);
  return std::move(builder.build(std::move(context))).value();
}

// "ok <json>" or "err <text>".
inline std::string call(runtime::App& app, const std::string& command,
                        nlohmann::json args = nlohmann::json::object()) {
  const runtime::Answer answer = runtime::test::invoke(app, command, std::move(args));
  if (answer.ok) return "ok " + answer.json;
  const auto value = nlohmann::json::parse(answer.json);
  return value.is_string() ? "err " + value.get<std::string>() : "err (not a string) " + answer.json;
}

}  // namespace talvex::testing
