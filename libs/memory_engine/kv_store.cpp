#include "memory_engine/kv_store.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include <lmdb.h>

namespace talvex::memory {
namespace {

constexpr unsigned int kMaxTrees = 8;

std::string lmdb_error(int rc) { return mdb_strerror(rc); }

MDB_val as_val(std::string_view bytes) {
  return MDB_val{bytes.size(), const_cast<char*>(bytes.data())};
}
std::string_view as_view(const MDB_val& v) { return {static_cast<const char*>(v.mv_data), v.mv_size}; }
MDB_txn* as_txn(void* txn) { return static_cast<MDB_txn*>(txn); }

}  // namespace

struct KvStore::Impl {
  MDB_env* env = nullptr;
  std::size_t max_key = 0;
  // Transactions hold it shared; growing the map holds it alone, since LMDB
  // may only resize while no transaction of this process is open.
  std::shared_mutex resize_mutex;

  ~Impl() {
    if (env) mdb_env_close(env);
  }

  // Another process grew the map: adopt its size.
  int adopt_size() {
    std::unique_lock lock(resize_mutex);
    return mdb_env_set_mapsize(env, 0);
  }

  int grow() {
    std::unique_lock lock(resize_mutex);
    MDB_envinfo info;
    mdb_env_info(env, &info);
    return mdb_env_set_mapsize(env, info.me_mapsize * 2);
  }

  // Begins a transaction while `lock` holds the resize lock shared.
  int begin(unsigned int flags, MDB_txn** txn, std::shared_lock<std::shared_mutex>& lock) {
    for (;;) {
      lock = std::shared_lock(resize_mutex);
      const int rc = mdb_txn_begin(env, nullptr, flags, txn);
      if (rc != MDB_MAP_RESIZED) return rc;
      lock.unlock();
      if (const int adopted = adopt_size(); adopted != 0) return adopted;
    }
  }
};

Status KvStore::ReadTxn::check_key(std::string_view key) const {
  if (key.empty() || key.size() > max_key_) {
    return fail("key of " + std::to_string(key.size()) + " bytes is outside the allowed 1 to " +
                std::to_string(max_key_) + " bytes");
  }
  return {};
}

Result<std::optional<std::string_view>> KvStore::ReadTxn::get(Tree tree, std::string_view key) const {
  TALVEX_TRY(check_key(key));
  MDB_val k = as_val(key);
  MDB_val v;
  const int rc = mdb_get(as_txn(txn_), tree.handle, &k, &v);
  if (rc == MDB_NOTFOUND) return std::optional<std::string_view>{};
  if (rc != 0) return fail(lmdb_error(rc));
  return std::optional<std::string_view>(as_view(v));
}

Status KvStore::ReadTxn::scan(Tree tree, const Visitor& visit) const {
  MDB_cursor* cursor = nullptr;
  int rc = mdb_cursor_open(as_txn(txn_), tree.handle, &cursor);
  if (rc != 0) return fail(lmdb_error(rc));
  MDB_val k;
  MDB_val v;
  rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST);
  while (rc == 0) {
    if (!visit(as_view(k), as_view(v))) break;
    rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT);
  }
  mdb_cursor_close(cursor);
  if (rc != 0 && rc != MDB_NOTFOUND) return fail(lmdb_error(rc));
  return {};
}

Result<std::size_t> KvStore::ReadTxn::size(Tree tree) const {
  MDB_stat stat;
  const int rc = mdb_stat(as_txn(txn_), tree.handle, &stat);
  if (rc != 0) return fail(lmdb_error(rc));
  return static_cast<std::size_t>(stat.ms_entries);
}

Status KvStore::WriteTxn::put(Tree tree, std::string_view key, std::string_view value) {
  TALVEX_TRY(check_key(key));
  MDB_val k = as_val(key);
  MDB_val v = as_val(value);
  const int rc = mdb_put(as_txn(txn_), tree.handle, &k, &v, 0);
  if (rc == MDB_MAP_FULL) map_full_ = true;
  if (rc != 0) return fail(lmdb_error(rc));
  return {};
}

Result<bool> KvStore::WriteTxn::remove(Tree tree, std::string_view key) {
  TALVEX_TRY(check_key(key));
  MDB_val k = as_val(key);
  const int rc = mdb_del(as_txn(txn_), tree.handle, &k, nullptr);
  if (rc == MDB_NOTFOUND) return false;
  // Deleting can need new pages too.
  if (rc == MDB_MAP_FULL) map_full_ = true;
  if (rc != 0) return fail(lmdb_error(rc));
  return true;
}

KvStore::KvStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
KvStore::~KvStore() = default;

Result<std::unique_ptr<KvStore>> KvStore::open(const std::filesystem::path& folder, std::size_t initial_map_size) {
  auto impl = std::make_unique<Impl>();
  int rc = mdb_env_create(&impl->env);
  if (rc != 0) {
    impl->env = nullptr;
    return fail(lmdb_error(rc));
  }
  if ((rc = mdb_env_set_maxdbs(impl->env, kMaxTrees)) != 0) return fail(lmdb_error(rc));
  if ((rc = mdb_env_set_mapsize(impl->env, initial_map_size)) != 0) return fail(lmdb_error(rc));
  // Read transactions are not bound to threads: any thread may end one.
  rc = mdb_env_open(impl->env, folder.c_str(), MDB_NOTLS, 0600);
  if (rc != 0) return fail(lmdb_error(rc));
  impl->max_key = static_cast<std::size_t>(mdb_env_get_maxkeysize(impl->env));
  return std::unique_ptr<KvStore>(new KvStore(std::move(impl)));
}

