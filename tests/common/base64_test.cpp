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

TEST(Base64, CheckedDecodingNamesTheFirstFault) {
  struct Case {
    const char* text;
    const char* error;
  };
  for (const Case& c : std::vector<Case>{
           {"Zm9v\nYmFy", "invalid symbol 0x0A at offset 4"},
           {"Zm-8", "invalid symbol '-' at offset 2"},
           {"Zm8", "invalid padding"},
           {"Zm8=Zm8=", "invalid padding"},
           {"Z===", "invalid padding"},
           {"Zm9vY", "invalid length 5"},
           {"Zh==", "invalid last symbol 'h' at offset 1"},
           {"Zm9=", "invalid last symbol '9' at offset 2"},
       }) {
    const auto decoded = base64::decode_checked(c.text);
    ASSERT_FALSE(decoded.ok()) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
  }
  EXPECT_EQ(base64::decode_checked("Zm9vYg==").value(), "foob");
  EXPECT_EQ(base64::decode_checked("").value(), "");
}

}  // namespace
}  // namespace talvex
