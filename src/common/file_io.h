#pragma once
// Whole-file reads and crash-safe whole-file writes for small settings and
// state files.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/result.h"

namespace talvex {

// The file's bytes, or the system error (std::errc::no_such_file_or_directory
// tells a missing file apart from one that exists but cannot be read).
Result<std::string, std::error_code> read_file(const std::filesystem::path& path);

// Writes every byte to an open descriptor, retrying short and interrupted
// writes; answers 0 or the errno of the failure.
int write_all(int fd, std::string_view bytes);

// Writes the bytes to a new temporary file in the same folder, flushes it to
// disk and renames it over `path`: readers and a crash in between see either
// the old or the new content, never a truncated file. The folder must exist.
// Fails with a text naming the step and the system error.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// The same, answering the system error alone, for callers that report the
// OS text themselves. The temporary file is created with mode 0666 before
// the umask and removed on any failure.
Result<void, std::error_code> replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace talvex
