#pragma once
// The fake agent tool (TALVEX_FAKE_AGENT) placed where the program looks for
// it, playing a scenario, and what it recorded: one JSON object a line.

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/env_path.h"
#include "support/files.h"

namespace talvex::testing {

// Installs it under the program's data root; answers the file it records to.
inline std::filesystem::path install_fake_agent(const std::filesystem::path& data_root, const nlohmann::json& scenario) {
  const auto bin = data_root / "data" / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::copy_file(env_path("TALVEX_FAKE_AGENT"), bin / "hexarn");
  write_text(bin / ".hexarn_version", "2.20.60");
  write_text(bin / "hexarn.scenario.json", scenario.dump());
  return bin / "hexarn.record";
}

// Every line it recorded so far.
inline std::vector<nlohmann::json> fake_agent_records(const std::filesystem::path& record) {
  const std::string all = read_text(record);
  std::vector<nlohmann::json> out;
  std::size_t start = 0;
  for (std::size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
    auto r = nlohmann::json::parse(all.substr(start, end - start), nullptr, false);
    if (r.is_object()) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace talvex::testing
