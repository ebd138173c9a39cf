#include "common/url.h"

#include <gtest/gtest.h>

namespace talvex {
namespace {

TEST(Url, ParsesEveryPart) {
  const auto u = Url::parse("HTTPS://me:secret@Example.COM:8443/a/b?x=1&y=2#frag");
  ASSERT_TRUE(u.ok()) << u.error();
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->user, "me");
  EXPECT_EQ(u->password, "secret");
  EXPECT_EQ(u->host, "example.com");
  EXPECT_EQ(u->port, std::optional<std::uint16_t>(8443));
  EXPECT_EQ(u->path, "/a/b");
  EXPECT_EQ(u->query, std::optional<std::string>("x=1&y=2"));
  EXPECT_EQ(u->fragment, std::optional<std::string>("frag"));
  EXPECT_EQ(u->redacted(), "https://example.com:8443/a/b");
}

TEST(Url, CustomSchemesAndRefusals) {
  const auto link = Url::parse("derozovizaz://auth/callback?code=1");
  ASSERT_TRUE(link.ok());
  EXPECT_EQ(link->host, "auth");
  EXPECT_EQ(Url::parse("mailto:a@b.c")->path, "a@b.c");
  EXPECT_EQ(Url::parse("http://[::1]:80/")->host, "[::1]");
  for (const char* bad : {"/desktop-bar", "index.html", "http://", "https://host:99999/", "https://host:x/",
                          "1abc://x", "http://a b/", "", "h://::", "http://a:b:/", "d://:p:"}) {
    EXPECT_FALSE(Url::parse(bad).ok()) << bad;
  }
}

TEST(Url, PercentCoding) {
  EXPECT_EQ(percent_decode("a%20b%2F"), std::optional<std::string>("a b/"));
  EXPECT_FALSE(percent_decode("a%2").has_value());
  EXPECT_FALSE(percent_decode("a%zz").has_value());
  EXPECT_EQ(percent_encode("a b/~"), "a%20b%2F~");
}

}  // namespace
}  // namespace talvex
