#include "app/env_file.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace talvex::app {
namespace {

namespace fs = std::filesystem;

std::vector<std::pair<std::string, std::string>> pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& e : parse_env_file(text)) out.emplace_back(e.key, e.value);
  return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(EnvFile, LineTable) {
  const struct {
    const char* text;
    Pairs expected;
  } cases[] = {
      {"KEY=value", {{"KEY", "value"}}},
      {"KEY=\"quoted value\"", {{"KEY", "\"quoted value\""}}},
      {"KEY='single'", {{"KEY", "'single'"}}},
      {"  KEY  =   spaced out  ", {{"KEY", "spaced out"}}},
      {"KEY=a=b", {{"KEY", "a=b"}}},
      {"KEY=", {{"KEY", ""}}},
      {"KEY=   ", {{"KEY", ""}}},
      {"# comment=1\n   # indented=2\nA=1", {{"A", "1"}}},
      {"A=value # not a comment", {{"A", "value # not a comment"}}},
      {"A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"no equals sign\n\n   \nB=2", {{"B", "2"}}},
      {"A=$HOME\\n", {{"A", "$HOME\\n"}}},
      {"\xe2\x80\x83" "A=1\xe2\x80\x83", {{"A", "1"}}},  // Unicode white space trimmed too
      {"A=1\nA=2", {{"A", "1"}, {"A", "2"}}},
      {"=value", {{"", "value"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(pairs(c.text), c.expected) << c.text;
}

TEST(EnvFile, PathIsAlwaysUnderTheParentOfTheWorkingFolder) {
  EXPECT_EQ(env_file_path("dev.env", "/a/b").lexically_normal(), fs::path("/a/dev.env"));
  EXPECT_EQ(env_file_path("/etc/x.env", "/a/b").lexically_normal(), fs::path("/a/etc/x.env"));
  EXPECT_EQ(env_file_path("dev.env"), fs::path("../dev.env"));
}

class EnvFileLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("talvex-env-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "a" / "b");
    fs::create_directories(root_ / "a" / "etc");
    for (const char* k : {"ENV_FILE", "TALVEX_T_A", "TALVEX_T_B", "TALVEX_T_SET", "TALVEX_T_DUP", "TALVEX_T_BAD"}) {
      ::unsetenv(k);
    }
  }
  void TearDown() override {
    ::unsetenv("ENV_FILE");
    fs::remove_all(root_);
  }
  void write(const fs::path& rel, const std::string& text) {
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }
  static std::string env(const char* key) {
    const char* v = std::getenv(key);
    return v ? v : "<unset>";
  }
  fs::path working() const { return root_ / "a" / "b"; }
  fs::path root_;
};

TEST_F(EnvFileLoad, ExistingVariablesAndFirstOccurrenceWin) {
  write("a/dev.env", "TALVEX_T_A=from file\nTALVEX_T_SET=from file\nTALVEX_T_DUP=first\nTALVEX_T_DUP=second\n");
  ::setenv("TALVEX_T_SET", "already", 1);
  ::setenv("ENV_FILE", "dev.env", 1);
  load_env_file(working());
  EXPECT_EQ(env("TALVEX_T_A"), "from file");
  EXPECT_EQ(env("TALVEX_T_SET"), "already");
  EXPECT_EQ(env("TALVEX_T_DUP"), "first");
}

TEST_F(EnvFileLoad, AnAbsoluteValueStillNamesAFileUnderTheParent) {
  write("a/etc/x.env", "TALVEX_T_A=1\n");
  ::setenv("ENV_FILE", "/etc/x.env", 1);
  load_env_file(working());
  EXPECT_EQ(env("TALVEX_T_A"), "1");
}

TEST_F(EnvFileLoad, AVariableThatIsNotValidUnicodeIsReplaced) {
  write("a/dev.env", "TALVEX_T_BAD=fixed\n");
  ::setenv("TALVEX_T_BAD", "\xff", 1);
  ::setenv("ENV_FILE", "dev.env", 1);
  load_env_file(working());
  EXPECT_EQ(env("TALVEX_T_BAD"), "fixed");
}

TEST_F(EnvFileLoad, NonUtf8FileDirectoryOrMissingFileIsIgnoredWhole) {
  write("a/bad.env", "TALVEX_T_A=1\nTALVEX_T_B=\xff\n");
  fs::create_directories(root_ / "a" / "dir.env");
  for (const char* name : {"bad.env", "dir.env", "missing.env"}) {
    ::setenv("ENV_FILE", name, 1);
    load_env_file(working());
    EXPECT_EQ(env("TALVEX_T_A"), "<unset>") << name;
    EXPECT_EQ(env("TALVEX_T_B"), "<unset>") << name;
  }
}

TEST_F(EnvFileLoad, LinesThatCannotBeStoredAreSkippedWithoutStopping) {
  const std::vector<EnvEntry> entries = {{"", "x"}, {std::string("TALVEX_T_A\0x", 12), "1"}, {"TALVEX_T_B", "2"}};
  EXPECT_EQ(apply_env_entries(entries), std::vector<std::string>{"TALVEX_T_B"});
  EXPECT_EQ(env("TALVEX_T_B"), "2");
}

TEST_F(EnvFileLoad, UnsetEnvFileDoesNothing) {
  write("a/.env", "TALVEX_T_A=1\n");
  load_env_file(working());
  EXPECT_EQ(env("TALVEX_T_A"), "<unset>");
}

}  // namespace
}  // namespace talvex::app
