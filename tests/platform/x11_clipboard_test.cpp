#include <chrono>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/clipboard.h"
#include "runtime/services.h"
#include "support/xvfb.h"

// After the test framework: Xlib's macros clash with it.
#include "support/x11_selection_peer.h"

namespace talvex::platform {
namespace {

using ::testing::Contains;
using ::testing::Not;

struct X11ClipboardTest : ::testing::Test {
  void SetUp() override {
    if (server.display().empty()) GTEST_SKIP() << "Xvfb is not available";
    auto opened = open_x11_clipboard(services, server.display());
    ASSERT_TRUE(opened.ok()) << opened.error();
    clipboard = *opened;
    ASSERT_TRUE(peer.ok());
  }

  testing::Xvfb server;
  runtime::Services services;
  std::shared_ptr<Clipboard> clipboard;
  testing::SelectionPeer peer{server.display()};
};

TEST_F(X11ClipboardTest, SetTextIsWhatAnotherProgramPastesAndCountsAsOneChange) {
  const auto before = clipboard->change_count();
  ASSERT_TRUE(before.ok());
  const auto count = clipboard->set_text("h\xC3\xA9llo");
  ASSERT_TRUE(count.ok()) << count.error();
  EXPECT_EQ(*count, *before + 1);
  EXPECT_EQ(clipboard->change_count().value_or(0), *count);

  EXPECT_EQ(peer.read("UTF8_STRING"), "h\xC3\xA9llo");
  EXPECT_EQ(peer.read("text/plain;charset=utf-8"), "h\xC3\xA9llo");
  // Latin-1 STRING cannot carry it; ASCII it can.
  EXPECT_EQ(peer.read("STRING"), std::nullopt);
  EXPECT_THAT(peer.targets(), Contains("UTF8_STRING"));
  ASSERT_TRUE(clipboard->set_text("plain").ok());
  EXPECT_EQ(peer.read("STRING"), "plain");

  const auto items = clipboard->items();
  ASSERT_TRUE(items.ok());
  EXPECT_EQ(*items, (std::vector<ClipboardItem>{{{"UTF8_STRING", "plain"}}}));
}

TEST_F(X11ClipboardTest, AnotherOwnersTypesAreSavedAndWrittenBack) {
  const auto before = clipboard->change_count().value_or(99);
  peer.own({{"UTF8_STRING", "theirs"}, {"text/html", "<b>theirs</b>"}});
  EXPECT_EQ(clipboard->change_count().value_or(0), before + 1);

  const auto saved = clipboard->items();
  ASSERT_TRUE(saved.ok()) << saved.error();
  ASSERT_EQ(saved->size(), 1u);
  EXPECT_THAT((*saved)[0], Contains(ClipboardEntry{"text/html", "<b>theirs</b>"}));
  EXPECT_THAT((*saved)[0], Contains(ClipboardEntry{"UTF8_STRING", "theirs"}));

  ASSERT_TRUE(clipboard->set_text("ours").ok());
  EXPECT_EQ(peer.read("UTF8_STRING"), "ours");
  ASSERT_TRUE(clipboard->write_items(*saved).ok());
  peer.release();
  EXPECT_EQ(peer.read("text/html"), "<b>theirs</b>");
  EXPECT_EQ(peer.read("UTF8_STRING"), "theirs");
  EXPECT_EQ(clipboard->change_count().value_or(0), before + 3);
}

TEST_F(X11ClipboardTest, TakingTheClipboardAwayDropsOurContents) {
  ASSERT_TRUE(clipboard->set_text("ours").ok());
  peer.own({{"UTF8_STRING", "theirs"}});
  const auto items = clipboard->items();
  ASSERT_TRUE(items.ok());
  EXPECT_EQ(*items, (std::vector<ClipboardItem>{{{"UTF8_STRING", "theirs"}}}));

  ASSERT_TRUE(clipboard->clear().ok());
  EXPECT_TRUE(peer.wait_lost());
  EXPECT_THAT(peer.targets(), Not(Contains("UTF8_STRING")));
  EXPECT_EQ(peer.read("UTF8_STRING"), std::nullopt);
}

TEST_F(X11ClipboardTest, LargeContentsGoInPiecesBothWays) {
  runtime::Services other_services;
  auto other = open_x11_clipboard(other_services, server.display());
  ASSERT_TRUE(other.ok());
  std::string big(3u << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(clipboard->set_text(big).ok());
  const auto read = (*other)->items();
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->size(), 1u);
  ASSERT_FALSE((*read)[0].empty());
  EXPECT_TRUE((*read)[0][0] == (ClipboardEntry{"UTF8_STRING", big}));
}

TEST_F(X11ClipboardTest, CallsFailOnceTheServiceStopped) {
  services.stop_all(std::chrono::seconds(5));
  const auto count = clipboard->set_text("late");
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error(), "the clipboard is closed");
  EXPECT_FALSE(clipboard->items().ok());
}

TEST(X11Clipboard, NoDisplayIsAnError) {
  runtime::Services services;
  auto opened = open_x11_clipboard(services, ":9999");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "no X display");
}

}  // namespace
}  // namespace talvex::platform
