#pragma once
// Shared pieces of the activity database tests: a temporary data folder, an
// opened database on an injected clock, and a second plain connection to the
// same file for setting up and inspecting rows behind the code's back.

#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

#include "activity/database.h"

namespace talvex::activity::testing {

namespace fs = std::filesystem;

inline constexpr std::int64_t kNow = 1'760'000'000'000;  // a fixed wall clock

// A temporary folder of its own per test.
class TempDir : public talvex::testing::TempDir {
 public:
  TempDir() : talvex::testing::TempDir("talvex-activity") {}
};

// A plain connection of the test's own.
class RawDb {
 public:
  explicit RawDb(const fs::path& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open failed");
  }
  ~RawDb() { sqlite3_close(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      std::string text = message ? message : "?";
      sqlite3_free(message);
      throw std::runtime_error(text + " in: " + sql);
    }
  }
  std::int64_t integer(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in: " + sql);
    }
    std::int64_t value = -1;
    if (sqlite3_step(stmt) == SQLITE_ROW) value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return value;
  }
  std::string text(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in: " + sql);
    }
    std::string value;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      value = t ? t : "";
    }
    sqlite3_finalize(stmt);
    return value;
  }

 private:
  sqlite3* db_ = nullptr;
};

class OpenDb : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(db.open(dir.path()).ok()); }
  fs::path file() const { return dir.path() / "data" / "memory.sqlite"; }

  TempDir dir;
  std::int64_t now = kNow;
  ActivityDb db{[this] { return now; }};
};

}  // namespace talvex::activity::testing
