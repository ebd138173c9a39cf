#include "common/result.h"

#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace talvex {
namespace {

struct Code {
  int value;
};

Result<std::unique_ptr<int>> make(bool ok, int& calls) {
  ++calls;
  if (!ok) return fail("no value");
  return std::make_unique<int>(7);
}

// Declares from the result; the error type of the caller may differ when it converts.
Result<int> doubled(bool ok, int& calls) {
  TALVEX_TRY_ASSIGN(auto p, make(ok, calls));
  return *p * 2;
}

Result<std::string, Code> coded(bool ok) {
  if (!ok) return fail_with(Code{42});
  return std::string("text");
}

struct Holder {
  std::string name = "before";
};

Result<Holder, Code> into_member(bool ok) {
  Holder h;
  TALVEX_TRY_ASSIGN(h.name, coded(ok));
  return h;
}

TEST(TryAssign, YieldsTheValueAndEvaluatesTheExpressionOnce) {
  int calls = 0;
  auto r = doubled(true, calls);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 14);
  EXPECT_EQ(calls, 1);
}

TEST(TryAssign, ReturnsTheErrorUnchangedAndStopsThere) {
  int calls = 0;
  auto r = doubled(false, calls);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no value");
  EXPECT_EQ(calls, 1);
}

TEST(TryAssign, AssignsToAnExistingPlaceAndKeepsAnErrorOfAnyType) {
  auto ok = into_member(true);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->name, "text");
  auto bad = into_member(false);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().value, 42);
}

}  // namespace
}  // namespace talvex
