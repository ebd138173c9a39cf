#include "common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace talvex {
namespace {

namespace fs = std::filesystem;

TEST(FileIo, AtomicWriteReplacesContentAndLeavesNoTemporary) {
  std::string pattern = (fs::temp_directory_path() / "talvex-fileio-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  const fs::path file = dir / "state.json";

  const auto missing = read_file(file);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);

  ASSERT_TRUE(write_file_atomic(file, "first, longer content").ok());
  ASSERT_TRUE(write_file_atomic(file, "second").ok());
  EXPECT_EQ(*read_file(file), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  // A folder in the file's place is refused, and stays.
  const fs::path folder = dir / "taken";
  fs::create_directory(folder);
  const auto refused = write_file_atomic(folder, "x");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("rename to"), std::string::npos) << refused.error();
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);

  // Reading a folder fails with an error other than "missing".
  const auto unreadable = read_file(folder);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_NE(unreadable.error(), std::errc::no_such_file_or_directory);

  // The error-code form: the same replacement, the system error alone.
  ASSERT_TRUE(replace_file(file, "third").ok());
  EXPECT_EQ(*read_file(file), "third");
  const auto is_folder = replace_file(folder, "x");
  ASSERT_FALSE(is_folder.ok());
  EXPECT_EQ(is_folder.error(), std::errc::is_a_directory);
  const auto no_folder = replace_file(dir / "absent" / "f", "x");
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
  fs::remove_all(dir);
}

unsigned mode_of(const fs::path& p) {
  struct stat info {};
  return ::lstat(p.c_str(), &info) == 0 ? info.st_mode & 07777 : 01000000;
}

