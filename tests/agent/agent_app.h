#pragma once
// An application that answers the agent's commands over one agent state.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/commands.h"
#include "agent/hexarn_local_state.h"
#include "commands/dispatch.h"
#include "commands/registry.h"
#include "runtime/app.h"

namespace talvex::agent::testing {

inline std::unique_ptr<runtime::App> agent_app(std::shared_ptr<HexarnLocalState> state,
                                               const std::filesystem::path& data_root,
                                               std::optional<runtime::Tasks::Options> tasks = std::nullopt,
                                               std::filesystem::path resource_dir = {}) {
  auto registry = std::make_shared<commands::Registry>();
  EXPECT_TRUE(register_agent_commands(*registry).ok());
  runtime::Builder builder;
  builder.invoke_handler(commands::make_handler(registry));
  if (tasks) builder.tasks_options(*tasks);
  builder.manage(std::move(state));
  runtime::Context context;
  context.identifier = "com.example.agent-test";
  context.data_root = data_root;
  context.resource_dir = std::move(resource_dir);
  return std::move(builder.build(std::move(context))).value();
}

// The status commands' answer "ok <json>" with no error and port 0, naming
// where the state looks for the agent tool.
inline std::string status_answer(HexarnLocalState& state, const std::string& status) {
  return R"(ok {"status":")" + status + R"(","port":0,"error":null,"program":)" +
         nlohmann::json(state.executable_path->get().string()).dump() + "}";
}

// "ok <json>" or "err <text>" of an answer.
inline std::string outcome(const runtime::Answer& answer) {
  if (answer.ok) return "ok " + answer.json;
  const auto value = nlohmann::json::parse(answer.json);
  return value.is_string() ? "err " + value.get<std::string>() : "err (not a string) " + answer.json;
}

}  // namespace talvex::agent::testing
