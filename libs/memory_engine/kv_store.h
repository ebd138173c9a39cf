#pragma once
// A small ordered key-value store with named trees, kept in one folder. The
// embedded database behind it stays inside kv_store.cpp.
//
// Work runs in transactions: `read` sees one consistent state while writers
// go on, `write` commits all of its changes or none. A committed write is on
// disk when `write` returns (the database syncs on commit). The single-call
// `get`, `put`, `remove`, `scan` and `size` are one transaction each.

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

  // What a transaction can read. Views it hands out stay valid until the
  // transaction ends.
  class ReadTxn {
   public:
    Result<std::optional<std::string_view>> get(Tree tree, std::string_view key) const;
    // Visits every entry in ascending byte order of the keys.
    Status scan(Tree tree, const Visitor& visit) const;
    Result<std::size_t> size(Tree tree) const;

   protected:
    friend class KvStore;
    ReadTxn(void* txn, std::size_t max_key) : txn_(txn), max_key_(max_key) {}
    Status check_key(std::string_view key) const;
    void* txn_;
    std::size_t max_key_;
  };

  class WriteTxn : public ReadTxn {
   public:
    Status put(Tree tree, std::string_view key, std::string_view value);
    // Whether the key was there.
    Result<bool> remove(Tree tree, std::string_view key);

   private:
    friend class KvStore;
    using ReadTxn::ReadTxn;
    bool map_full_ = false;
  };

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

  // Runs `body` in one read transaction; readers run side by side and never
  // wait for a writer.
  Status read(const std::function<Status(const ReadTxn&)>& body);
  // Runs `body` in one write transaction and commits when it succeeds; a
  // failing body leaves the store as it was. When the map fills up the
  // transaction is dropped, the map grown, and `body` run again from the
  // start, so it must not keep effects of an earlier run.
  Status write(const std::function<Status(WriteTxn&)>& body);

  Result<std::optional<std::string>> get(Tree tree, std::string_view key);
  Status put(Tree tree, std::string_view key, std::string_view value);
  // Whether the key was there.
  Result<bool> remove(Tree tree, std::string_view key);
  // Visits every entry in ascending byte order of the keys. The visitor must
  // not call back into the store.
  Status scan(Tree tree, const Visitor& visit);
  // Number of entries in the tree.
  Result<std::size_t> size(Tree tree);
  // Forces every committed write to disk (commits already do; kept for
  // callers that want an explicit durability point).
  Status flush();

  std::size_t max_key_size() const;

  // Gives back this process's mappings of the file's pages, which a scan
  // maps in by the thousand; the data stays in the system's file cache and
  // maps in again when read.
  void release_pages();

 private:
  struct Impl;
  explicit KvStore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace talvex::memory
