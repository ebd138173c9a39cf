#include "common/file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "common/fd.h"

namespace talvex {
namespace {

std::string describe(std::string_view step, const std::filesystem::path& path, int error) {
  return std::string(step) + " " + path.string() + ": " + std::strerror(error);
}

}  // namespace

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

Result<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail_with(std::error_code(errno, std::generic_category()));
  std::string out;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_with(std::error_code(errno, std::generic_category()));
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::string FileReadError::message() const {
  switch (kind) {
    case Kind::System: return error.message();
    case Kind::NotRegular: return "not a regular file";
    case Kind::TooLarge: return "file too large (" + std::to_string(size) + " bytes, max " + std::to_string(limit) + ")";
    case Kind::Grew: return "file too large (more than " + std::to_string(limit) + " bytes)";
  }
  return error.message();
}

namespace {

FileReadError system_error(int error) {
  return {FileReadError::Kind::System, std::error_code(error, std::generic_category()), 0, 0};
}

// Opens without waiting (a FIFO with no writer would block an open for
// reading) and keeps the descriptor only for a regular file; `size` is what
// it declares.
Result<Fd, FileReadError> open_regular(const std::filesystem::path& path, std::uint64_t& size) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return fail_with(system_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail_with(system_error(errno));
  if (!S_ISREG(st.st_mode)) return fail_with(FileReadError{FileReadError::Kind::NotRegular, {}, 0, 0});
  size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

// Up to `limit` bytes from `fd`, growing the buffer from `expected`.
Result<std::string, FileReadError> read_up_to(int fd, std::size_t expected, std::size_t limit) {
  std::string out;
  out.resize(std::min(expected, limit));
  std::size_t total = 0;
  while (total < limit) {
    if (total == out.size()) out.resize(std::min(limit, std::max<std::size_t>(out.size() * 2, 16384)));
    const ssize_t n = ::read(fd, out.data() + total, out.size() - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_with(system_error(errno));
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  out.resize(total);
  return out;
}

}  // namespace

Result<std::string, FileReadError> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  std::uint64_t size = 0;
  const auto fd = open_regular(path, size);
  if (!fd.ok()) return fail_with(fd.error());
  if (size > max_bytes) return fail_with(FileReadError{FileReadError::Kind::TooLarge, {}, size, max_bytes});
  // One byte past the limit tells a file that grew while read.
  const std::uint64_t cap = std::min<std::uint64_t>(max_bytes, SIZE_MAX - 1) + 1;
  auto bytes = read_up_to(fd->get(), static_cast<std::size_t>(size) + 1, static_cast<std::size_t>(cap));
  if (bytes.ok() && bytes->size() > max_bytes) {
    return fail_with(FileReadError{FileReadError::Kind::Grew, {}, 0, max_bytes});
  }
  return bytes;
}

Result<std::string, FileReadError> read_regular_file_head(const std::filesystem::path& path, std::size_t bytes) {
  std::uint64_t size = 0;
  const auto fd = open_regular(path, size);
  if (!fd.ok()) return fail_with(fd.error());
  return read_up_to(fd->get(), static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes)), bytes);
}

namespace {

struct WriteFailure {
  const char* step;
  std::filesystem::path path;
  int error;
};

// Unique per process and call, so concurrent writers never share a temporary.
std::filesystem::path temporary_beside(const std::filesystem::path& path) {
  static std::atomic<unsigned long> counter{0};
  std::filesystem::path temp = path;
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  return temp;
}

// `exact`: the file gets `mode` itself, not `mode` less the umask.
std::optional<WriteFailure> write_then_rename(const std::filesystem::path& path, std::string_view bytes,
                                              ::mode_t mode = 0666, bool exact = false) {
  const std::filesystem::path temp = temporary_beside(path);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return WriteFailure{"create", temp, errno};
  const auto abandon = [&](const char* step) {
    const int error = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return WriteFailure{step, temp, error};
  };
  if (exact && ::fchmod(fd, mode) != 0) return abandon("chmod");
  if (const int error = write_all(fd, bytes); error != 0) {
    errno = error;
    return abandon("write");
  }
  if (::fsync(fd) != 0) return abandon("sync");
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return WriteFailure{"close", temp, error};
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return WriteFailure{"rename to", path, error};
  }
  return std::nullopt;
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  if (auto failure = write_then_rename(path, bytes)) return fail(describe(failure->step, failure->path, failure->error));
  return {};
}

Result<void, std::error_code> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  if (auto failure = write_then_rename(path, bytes)) {
    return fail_with(std::error_code(failure->error, std::generic_category()));
  }
  return {};
}

