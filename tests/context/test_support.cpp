#include "context/test_support.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "asset_pack/pack.h"

namespace talvex::context::testing_support {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::map<std::string, std::string> read_tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    out["/" + fs::relative(e.path(), root).generic_string()] = read_bytes(e.path());
  }
  return out;
}

HandTable::HandTable(std::vector<std::pair<std::string, std::string>> streams) {
  std::vector<std::string> keys;
  for (const auto& [path, _] : streams) keys.push_back(path);
  auto index = asset_pack::build_perfect_hash(keys);
  EXPECT_TRUE(index.ok());
  if (!index.ok()) return;
  for (std::size_t k : index->order) records_.push_back(streams[k]);
  displacements_ = index->displacements;
  for (const auto& [path, stream] : records_) {
    slots_.push_back({path, reinterpret_cast<const unsigned char*>(stream.data()), stream.size()});
  }
  table_.assets = {index->key, displacements_, slots_};
}

std::string brotli(const std::string& bytes) {
  auto c = asset_pack::compress(bytes);
  EXPECT_TRUE(c.ok());
  return c.ok() ? *c : std::string();
}

}  // namespace talvex::context::testing_support
