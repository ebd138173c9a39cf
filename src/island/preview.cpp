#include "island/preview.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/unicode.h"
#include "island/island_shape.h"
#include "island/reply_markdown.h"

namespace talvex::island {
namespace {

namespace vk = viewkit;
using island_model::PreviewFormat;

constexpr vk::Color kWhite90{1, 1, 1, 0.9};
constexpr const char* kDot = " \xC2\xB7 ";
constexpr const char* kIdPrefix = "preview:";

std::size_t graphemes(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return unicode::scalar_count(text);
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  it->setText(u);
  std::size_t count = 0;
  it->first();
  while (it->next() != icu::BreakIterator::DONE) ++count;
  return count;
}

bool overflows(const island_model::IslandPreview& p, double width, double max_height) {
  return max_height < preview_content_height(p, width);
}

}  // namespace

PreviewStates::PreviewStates(std::shared_ptr<platform::MainQueue> queue, std::function<void(const std::string&)> copy,
                             std::function<void()> changed)
    : queue_(std::move(queue)), copy_(std::move(copy)), changed_(std::move(changed)) {}

bool PreviewStates::copied(const std::string& id) const {
  const auto it = entries_->find(id);
  return it != entries_->end() && it->second.copied;
}

void PreviewStates::press_copy(const std::string& id, const std::string& text) {
  if (copy_) copy_(text);
  Entry& e = (*entries_)[id];
  if (e.serial == 0) e.serial = next_serial_++;
  e.copied = true;
  if (changed_) changed_();
  if (!queue_) return;
  queue_->post_after(kCopiedFor, [entries = std::weak_ptr(entries_), id, serial = e.serial, changed = changed_] {
    auto held = entries.lock();
    if (!held) return;
    const auto it = held->find(id);
    if (it == held->end() || it->second.serial != serial) return;  // the block is gone
    if (!it->second.copied) return;
    it->second.copied = false;
    if (changed) changed();
  });
}

void PreviewStates::retain(const std::vector<std::string>& ids) {
  for (auto it = entries_->begin(); it != entries_->end();) {
    if (std::find(ids.begin(), ids.end(), it->first) == ids.end()) it = entries_->erase(it);
    else ++it;
  }
}

std::vector<std::string> preview_lines(const std::string& text) {
  const std::vector<std::string_view> lines = reply_lines(text);
  return {lines.begin(), lines.end()};
}

double preview_content_height(const island_model::IslandPreview& p, double width) {
  switch (p.format) {
    case PreviewFormat::Code:
      return 15.0 * static_cast<double>(preview_lines(p.text).size()) + 16;
    case PreviewFormat::Text: {
      const double per_row = std::max(20.0, std::trunc((width - 16) / 6.4));
      double rows = 0;
      for (const std::string& line : preview_lines(p.text)) {
        rows += std::max(1.0, std::ceil(static_cast<double>(graphemes(line)) / per_row));
      }
      return 15 * rows + 16;
    }
    case PreviewFormat::Markdown:
      return ReplyMarkdown::measuredHeight(p.text, width - 16) + 16;
  }
  return 16;
}

std::string capitalised(const std::string& text) {
  std::u32string s = unicode::decode_lossy(text);
  bool start = true;
  for (char32_t& c : s) {
    const bool separator = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (separator) {
      start = true;
      continue;
    }
    c = static_cast<char32_t>(start ? u_toupper(static_cast<UChar32>(c)) : u_tolower(static_cast<UChar32>(c)));
    start = false;
  }
  return unicode::encode(s);
}

std::string preview_caption(const island_model::IslandPreview& p, double width, double max_height) {
  const bool more = overflows(p, width, max_height);
  switch (p.format) {
    case PreviewFormat::Code: {
      std::vector<std::string> parts;
      if (p.language) parts.push_back(capitalised(*p.language));
      const std::size_t lines = preview_lines(p.text).size();
      parts.push_back(std::to_string(lines) + (lines == 1 ? " line" : " lines"));
      if (more) parts.push_back("scroll for all of it");
      std::string out;
      for (const std::string& part : parts) out += (out.empty() ? "" : kDot) + part;
      return out;
    }
    case PreviewFormat::Text:
      return more ? std::string("Exactly what will be sent") + kDot + "scroll for all of it" : "Exactly what will be sent";
    case PreviewFormat::Markdown:
      return more ? "Scroll for all of it" : "";
  }
  return "";
}

vk::View preview_block(const island_model::IslandPreview& p, double width, double max_height, const std::string& id,
                       PreviewStates* states) {
  const double height = std::min(max_height, preview_content_height(p, width));
  vk::TextStyle caption_style;
  caption_style.font = {10, 600, false, false};
  caption_style.color = palette::white38;
  const bool copied = states && states->copied(kIdPrefix + id);
  vk::TextStyle label_style = caption_style;
  label_style.color = palette::white60;
  vk::View label = vk::hstack(4, vk::VAlign::center,
                              {vk::symbol(copied ? "checkmark" : "doc.on.doc", 10, 600, palette::white60),
                               vk::text(copied ? "Copied" : "Copy", label_style)});
  const std::string text = p.text;
  vk::View copy = vk::with_tooltip(vk::button(std::move(label), kIdPrefix + id + ".copy",
                                              [states, key = kIdPrefix + id, text] {
                                                if (states) states->press_copy(key, text);
                                              }),
                                   "Copy all of it");
  vk::View header = vk::hstack(6, vk::VAlign::center,
                               {vk::text(preview_caption(p, width, max_height), caption_style), vk::spacer(4), std::move(copy)});

  vk::View content;
  if (p.format == PreviewFormat::Code) {
    vk::TextStyle mono;
    mono.font = {11, 400, true, false};
    mono.color = kWhite90;
    std::vector<vk::View> rows;
    for (const std::string& line : preview_lines(p.text)) {
      vk::View line_text = vk::text(line.empty() ? " " : line, mono);
      line_text->wraps = false;
      vk::View row = vk::fixed(std::move(line_text), std::nullopt, 15, {vk::HAlign::leading, vk::VAlign::center});
      rows.push_back(std::move(row));
    }
    content = vk::padding(vk::vstack(0, vk::HAlign::leading, std::move(rows)), vk::Edges::all(8));
  } else {
    vk::View body;
    if (p.format == PreviewFormat::Text) {
      vk::TextStyle plain;
      plain.font = {11, 400, false, false};
      plain.color = kWhite90;
      plain.line_spacing = 2;
      body = vk::text(p.text, plain);
    } else {
      body = reply_text(p.text);
    }
    content = vk::fixed(vk::padding(std::move(body), vk::Edges::all(8)), width, std::nullopt,
                        {vk::HAlign::leading, vk::VAlign::top});
  }
  // The content at the scroll view's top-leading corner; code also scrolls
  // sideways, the other formats wrap at the box's width.
  const bool code = p.format == PreviewFormat::Code;
  vk::View scroller = vk::scroll_view(vk::selectable(std::move(content)), "scroll:" + id, code, true);
  vk::View box = vk::fixed(std::move(scroller), width, height);
  box = vk::overlay(vk::background(std::move(box), vk::shape(vk::Shape::rounded(8), vk::Color{0, 0, 0, 0.55})),
                    vk::shape(vk::Shape::rounded(8), std::nullopt, palette::white8, 1));
  vk::View block = vk::vstack(4, vk::HAlign::leading, {std::move(header), std::move(box)});
  block->id = kIdPrefix + id;
  return vk::fixed(std::move(block), width, std::nullopt, {vk::HAlign::leading, vk::VAlign::top});
}

std::vector<std::string> preview_ids(const vk::View& tree) {
  std::vector<std::string> ids;
  vk::walk(tree, [&](const vk::Node& n) {
    if (n.id.starts_with(kIdPrefix) && !n.id.ends_with(".copy")) ids.push_back(n.id);
  });
  return ids;
}

}  // namespace talvex::island
