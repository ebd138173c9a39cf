#include "common/glob.h"

#include <gtest/gtest.h>

namespace talvex {
namespace {

TEST(Glob, MatchesLabels) {
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("*", "visual-overlay-1"));
  EXPECT_TRUE(glob_match("visual-*", "visual-overlay-1"));
  EXPECT_FALSE(glob_match("visual-*", "main"));
  EXPECT_TRUE(glob_match("m?in", "main"));
  // URL scope patterns: "**" is a run of stars.
  EXPECT_TRUE(glob_match("https://**", "https://example.com/a/b?c"));
  EXPECT_TRUE(glob_match("mailto:*", "mailto:a@b.c"));
  EXPECT_FALSE(glob_match("http://*", "https://example.com"));
}

}  // namespace
}  // namespace talvex
