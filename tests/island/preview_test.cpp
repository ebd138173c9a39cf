#include "island/preview.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace talvex::island {
namespace {

namespace vk = viewkit;
using island_model::IslandPreview;
using island_model::PreviewFormat;

IslandPreview preview(PreviewFormat format, std::string text, std::optional<std::string> language = std::nullopt) {
  IslandPreview p;
  p.format = format;
  p.text = std::move(text);
  p.language = std::move(language);
  return p;
}

std::string lines(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? "\n" : "") + std::string("line ") + std::to_string(i);
  return out;
}

TEST(Preview, HeightAndCaption) {
  struct Case {
    const char* name;
    IslandPreview preview;
    double width;
    double max_height;
    double height;
    std::string caption;
  };
  const std::string long_md(2000, 'w');
  const std::vector<Case> cases = {
      {"python, 3 lines", preview(PreviewFormat::Code, lines(3), "python"), 388, 190, 61, "Python \xC2\xB7 3 lines"},
      {"30 lines, capped", preview(PreviewFormat::Code, lines(30), "python"), 388, 190, 466,
       "Python \xC2\xB7 30 lines \xC2\xB7 scroll for all of it"},
      {"1 line, no language", preview(PreviewFormat::Code, "x"), 388, 190, 31, "1 line"},
      {"objective-c", preview(PreviewFormat::Code, "a\nb", "objective-c"), 388, 190, 46, "Objective-c \xC2\xB7 2 lines"},
      {"CR LF is one code line", preview(PreviewFormat::Code, "a\r\nb"), 388, 190, 31, "1 line"},
      {"58 per row at 388", preview(PreviewFormat::Text, std::string(58, 'a')), 388, 190, 31, "Exactly what will be sent"},
      {"59 take two rows", preview(PreviewFormat::Text, std::string(59, 'a')), 388, 190, 46, "Exactly what will be sent"},
      {"an empty line is one row", preview(PreviewFormat::Text, "a\n\nb"), 388, 190, 61, "Exactly what will be sent"},
      {"width 100 still counts 20", preview(PreviewFormat::Text, std::string(21, 'a')), 100, 190, 46, "Exactly what will be sent"},
      {"grapheme clusters count once", preview(PreviewFormat::Text, std::string(58 * 3, 'e') + ""), 388, 190, 61,
       "Exactly what will be sent"},
      {"CR LF text is one long line", preview(PreviewFormat::Text, std::string(40, 'a') + "\r\n" + std::string(40, 'a')),
       388, 190, 46, "Exactly what will be sent"},
      {"text overflows", preview(PreviewFormat::Text, lines(20)), 388, 190, 316,
       "Exactly what will be sent \xC2\xB7 scroll for all of it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(preview_content_height(c.preview, c.width), c.height);
    EXPECT_EQ(preview_caption(c.preview, c.width, c.max_height), c.caption);
  }
  // "é" written as e and a combining accent is one character.
  std::string accented;
  for (int i = 0; i < 58; ++i) accented += "e\xCC\x81";
  EXPECT_DOUBLE_EQ(preview_content_height(preview(PreviewFormat::Text, accented), 388), 31);
  // Markdown: measured; an empty caption when it fits.
  EXPECT_EQ(preview_caption(preview(PreviewFormat::Markdown, "**short**"), 388, 190), "");
  EXPECT_EQ(preview_caption(preview(PreviewFormat::Markdown, lines(40)), 388, 190), "Scroll for all of it");
  EXPECT_GT(preview_content_height(preview(PreviewFormat::Markdown, "a"), 388), 16);
}

TEST(Preview, Capitalised) {
  EXPECT_EQ(capitalised("python"), "Python");
  EXPECT_EQ(capitalised("objective-c"), "Objective-c");
  EXPECT_EQ(capitalised("c sharp\tJAVA"), "C Sharp\tJava");
  EXPECT_EQ(capitalised("\xC3\xA9t\xC3\xA9"), "\xC3\x89t\xC3\xA9");
}

const vk::Placed* placed_where(const vk::Placed& p, const std::function<bool(const vk::Node&)>& match) {
  if (match(*p.node)) return &p;
  for (const vk::Placed& c : p.children) {
    if (const vk::Placed* f = placed_where(c, match)) return f;
  }
  return nullptr;
}

TEST(Preview, TheBoxIsCappedAndCodeNeverWraps) {
  const std::string wide(200, 'x');
  const IslandPreview code = preview(PreviewFormat::Code, lines(30) + "\n" + wide, "python");
  const vk::View block = preview_block(code, 388, 190, "card", nullptr);
  EXPECT_DOUBLE_EQ(vk::fitting_size(block).width, 388);
  const vk::Placed placed = vk::place(block, {0, 0, 388, 1000});
  const vk::Placed* box = placed_where(placed, [](const vk::Node& n) { return n.kind == vk::Node::Kind::scroll; });
  ASSERT_NE(box, nullptr);
  EXPECT_DOUBLE_EQ(box->frame.width, 388);
  EXPECT_DOUBLE_EQ(box->frame.height, 190);
  const vk::Placed* line = placed_where(placed, [&](const vk::Node& n) { return n.text.string() == wide; });
  ASSERT_NE(line, nullptr);
  EXPECT_GT(line->frame.width, 388);
  // Plain text wraps at the box instead.
  const vk::View text = preview_block(preview(PreviewFormat::Text, wide + " " + wide), 388, 190, "t", nullptr);
  const vk::Placed tp = vk::place(text, {0, 0, 388, 1000});
  const vk::Placed* body = placed_where(tp, [&](const vk::Node& n) { return n.text.string() == wide + " " + wide; });
  ASSERT_NE(body, nullptr);
  EXPECT_LE(body->frame.width, 388 - 16);
  EXPECT_EQ(vk::texts(text)[0], "Exactly what will be sent");
}

TEST(Preview, CopyShowsCopiedUntilTheFirstReset) {
  auto queue = std::make_shared<platform::ManualMainQueue>();
  std::vector<std::string> copied;
  int rebuilds = 0;
  PreviewStates states(queue, [&](const std::string& t) { copied.push_back(t); }, [&] { ++rebuilds; });
  const IslandPreview p = preview(PreviewFormat::Code, "a\r\nb  ");
  // The texts are the caption, the copy button's title, then the content.
  auto label = [&] { return vk::texts(preview_block(p, 388, 190, "job", &states)).at(1); };
  EXPECT_EQ(label(), "Copy");
  vk::Surface s;
  s.set_root(preview_block(p, 388, 190, "job", &states), {388, 300});
  auto press = [&] {
    const vk::Node* b = vk::find_id(s.root(), "preview:job.copy");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->tooltip, "Copy all of it");
    b->action();
  };
  press();
  EXPECT_EQ(label(), "Copied");
  queue->advance(0.9);
  press();
  queue->advance(0.49);
  EXPECT_EQ(label(), "Copied");
  queue->advance(0.01);  // 1.4 s after the first press
  EXPECT_EQ(label(), "Copy");
  queue->advance(1.0);  // the second reset finds nothing to undo
  EXPECT_EQ(label(), "Copy");
  EXPECT_EQ(copied, (std::vector<std::string>{"a\r\nb  ", "a\r\nb  "}));
  EXPECT_EQ(rebuilds, 3);

  // A block gone before its reset: the reset does nothing, and a new block
  // of the same name starts as "Copy".
  press();
  states.retain({});
  EXPECT_EQ(label(), "Copy");
  queue->advance(0.5);
  press();
  states.retain(preview_ids(preview_block(p, 388, 190, "job", &states)));
  queue->advance(0.95);  // the dropped block's reset has come and gone
  EXPECT_EQ(label(), "Copied");
  queue->advance(0.45);
  EXPECT_EQ(label(), "Copy");
}

}  // namespace
}  // namespace talvex::island
