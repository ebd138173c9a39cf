#include "asset_pack/pack.h"

#include <unistd.h>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "common/base64.h"
#include "context/asset_store.h"
#include "context/test_support.h"
#include "support/env_path.h"

namespace talvex::asset_pack {
namespace {

namespace fs = std::filesystem;
using context::AssetStore;
using context::testing_support::read_bytes;
using context::testing_support::read_tree;

const fs::path kWeb = talvex::testing::env_path("TALVEX_WEB_DIR");
const fs::path kSample = talvex::testing::env_path("TALVEX_SAMPLE_WEB_DIR");

// Independent of the packer's own hashing.
std::string openssl_hash_source(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  return "'sha256-" + base64::encode(std::string(reinterpret_cast<char*>(digest), len)) + "'";
}

// Walk order: depth first, names sorted bytewise within each folder.
std::vector<std::string> walk_order(const fs::path& root, const std::string& prefix = "") {
  std::vector<fs::path> entries;
  for (const auto& e : fs::directory_iterator(root)) entries.push_back(e.path());
  std::sort(entries.begin(), entries.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  std::vector<std::string> out;
  for (const fs::path& p : entries) {
    const std::string path = prefix + "/" + p.filename().string();
    if (fs::is_directory(p)) {
      for (std::string& sub : walk_order(p, path)) out.push_back(std::move(sub));
    } else {
      out.push_back(path);
    }
  }
  return out;
}

struct TempDir {
  fs::path path;
  explicit TempDir(const std::string& tag)
      : path(fs::temp_directory_path() /
             ("talvex-asset-pack-" + tag + "-" + std::to_string(::getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

TEST(AssetPack, HashSourceForm) {
  EXPECT_EQ(sha256_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(sha256_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  EXPECT_EQ(sha256_hash_source("x").size(), 53u);
}

// Decoding every record gives back the source files, and hashing the
// scripts in walk order gives back the hash list.
TEST(AssetPack, EmbeddedTablesRoundTrip) {
  const struct {
    const char* name;
    const context::AssetTable& table;
    fs::path source;
  } tables[] = {
      {"web", context::embedded_asset_store().table(), kWeb},
      {"sample", context::generated::sample_assets(), kSample},
  };
  for (const auto& t : tables) {
    SCOPED_TRACE(t.name);
    const AssetStore store(t.table);
    const auto files = read_tree(t.source);
    const auto entries = store.asset_store_entries();
    ASSERT_EQ(entries.size(), files.size());
    std::set<std::string> seen;
    for (const auto& e : entries) {
      ASSERT_TRUE(files.count(std::string(e.path))) << e.path;
      seen.insert(std::string(e.path));
      const auto decoded = context::decode_brotli(e.compressed);
      ASSERT_TRUE(decoded.has_value()) << e.path;
      EXPECT_EQ(*decoded, files.at(std::string(e.path))) << e.path;
      EXPECT_EQ(store.asset_store_get(e.path), decoded) << e.path;
    }
    EXPECT_EQ(seen.size(), files.size());

    std::vector<std::string> expected_hashes;
    for (const std::string& path : walk_order(t.source)) {
      if (path.ends_with(".js")) expected_hashes.push_back(openssl_hash_source(files.at(path)));
    }
    ASSERT_EQ(t.table.script_hashes.size(), expected_hashes.size());
    for (std::size_t i = 0; i < expected_hashes.size(); ++i) {
      EXPECT_EQ(t.table.script_hashes[i], expected_hashes[i]) << i;
    }
    EXPECT_TRUE(t.table.page_hashes.slots.empty());
  }
}

TEST(AssetPack, WalksSortedDepthFirstAndKeepsRepeatedHashes) {
  auto pack = pack_folder(kSample);
  ASSERT_TRUE(pack.ok()) << pack.error();
  std::vector<std::string> paths;
  for (const auto& f : pack->files) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "/Caps/File.json", "/a/x.js", "/a-b/x.js", "/broken.html", "/docs/a b.txt",
                       "/empty.txt", "/img/dot.png", "/index.html", "/page/index.html",
                       "/scripts/a.js", "/scripts/b.js", "/scripts/z.js", "/sounds/pop.mp3"}));
  ASSERT_EQ(pack->script_hashes.size(), 5u);
  EXPECT_EQ(pack->script_hashes[2], pack->script_hashes[3]);  // a.js and b.js are the same file
  EXPECT_EQ(pack->script_hashes[4], openssl_hash_source(read_bytes(kSample / "scripts/z.js")));
}

TEST(PerfectHash, FindsEveryKeyAndRejectsOthers) {
  for (std::size_t n : {1u, 2u, 7u, 1221u, 3000u}) {
    SCOPED_TRACE(n);
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i) keys.push_back("/assets/module-" + std::to_string(i * 7919) + ".js");
    auto index = build_perfect_hash(keys);
    ASSERT_TRUE(index.ok()) << index.error();
    EXPECT_EQ(index->displacements.size(), (n + 4) / 5);
    ASSERT_EQ(index->order.size(), n);

    std::vector<context::AssetSlot> slots;
    for (std::size_t k : index->order) slots.push_back({keys[k], nullptr, 0});
    const context::PerfectMap<context::AssetSlot> map{index->key, index->displacements, slots};
    for (const std::string& key : keys) {
      const auto* slot = context::perfect_hash::find(map, key);
      ASSERT_NE(slot, nullptr) << key;
      EXPECT_EQ(slot->path, key);
    }
    for (const char* missing : {"", "/", "/assets/module-1.js", "/ASSETS/MODULE-0.JS", "/assets/module-0.js/"}) {
      if (std::find(keys.begin(), keys.end(), missing) == keys.end()) {
        EXPECT_EQ(context::perfect_hash::find(map, missing), nullptr) << missing;
      }
    }
  }
  EXPECT_TRUE(build_perfect_hash({}).ok());
  EXPECT_EQ(context::perfect_hash::find(context::PerfectMap<context::AssetSlot>{}, "/index.html"), nullptr);
  EXPECT_FALSE(build_perfect_hash({"/a", "/b", "/a"}).ok());
}

TEST(AssetPack, SameFolderGivesTheSameOutput) {
  TempDir one("one"), two("two");
  auto first = pack_folder(kSample);
  auto second = pack_folder(kSample);
  ASSERT_TRUE(first.ok() && second.ok());
  ASSERT_TRUE(write_pack(*first, one.path, "sample").ok());
  const std::string bin = read_bytes(one.path / "sample.bin");
  const std::string cpp = read_bytes(one.path / "sample.cpp");
  ASSERT_TRUE(write_pack(*second, one.path, "sample").ok());
  ASSERT_TRUE(write_pack(*second, two.path, "sample").ok());
  EXPECT_EQ(read_bytes(one.path / "sample.bin"), bin);
  EXPECT_EQ(read_bytes(one.path / "sample.cpp"), cpp);
  EXPECT_EQ(read_bytes(two.path / "sample.bin"), bin);
  EXPECT_FALSE(bin.empty());
  EXPECT_NE(cpp.find(".incbin"), std::string::npos);
  EXPECT_EQ(first->index.key, second->index.key);
}

TEST(AssetPack, BadInputIsAClearError) {
  auto missing = pack_folder(kSample / "no-such-folder");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("not a folder"), std::string::npos);

  TempDir out("bad-name");
  auto pack = pack_folder(kSample);
  ASSERT_TRUE(pack.ok());
  auto written = write_pack(*pack, out.path, "not-an-identifier");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "not an identifier: not-an-identifier");
}

}  // namespace
}  // namespace talvex::asset_pack
