#include <gtest/gtest.h>

#include "platform/clipboard.h"

namespace talvex::platform {
namespace {

TEST(SimulatedClipboard, CountsChangesAndFailsLikeARealOne) {
  SimulatedClipboard clipboard;
  clipboard.external_write({{{"text/html", "<i>a</i>"}, {"UTF8_STRING", "a"}}});
  EXPECT_EQ(clipboard.changes(), 1u);
  EXPECT_EQ(clipboard.text(), "a");

  EXPECT_EQ(clipboard.set_text("b").value_or(0), 2u);
  EXPECT_EQ(clipboard.contents(), (std::vector<ClipboardItem>{{{"UTF8_STRING", "b"}}}));

  // A failed set has already cleared what was there.
  clipboard.set_failure(SimulatedClipboard::Op::SetText, "refused");
  const auto failed = clipboard.set_text("c");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "refused");
  EXPECT_TRUE(clipboard.contents().empty());
  EXPECT_EQ(clipboard.changes(), 3u);

  clipboard.set_failure(SimulatedClipboard::Op::SetText, std::nullopt);
  clipboard.set_failure(SimulatedClipboard::Op::WriteItems, "no");
  EXPECT_TRUE(clipboard.set_text("d").ok());
  EXPECT_FALSE(clipboard.write_items({}).ok());
  EXPECT_EQ(clipboard.text(), "d");
}

}  // namespace
}  // namespace talvex::platform