Status KvStore::read(const std::function<Status(const ReadTxn&)>& body) {
  std::shared_lock<std::shared_mutex> lock;
  MDB_txn* txn = nullptr;
  const int rc = impl_->begin(MDB_RDONLY, &txn, lock);
  if (rc != 0) return fail(lmdb_error(rc));
  const ReadTxn view(txn, impl_->max_key);
  Status result = body(view);
  mdb_txn_abort(txn);
  return result;
}

Status KvStore::write(const std::function<Status(WriteTxn&)>& body) {
  for (;;) {
    std::shared_lock<std::shared_mutex> lock;
    MDB_txn* txn = nullptr;
    int rc = impl_->begin(0, &txn, lock);
    if (rc != 0) return fail(lmdb_error(rc));
    WriteTxn view(txn, impl_->max_key);
    Status result = body(view);
    if (!result.ok()) {
      mdb_txn_abort(txn);
      if (!view.map_full_) return result;
      rc = MDB_MAP_FULL;
    } else {
      rc = mdb_txn_commit(txn);
    }
    if (rc == MDB_MAP_FULL) {
      lock.unlock();
      if (const int grown = impl_->grow(); grown != 0) return fail(lmdb_error(grown));
      continue;
    }
    if (rc != 0) return fail(lmdb_error(rc));
    return {};
  }
}

Result<KvStore::Tree> KvStore::tree(std::string_view name) {
  const std::string name_z(name);
  MDB_dbi dbi = 0;
  TALVEX_TRY(write([&](WriteTxn& txn) -> Status {
    const int rc = mdb_dbi_open(as_txn(txn.txn_), name_z.c_str(), MDB_CREATE, &dbi);
    if (rc != 0) return fail(lmdb_error(rc));
    return {};
  }));
  return Tree{dbi};
}

Result<std::optional<std::string>> KvStore::get(Tree tree, std::string_view key) {
  std::optional<std::string> value;
  TALVEX_TRY(read([&](const ReadTxn& txn) -> Status {
    TALVEX_TRY_ASSIGN(auto found, txn.get(tree, key));
    if (found) value = std::string(*found);
    return {};
  }));
  return value;
}

Status KvStore::put(Tree tree, std::string_view key, std::string_view value) {
  return write([&](WriteTxn& txn) { return txn.put(tree, key, value); });
}

Result<bool> KvStore::remove(Tree tree, std::string_view key) {
  bool removed = false;
  TALVEX_TRY(write([&](WriteTxn& txn) -> Status {
    TALVEX_TRY_ASSIGN(removed, txn.remove(tree, key));
    return {};
  }));
  return removed;
}

Status KvStore::scan(Tree tree, const Visitor& visit) {
  return read([&](const ReadTxn& txn) { return txn.scan(tree, visit); });
}

Result<std::size_t> KvStore::size(Tree tree) {
  std::size_t count = 0;
  TALVEX_TRY(read([&](const ReadTxn& txn) -> Status {
    TALVEX_TRY_ASSIGN(count, txn.size(tree));
    return {};
  }));
  return count;
}

Status KvStore::flush() {
  std::shared_lock lock(impl_->resize_mutex);
  const int rc = mdb_env_sync(impl_->env, 1);
  if (rc != 0) return fail(lmdb_error(rc));
  return {};
}

std::size_t KvStore::max_key_size() const { return impl_->max_key; }

namespace {

// Where this process maps the data file: LMDB keeps the map's address to
// itself. Read from /proc/self/maps by the file's device and inode.
struct FileMap {
  void* begin = nullptr;
  std::size_t size = 0;
};

std::optional<FileMap> find_file_map(MDB_env* env) {
  mdb_filehandle_t fd = -1;
  struct stat st {};
  if (mdb_env_get_fd(env, &fd) != 0 || ::fstat(fd, &st) != 0) return std::nullopt;
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) return std::nullopt;
  std::optional<FileMap> found;
  char line[4096];
  while (!found && std::fgets(line, sizeof line, maps)) {
    unsigned long long begin = 0, end = 0, offset = 0, inode = 0;
    unsigned int major = 0, minor = 0;
    char perms[8] = {};
    if (std::sscanf(line, "%llx-%llx %7s %llx %x:%x %llu", &begin, &end, perms, &offset, &major, &minor, &inode) != 7) {
      continue;
    }
    if (inode != st.st_ino || makedev(major, minor) != st.st_dev || offset != 0) continue;
    found = FileMap{reinterpret_cast<void*>(begin), static_cast<std::size_t>(end - begin)};
  }
  std::fclose(maps);
  return found;
}

}  // namespace

void KvStore::release_pages() {
  // The map is read-only and shared with the file (no MDB_WRITEMAP), so
  // dropping it loses nothing, even under a reader's feet: a page read
  // again faults back in from the file cache.
  std::shared_lock lock(impl_->resize_mutex);
  const auto map = find_file_map(impl_->env);
  if (!map) return;
  (void)::madvise(map->begin, map->size, MADV_DONTNEED);
}

}  // namespace talvex::memory
