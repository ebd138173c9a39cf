#pragma once
// Whole-file reads and crash-safe whole-file writes for small settings and
// state files, and the program's private folders and files.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/result.h"

namespace talvex {

// The file's bytes, or the system error (std::errc::no_such_file_or_directory
// tells a missing file apart from one that exists but cannot be read).
Result<std::string, std::error_code> read_file(const std::filesystem::path& path);

// Why read_regular_file refused a path.
struct FileReadError {
  enum class Kind { System, NotRegular, TooLarge, Grew };
  Kind kind = Kind::System;
  std::error_code error;    // System
  std::uint64_t size = 0;   // TooLarge: the size the file declares
  std::uint64_t limit = 0;  // TooLarge, Grew

  // The system's text, "not a regular file", "file too large ({size} bytes,
  // max {limit})" or "file too large (more than {limit} bytes)".
  std::string message() const;
};

// The bytes of a regular file of at most `max_bytes`, for paths from
// outside: anything else (a FIFO, a device, a folder) is refused without
// waiting for a writer, and a file over the limit is refused before a byte
// is read, or once it grows past it while read.
Result<std::string, FileReadError> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// The first `bytes` bytes (or fewer) of a regular file, refused as above
// when the path is not one.
Result<std::string, FileReadError> read_regular_file_head(const std::filesystem::path& path, std::size_t bytes);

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

// What the program keeps under its data, cache and configuration roots is
// the user's alone: folders 0700 and files 0600, whatever the umask and
// whichever creator comes first, so every creator there goes through these.

// std::filesystem::create_directories, with each folder it makes 0700;
// folders already there are left as they are.
void create_private_directories(const std::filesystem::path& dir, std::error_code& ec);
// write_file_atomic and replace_file with the new file 0600.
Status write_private_file_atomic(const std::filesystem::path& path, std::string_view bytes);
Result<void, std::error_code> replace_private_file(const std::filesystem::path& path, std::string_view bytes);
// Opens with `flags` (O_CREAT among them), a new file 0600 and an existing
// one narrowed to its owner; a descriptor, or -1 with errno set.
int open_private_file(const std::filesystem::path& path, int flags);
// Makes an empty 0600 file where none is, so a library that opens it later
// (a database) keeps that mode; an existing file is narrowed.
Result<void, std::error_code> create_private_file(const std::filesystem::path& path);
// Clears the group and other bits of `root` and of everything below it,
// links not followed: what an older run or another program left looser.
void narrow_to_owner(const std::filesystem::path& root);

// The process that wrote a temporary of the atomic writes above
// ("<name>.tmp-<pid>-<n>"), or 0 when `file_name` is no such temporary.
long temporary_writer(std::string_view file_name);
// Whether a process of this program still runs under `pid` (another
// program's process under a reused pid is not).
bool writer_alive(long pid);
// Removes the temporaries below `root` whose writer is gone: what a write
// killed between its create and its rename left. Answers how many.
std::size_t remove_stale_temporaries(const std::filesystem::path& root, bool (*alive)(long) = writer_alive);

}  // namespace talvex
