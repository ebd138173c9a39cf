#include "common/file_io.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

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

}  // namespace
}  // namespace talvex
