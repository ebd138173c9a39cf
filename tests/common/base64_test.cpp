#include "common/base64.h"

#include <vector>

#include <gtest/gtest.h>

namespace talvex {
namespace {

TEST(Base64, RoundTripsEveryTailLength) {
  for (const std::string& bytes : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)}) {
    const auto decoded = base64::decode(base64::encode(bytes));
    ASSERT_TRUE(decoded.has_value()) << bytes;
    EXPECT_EQ(*decoded, bytes);
  }
  EXPECT_EQ(base64::encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64::encode("fo"), "Zm8=");
}

TEST(Base64, RefusesEverythingButTheCanonicalSpelling) {
  for (const char* bad : {"Zm8", "Zm8==", "Zm9=", "Zg", "Zh==", "Zm 8=", "Zm-8", "Z===", "====", "Zm8=Zm8="}) {
    EXPECT_FALSE(base64::decode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace talvex
