#include "memory_engine/kv_store.h"

#include <mutex>

#include <lmdb.h>

namespace talvex::memory {
namespace {

constexpr unsigned int kMaxTrees = 8;

std::string lmdb_error(int rc) { return mdb_strerror(rc); }

MDB_val as_val(std::string_view bytes) {
  return MDB_val{bytes.size(), const_cast<char*>(bytes.data())};
}
std::string_view as_view(const MDB_val& v) { return {static_cast<const char*>(v.mv_data), v.mv_size}; }

}  // namespace

struct KvStore::Impl {
  MDB_env* env = nullptr;
  std::size_t max_key = 0;
  // One operation at a time keeps map growth safe: LMDB may only resize
  // while no transaction of this process is open.
  std::mutex mutex;

  ~Impl() {
    if (env) mdb_env_close(env);
  }

  Status check_key(std::string_view key) const {
    if (key.empty() || key.size() > max_key) {
      return fail("key of " + std::to_string(key.size()) + " bytes is outside the allowed 1 to " +
                  std::to_string(max_key) + " bytes");
    }
    return {};
  }

  int grow() {
    MDB_envinfo info;
    mdb_env_info(env, &info);
    return mdb_env_set_mapsize(env, info.me_mapsize * 2);
  }

  // Runs `op` in its own write transaction and commits it, growing the map
  // and retrying when it is full. `op` returns an LMDB code; MDB_NOTFOUND
  // aborts quietly and is passed back.
  template <typename Op>
  int write(Op&& op) {
    for (;;) {
      MDB_txn* txn = nullptr;
      int rc = mdb_txn_begin(env, nullptr, 0, &txn);
      if (rc != 0) return rc;
      rc = op(txn);
      if (rc == 0) {
        rc = mdb_txn_commit(txn);
      } else {
        mdb_txn_abort(txn);
      }
      if (rc == MDB_MAP_FULL) {
        const int grown = grow();
        if (grown != 0) return grown;
        continue;
      }
      return rc;
    }
  }
};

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
  // Commits reach the OS at once (they survive the process); reaching the
  // disk waits for flush().
  rc = mdb_env_open(impl->env, folder.c_str(), MDB_NOSYNC | MDB_NOTLS, 0644);
  if (rc != 0) return fail(lmdb_error(rc));
  impl->max_key = static_cast<std::size_t>(mdb_env_get_maxkeysize(impl->env));
  return std::unique_ptr<KvStore>(new KvStore(std::move(impl)));
}

Result<KvStore::Tree> KvStore::tree(std::string_view name) {
  std::lock_guard lock(impl_->mutex);
  const std::string name_z(name);
  MDB_dbi dbi = 0;
  const int rc = impl_->write([&](MDB_txn* txn) { return mdb_dbi_open(txn, name_z.c_str(), MDB_CREATE, &dbi); });
  if (rc != 0) return fail(lmdb_error(rc));
  return Tree{dbi};
}

Result<std::optional<std::string>> KvStore::get(Tree tree, std::string_view key) {
  TALVEX_TRY(impl_->check_key(key));
  std::lock_guard lock(impl_->mutex);
  MDB_txn* txn = nullptr;
  int rc = mdb_txn_begin(impl_->env, nullptr, MDB_RDONLY, &txn);
  if (rc != 0) return fail(lmdb_error(rc));
  MDB_val k = as_val(key);
  MDB_val v;
  rc = mdb_get(txn, tree.handle, &k, &v);
  std::optional<std::string> value;
  if (rc == 0) value = std::string(as_view(v));
  mdb_txn_abort(txn);
  if (rc != 0 && rc != MDB_NOTFOUND) return fail(lmdb_error(rc));
  return value;
}

Status KvStore::put(Tree tree, std::string_view key, std::string_view value) {
  TALVEX_TRY(impl_->check_key(key));
  std::lock_guard lock(impl_->mutex);
  const int rc = impl_->write([&](MDB_txn* txn) {
    MDB_val k = as_val(key);
    MDB_val v = as_val(value);
    return mdb_put(txn, tree.handle, &k, &v, 0);
  });
  if (rc != 0) return fail(lmdb_error(rc));
  return {};
}

Result<bool> KvStore::remove(Tree tree, std::string_view key) {
  TALVEX_TRY(impl_->check_key(key));
  std::lock_guard lock(impl_->mutex);
  const int rc = impl_->write([&](MDB_txn* txn) {
    MDB_val k = as_val(key);
    return mdb_del(txn, tree.handle, &k, nullptr);
  });
  if (rc == MDB_NOTFOUND) return false;
  if (rc != 0) return fail(lmdb_error(rc));
  return true;
}

Status KvStore::scan(Tree tree, const Visitor& visit) {
  std::lock_guard lock(impl_->mutex);
  MDB_txn* txn = nullptr;
  int rc = mdb_txn_begin(impl_->env, nullptr, MDB_RDONLY, &txn);
  if (rc != 0) return fail(lmdb_error(rc));
  MDB_cursor* cursor = nullptr;
  rc = mdb_cursor_open(txn, tree.handle, &cursor);
  if (rc != 0) {
    mdb_txn_abort(txn);
    return fail(lmdb_error(rc));
  }
  MDB_val k;
  MDB_val v;
  rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST);
  while (rc == 0) {
    if (!visit(as_view(k), as_view(v))) break;
    rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT);
  }
  mdb_cursor_close(cursor);
  mdb_txn_abort(txn);
  if (rc != 0 && rc != MDB_NOTFOUND) return fail(lmdb_error(rc));
  return {};
}

Result<std::size_t> KvStore::size(Tree tree) {
  std::lock_guard lock(impl_->mutex);
  MDB_txn* txn = nullptr;
  int rc = mdb_txn_begin(impl_->env, nullptr, MDB_RDONLY, &txn);
  if (rc != 0) return fail(lmdb_error(rc));
  MDB_stat stat;
  rc = mdb_stat(txn, tree.handle, &stat);
  mdb_txn_abort(txn);
  if (rc != 0) return fail(lmdb_error(rc));
  return static_cast<std::size_t>(stat.ms_entries);
}

Status KvStore::flush() {
  std::lock_guard lock(impl_->mutex);
  const int rc = mdb_env_sync(impl_->env, 1);
  if (rc != 0) return fail(lmdb_error(rc));
  return {};
}

std::size_t KvStore::max_key_size() const { return impl_->max_key; }

}  // namespace talvex::memory