// Whatever the umask (none, the usual one, one that takes the owner's bits),
// what the helpers make is 0700 or 0600, and looser modes are narrowed.
TEST(FileIo, PrivateFoldersAndFilesUnderAnyUmask) {
  for (const ::mode_t mask : {0000, 0022, 0277}) {
    SCOPED_TRACE(mask);
    std::string pattern = (fs::temp_directory_path() / "talvex-private-XXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());
    const ::mode_t was = ::umask(mask);
    std::error_code ec;
    create_private_directories(dir / "a" / "b" / "", ec);
    EXPECT_FALSE(ec) << ec.message();
    create_private_directories(dir / "a" / "b", ec);  // already there
    EXPECT_FALSE(ec);
    const bool written = write_private_file_atomic(dir / "a" / "b" / "settings.json", "{}").ok();
    const bool replaced = replace_private_file(dir / "a" / "card.json", "{}").ok();
    const bool created = create_private_file(dir / "a" / "memory.sqlite").ok();
    const int fd = open_private_file(dir / "a" / "day.md", O_WRONLY | O_APPEND | O_CREAT);
    ::umask(was);
    EXPECT_TRUE(written && replaced && created);
    ASSERT_GE(fd, 0);
    ::close(fd);
    for (const fs::path& p : {dir / "a", dir / "a" / "b"}) EXPECT_EQ(mode_of(p), 0700u) << p;
    for (const fs::path& p : {dir / "a" / "b" / "settings.json", dir / "a" / "card.json", dir / "a" / "memory.sqlite",
                             dir / "a" / "day.md"}) {
      EXPECT_EQ(mode_of(p), 0600u) << p;
    }
    fs::remove_all(dir);
  }

  std::string pattern = (fs::temp_directory_path() / "talvex-private-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  std::error_code ec;
  fs::create_directories(dir / "root" / "sub");
  fs::create_directories(dir / "outside");
  std::ofstream(dir / "root" / "sub" / "notes.md") << "x";
  std::ofstream(dir / "root" / "tool") << "x";
  std::ofstream(dir / "outside" / "shared.txt") << "x";
  fs::create_symlink(dir / "outside", dir / "root" / "link");
  for (const auto& [p, m] : std::vector<std::pair<fs::path, ::mode_t>>{{dir / "root", 0755},
                                                                      {dir / "root" / "sub", 0775},
                                                                      {dir / "root" / "sub" / "notes.md", 0644},
                                                                      {dir / "root" / "tool", 0755},
                                                                      {dir / "outside", 0755},
                                                                      {dir / "outside" / "shared.txt", 0644}}) {
    ::chmod(p.c_str(), m);
  }
  narrow_to_owner(dir / "root");
  EXPECT_EQ(mode_of(dir / "root"), 0700u);
  EXPECT_EQ(mode_of(dir / "root" / "sub"), 0700u);
  EXPECT_EQ(mode_of(dir / "root" / "sub" / "notes.md"), 0600u);
  EXPECT_EQ(mode_of(dir / "root" / "tool"), 0700u);
  // A link is not followed out of the root.
  EXPECT_EQ(mode_of(dir / "outside"), 0755u);
  EXPECT_EQ(mode_of(dir / "outside" / "shared.txt"), 0644u);

  // A file where a folder must go is refused.
  create_private_directories(dir / "root" / "tool" / "x", ec);
  EXPECT_EQ(ec, std::errc::not_a_directory);
  fs::remove_all(dir);
}

TEST(FileIo, TheWriterOfATemporaryIsReadFromItsName) {
  const std::vector<std::pair<std::string, long>> cases = {
      {"settings.json.tmp-4242-7", 4242},
      {"Saver.png.tmp-17-0", 17},
      {"settings.json", 0},
      {"settings.json.tmp-4242", 0},
      {"settings.json.tmp--7", 0},
      {"settings.json.tmp-42x-7", 0},
      {"settings.json.tmp-42-7.bak", 0},
      {".tmp-42-7", 0},
      {"notes.tmp-99999999999999999999-1", 0},
  };
  for (const auto& [name, pid] : cases) EXPECT_EQ(temporary_writer(name), pid) << name;
}

TEST(FileIo, StaleTemporariesAreRemovedAndLiveOnesAndOtherFilesKept) {
  std::string pattern = (fs::temp_directory_path() / "talvex-fileio-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  const fs::path root = dir / "root";
  fs::create_directories(root / "characters");
  fs::create_directories(dir / "outside");
  const std::vector<fs::path> stale = {root / "ambient-capture.json.tmp-11-0",
                                       root / "characters" / "Saver.png.tmp-11-3"};
  const std::vector<fs::path> kept = {root / "ambient-capture.json", root / "characters" / "Live.png.tmp-22-0",
                                      root / "notes.tmp-11", dir / "outside" / "x.tmp-11-1"};
  for (const auto& p : stale) std::ofstream(p) << "half";
  for (const auto& p : kept) std::ofstream(p) << "whole";
  fs::create_symlink(dir / "outside" / "x.tmp-11-1", root / "link.tmp-11-2");

  const auto alive = [](long pid) { return pid == 22; };
  EXPECT_EQ(remove_stale_temporaries(root / "characters", alive), 1u);
  EXPECT_EQ(remove_stale_temporaries(root, alive), 1u);
  for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::is_symlink(root / "link.tmp-11-2"));
  fs::remove_all(dir);
}

TEST(FileIo, AWriterIsAliveWhileItsProcessRuns) {
  EXPECT_TRUE(writer_alive(::getpid()));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(writer_alive(child));
  // Another program under a live pid (the init process) did not write ours.
  std::error_code ec;
  (void)fs::read_symlink("/proc/1/exe", ec);
  if (!ec) {
    EXPECT_FALSE(writer_alive(1));
  }
}

TEST(FileIo, ARegularFileIsReadWithinItsLimitAndNothingElseIs) {
  std::string pattern = (fs::temp_directory_path() / "talvex-fileio-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  { std::ofstream(dir / "ten") << "0123456789"; }
  { std::ofstream(dir / "sparse"); }
  ASSERT_EQ(::truncate((dir / "sparse").c_str(), off_t{1} << 30), 0);  // 1 GiB that takes no disk
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);                 // no writer ever comes

  using Kind = FileReadError::Kind;
  struct Case {
    const char* name;
    fs::path path;
    std::uint64_t limit;
    std::optional<std::string> bytes;  // else the refusal
    Kind kind = Kind::System;
    std::string text = {};
  };
  const std::vector<Case> cases{
      {"within", dir / "ten", 64, "0123456789"},
      {"exactly the limit", dir / "ten", 10, "0123456789"},
      {"one byte over", dir / "ten", 9, std::nullopt, Kind::TooLarge, "file too large (10 bytes, max 9)"},
      {"sparse, refused unread", dir / "sparse", 20u << 20, std::nullopt, Kind::TooLarge,
       "file too large (1073741824 bytes, max 20971520)"},
      {"a FIFO", dir / "pipe", 64, std::nullopt, Kind::NotRegular, "not a regular file"},
      {"an endless device", "/dev/zero", 64, std::nullopt, Kind::NotRegular, "not a regular file"},
      {"a folder", dir, 64, std::nullopt, Kind::NotRegular, "not a regular file"},
      // Declares 0 bytes and holds more: stopped one byte past the limit.
      {"grows while read", "/proc/self/status", 16, std::nullopt, Kind::Grew, "file too large (more than 16 bytes)"},
      {"missing", dir / "absent", 64, std::nullopt, Kind::System,
       std::make_error_code(std::errc::no_such_file_or_directory).message()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = read_regular_file(c.path, c.limit);
    if (c.bytes) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, *c.bytes);
      continue;
    }
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind, c.kind);
    EXPECT_EQ(got.error().message(), c.text);
  }

  // The head of a file, and of no other thing.
  EXPECT_EQ(*read_regular_file_head(dir / "ten", 4), "0123");
  EXPECT_EQ(*read_regular_file_head(dir / "ten", 64), "0123456789");
  EXPECT_EQ(read_regular_file_head(dir / "pipe", 4).error().kind, Kind::NotRegular);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace talvex
