#pragma once
// The extension commands' file work runs on the blocking pool; the command's
// task waits for it.

#include <exception>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "runtime/app.h"

namespace talvex::extensions {

template <typename F>
Result<nlohmann::ordered_json> on_blocking_pool(runtime::App& app, F work) {
  try {
    return runtime::Tasks::block_on(app.tasks().spawn_blocking(std::move(work)));
  } catch (const std::exception& e) {
    return fail(std::string("extension job failed: ") + e.what());
  }
}

}  // namespace talvex::extensions
