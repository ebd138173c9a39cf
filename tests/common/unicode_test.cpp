#include "common/unicode.h"

#include <gtest/gtest.h>

namespace talvex {
namespace {

TEST(Unicode, TrimsWhiteSpacePropertyOnly) {
  EXPECT_EQ(unicode::trim("\t a b \r\n"), "a b");
  EXPECT_EQ(unicode::trim("\u00a0\u3000x\u2009"), "x");
  // Zero-width space is not White_Space.
  EXPECT_EQ(unicode::trim("\u200bx"), "\u200bx");
  EXPECT_EQ(unicode::trim(" \u2028 "), "");
  EXPECT_TRUE(unicode::is_blank(" \u0085 "));
}

TEST(Unicode, ValidatesAndCountsScalars) {
  EXPECT_TRUE(unicode::is_valid_utf8("h\u00e9\U0001F600"));
  EXPECT_EQ(unicode::scalar_count("h\u00e9\U0001F600"), 3u);
  for (const char* bad : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80"}) {
    EXPECT_FALSE(unicode::is_valid_utf8(bad)) << bad;
  }
  EXPECT_EQ(unicode::valid_utf8_prefix("h\u00e9\xe2\x82"), 3u);
  EXPECT_EQ(unicode::valid_utf8_prefix("h\u00e9"), 3u);
  EXPECT_EQ(unicode::valid_utf8_prefix("\x80"), 0u);
  EXPECT_EQ(unicode::decode_lossy("a\xff" "b"), U"a\uFFFDb");
  EXPECT_EQ(unicode::encode(*unicode::decode("\u00e9\U0001F600")), "\u00e9\U0001F600");
}

}  // namespace
}  // namespace talvex

TEST(Unicode, LossyConversionReplacesEachMaximalSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain \xC3\xA9", "plain \xC3\xA9"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xE2\x82", r},                      // truncated three-byte sequence: one
      {"\xE2\x82" "x", r + "x"},
      {"\xF0\x9F\x98", r},                  // truncated four-byte sequence
      {"\xED\xA0\x80", r + r + r},          // surrogate: lead byte cannot continue
      {"\xC0\xAF", r + r},                  // overlong lead is never valid
      {"\x80\x80", r + r},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(talvex::unicode::to_utf8_lossy(c.in), c.out) << c.in;
}
