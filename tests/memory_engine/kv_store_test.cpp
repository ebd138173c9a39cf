#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "memory_engine/kv_store.h"

namespace talvex::memory {
namespace {

using testing::TempDir;

TEST(KvStore, TreesAreSeparateAndScanInByteOrder) {
  TempDir dir;
  auto db = KvStore::open(dir.path());
  ASSERT_TRUE(db.ok()) << db.error();
  auto a = (*db)->tree("a");
  auto b = (*db)->tree("b");
  ASSERT_TRUE(a.ok() && b.ok());
  for (const char* key : {"b", "\xc3\xa9", "a1", "a", "A"}) ASSERT_TRUE((*db)->put(*a, key, std::string("v") + key).ok());
  ASSERT_TRUE((*db)->put(*b, "a", "other").ok());
  ASSERT_TRUE((*db)->put(*a, "a", "replaced").ok());

  std::vector<std::string> keys;
  ASSERT_TRUE((*db)->scan(*a, [&](std::string_view k, std::string_view) {
    keys.emplace_back(k);
    return true;
  }).ok());
  EXPECT_EQ(keys, (std::vector<std::string>{"A", "a", "a1", "b", "\xc3\xa9"}));
  EXPECT_EQ(*(*db)->get(*a, "a"), "replaced");
  EXPECT_EQ(*(*db)->get(*b, "a"), "other");
  EXPECT_FALSE((*db)->get(*a, "zz")->has_value());
  EXPECT_EQ(*(*db)->size(*a), 5u);

  EXPECT_TRUE(*(*db)->remove(*a, "a"));
  EXPECT_FALSE(*(*db)->remove(*a, "a"));
  EXPECT_TRUE((*db)->flush().ok());
}

// Kilobytes of the file under `folder` this process has mapped in.
std::size_t mapped_kb(const std::filesystem::path& folder) {
  std::ifstream smaps("/proc/self/smaps");
  const std::string file = (folder / "data.mdb").string();
  std::size_t kb = 0;
  bool in_file = false;
  for (std::string line; std::getline(smaps, line);) {
    if (line.find('-') < line.find(' ') && line.find(' ') != std::string::npos && !line.ends_with(" kB")) {
      in_file = line.ends_with(file);
    } else if (in_file && line.starts_with("Rss:")) {
      kb += std::stoul(line.substr(4));
    }
  }
  return kb;
}

// Giving back the mapped pages loses nothing: not the values, not a view a
// reader holds across it, not a later write.
TEST(KvStore, ReleasedPagesReadBackTheSame) {
  TempDir dir;
  auto db = KvStore::open(dir.path());
  ASSERT_TRUE(db.ok()) << db.error();
  auto tree = (*db)->tree("t");
  ASSERT_TRUE(tree.ok());
  const auto value = [](int i) { return std::string(3000 + i, static_cast<char>('a' + i % 26)); };
  ASSERT_TRUE((*db)->write([&](KvStore::WriteTxn& txn) -> Status {
    for (int i = 0; i < 200; ++i) TALVEX_TRY(txn.put(*tree, "k" + std::to_string(i), value(i)));
    return {};
  }).ok());
  std::size_t read = 0;
  ASSERT_TRUE((*db)->scan(*tree, [&](std::string_view, std::string_view v) {
    read += static_cast<std::size_t>(std::count(v.begin(), v.end(), v.front()));
    return true;
  }).ok());
  EXPECT_GT(read, 600'000u);
  EXPECT_GT(mapped_kb(dir.path()), 600u);  // the values' pages at least
  (*db)->release_pages();
  EXPECT_EQ(mapped_kb(dir.path()), 0u);
  ASSERT_TRUE((*db)->read([&](const KvStore::ReadTxn& txn) -> Status {
    auto held = txn.get(*tree, "k7");
    EXPECT_TRUE(held.ok() && *held);
    (*db)->release_pages();
    EXPECT_EQ(std::string(**held), value(7));
    return {};
  }).ok());
  (*db)->release_pages();
  ASSERT_TRUE((*db)->put(*tree, "k3", "changed").ok());
  (*db)->release_pages();
  int seen = 0;
  ASSERT_TRUE((*db)->scan(*tree, [&](std::string_view k, std::string_view v) {
    const int i = std::stoi(std::string(k.substr(1)));
    EXPECT_EQ(std::string(v), i == 3 ? std::string("changed") : value(i)) << k;
    ++seen;
    return true;
  }).ok());
  EXPECT_EQ(seen, 200);
}

TEST(KvStore, MapGrowsWhenFull) {
  TempDir dir;
  auto db = KvStore::open(dir.path(), 64 * 1024);
  ASSERT_TRUE(db.ok()) << db.error();
  auto t = (*db)->tree("t");
  ASSERT_TRUE(t.ok());
  const std::string value(4096, 'x');
  for (int i = 0; i < 400; ++i) {
    auto put = (*db)->put(*t, "key-" + std::to_string(i), value);
    ASSERT_TRUE(put.ok()) << i << ": " << put.error();
  }
  EXPECT_EQ(*(*db)->size(*t), 400u);
}

TEST(KvStore, KeysOutsideTheAllowedSizeFailCleanly) {
  TempDir dir;
  auto db = KvStore::open(dir.path());
  ASSERT_TRUE(db.ok());
  auto t = (*db)->tree("t");
  const std::string too_long((*db)->max_key_size() + 1, 'k');
  for (const std::string& key : {too_long, std::string()}) {
    auto put = (*db)->put(*t, key, "v");
    ASSERT_FALSE(put.ok());
    EXPECT_NE(put.error().find("bytes is outside the allowed 1 to"), std::string::npos) << put.error();
    EXPECT_FALSE((*db)->get(*t, key).ok());
  }
  EXPECT_TRUE((*db)->put(*t, std::string((*db)->max_key_size(), 'k'), "v").ok());
}

TEST(KvStore, DataSurvivesReopen) {
  TempDir dir;
  {
    auto db = KvStore::open(dir.path());
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE((*db)->put(*(*db)->tree("t"), "k", "v").ok());
  }
  auto db = KvStore::open(dir.path());
  ASSERT_TRUE(db.ok());
  EXPECT_EQ(*(*db)->get(*(*db)->tree("t"), "k"), "v");
}

}  // namespace
}  // namespace talvex::memory
