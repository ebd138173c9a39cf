#include "common/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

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
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail_with(std::error_code(errno, std::generic_category()));
  std::string out;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return fail_with(std::error_code(error, std::generic_category()));
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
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

std::optional<WriteFailure> write_then_rename(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path temp = temporary_beside(path);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return WriteFailure{"create", temp, errno};
  const auto abandon = [&](const char* step) {
    const int error = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return WriteFailure{step, temp, error};
  };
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

}  // namespace talvex
