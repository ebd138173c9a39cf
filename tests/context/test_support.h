#pragma once
// Helpers shared by the asset tests: reading source folders and building
// small in-memory tables.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "context/asset_store.h"
#include "context/asset_table.h"

namespace talvex::context {
namespace generated {
const AssetTable& sample_assets();
}  // namespace generated

namespace testing_support {

std::string read_bytes(const std::filesystem::path& path);

// Every file under `root` as asset path → bytes.
std::map<std::string, std::string> read_tree(const std::filesystem::path& root);

// A table over given records; `streams` are stored as they are, so a test
// can plant a broken one.
class HandTable {
 public:
  explicit HandTable(std::vector<std::pair<std::string, std::string>> streams);
  const AssetTable& table() const { return table_; }

 private:
  std::vector<std::pair<std::string, std::string>> records_;  // in slot order
  std::vector<Displacement> displacements_;
  std::vector<AssetSlot> slots_;
  AssetTable table_;
};

// brotli of `bytes`, failing the test when compression fails.
std::string brotli(const std::string& bytes);

}  // namespace testing_support
}  // namespace talvex::context