Status write_private_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  if (auto failure = write_then_rename(path, bytes, 0600, true)) {
    return fail(describe(failure->step, failure->path, failure->error));
  }
  return {};
}

Result<void, std::error_code> replace_private_file(const std::filesystem::path& path, std::string_view bytes) {
  if (auto failure = write_then_rename(path, bytes, 0600, true)) {
    return fail_with(std::error_code(failure->error, std::generic_category()));
  }
  return {};
}

void create_private_directories(const std::filesystem::path& dir, std::error_code& ec) {
  ec.clear();
  std::filesystem::path target = dir.lexically_normal();
  if (!target.has_filename() && target.has_parent_path()) target = target.parent_path();  // "a/b/"
  // The missing folders, deepest first.
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = target; !p.empty(); p = p.parent_path()) {
    struct stat info {};
    if (::stat(p.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) ec = std::make_error_code(std::errc::not_a_directory);
      break;
    }
    if (errno != ENOENT) {
      ec = std::error_code(errno, std::generic_category());
      return;
    }
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  if (ec) return;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) == 0) {
      // The umask can only take bits away; chmod makes it 0700 exactly.
      if (::chmod(it->c_str(), 0700) != 0) {
        ec = std::error_code(errno, std::generic_category());
        return;
      }
      continue;
    }
    struct stat info {};
    if (errno == EEXIST && ::stat(it->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;  // made meanwhile
    ec = std::error_code(errno == EEXIST ? ENOTDIR : errno, std::generic_category());
    return;
  }
}

int open_private_file(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // The umask may have taken the owner's own bits from a new file too.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && (info.st_mode & 0777) != ((info.st_mode & 0700) | 0600) &&
      ::fchmod(fd, (info.st_mode & 0700) | 0600) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

Result<void, std::error_code> create_private_file(const std::filesystem::path& path) {
  const int fd = open_private_file(path, O_WRONLY | O_CREAT | O_NOFOLLOW);
  if (fd < 0) return fail_with(std::error_code(errno, std::generic_category()));
  ::close(fd);
  return {};
}

void narrow_to_owner(const std::filesystem::path& root) {
  const auto narrow = [](const std::filesystem::path& p) {
    struct stat info {};
    if (::lstat(p.c_str(), &info) != 0 || S_ISLNK(info.st_mode) || (info.st_mode & 077) == 0) return;
    (void)::chmod(p.c_str(), info.st_mode & 07700);
  };
  narrow(root);
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(root, std::filesystem::directory_options::skip_permission_denied,
                                                   ec);
  for (const std::filesystem::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    narrow(it->path());
  }
}

long temporary_writer(std::string_view file_name) {
  const auto mark = file_name.rfind(".tmp-");
  if (mark == std::string_view::npos || mark == 0) return 0;
  const std::string_view rest = file_name.substr(mark + 5);
  const auto dash = rest.find('-');
  const auto digits = [](std::string_view text) {
    return !text.empty() && text.size() <= 18 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (dash == std::string_view::npos || !digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1))) return 0;
  long pid = 0;
  std::from_chars(rest.data(), rest.data() + dash, pid);
  return pid;
}

bool writer_alive(long pid) {
  if (pid <= 0) return false;
  if (pid == static_cast<long>(::getpid())) return true;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  // A live process under that pid is ours only if it runs this program.
  std::error_code ec;
  const auto mine = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return true;
  const auto theirs = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return ec || theirs == mine;
}

std::size_t remove_stale_temporaries(const std::filesystem::path& root, bool (*alive)(long)) {
  std::size_t removed = 0;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(root, std::filesystem::directory_options::skip_permission_denied,
                                                   ec);
  for (const std::filesystem::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code entry;
    if (it->is_symlink(entry) || !it->is_regular_file(entry)) continue;
    const long pid = temporary_writer(it->path().filename().string());
    if (pid == 0 || alive(pid)) continue;
    if (std::filesystem::remove(it->path(), entry)) ++removed;
  }
  return removed;
}

}  // namespace talvex
