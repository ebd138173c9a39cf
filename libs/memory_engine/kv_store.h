#pragma once
// A small ordered key-value store with named trees, kept in one folder. The
// embedded database behind it stays inside kv_store.cpp.
//
// Every put and remove is its own atomic, committed write: a process that
// dies afterwards leaves it readable. `flush` is the durability point that
// forces committed writes to disk.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace talvex::memory {

class KvStore {
 public:
  // A named tree; only valid with the store that opened it.
  struct Tree {
    unsigned int handle = 0;
  };
  // Return false to stop the scan early.
  using Visitor = std::function<bool(std::string_view key, std::string_view value)>;

  // Address space reserved for the data at first; doubled whenever a write
  // finds it full. Reserved, not allocated: the file grows with the data.
  static constexpr std::size_t kDefaultMapSize = std::size_t{1} << 30;

  // Opens (or creates) the database in an existing folder.
  static Result<std::unique_ptr<KvStore>> open(const std::filesystem::path& folder,
                                               std::size_t initial_map_size = kDefaultMapSize);
  ~KvStore();
  KvStore(const KvStore&) = delete;
  KvStore& operator=(const KvStore&) = delete;

  // Opens (or creates) a tree.
  Result<Tree> tree(std::string_view name);

  Result<std::optional<std::string>> get(Tree tree, std::string_view key);
  Status put(Tree tree, std::string_view key, std::string_view value);
  // Whether the key was there.
  Result<bool> remove(Tree tree, std::string_view key);
  // Visits every entry in ascending byte order of the keys. The visitor must
  // not call back into the store.
  Status scan(Tree tree, const Visitor& visit);
  // Number of entries in the tree.
  Result<std::size_t> size(Tree tree);
  // Forces every committed write to disk.
  Status flush();

  std::size_t max_key_size() const;

 private:
  struct Impl;
  explicit KvStore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace talvex::memory
