#pragma once
// The extension commands' file and network work: their bodies run on the
// blocking pool (commands::register_blocking), what the work throws is
// answered.

#include <exception>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace talvex::extensions {

template <typename F>
Result<nlohmann::ordered_json> extension_job(F work) {
  try {
    return work();
  } catch (const std::exception& e) {
    return fail(std::string("extension job failed: ") + e.what());
  }
}

}  // namespace talvex::extensions
