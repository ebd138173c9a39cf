#include "island/preview.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "common/unicode.h"
#include "island/island_shape.h"
#include "island/reply_markdown.h"
#include "island/shown.h"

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

// The lines a code box lays out: the text's first lines, each cut to what
// scrolling sideways reaches, and a last "…" when there are more.
std::vector<std::string> code_rows(std::string_view text) {
  std::vector<std::string> rows;
  std::size_t start = 0;
  for (;;) {
    if (rows.size() == shown::kPreviewLines) {
      rows.emplace_back(shown::kMore);
      break;
    }
    std::size_t end = start;
    while ((end = text.find('\n', end)) != std::string_view::npos && end > 0 && text[end - 1] == '\r') ++end;
    const std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    rows.push_back(shown::cut(line, std::string_view::npos, shown::kCodeLineChars));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return rows;
}

// The text a plain or Markdown box lays out.
std::string shown_text(const island_model::IslandPreview& p) {
  return shown::cut(p.text, shown::kPreviewLines, shown::kPreviewChars);
}

double code_height(std::size_t lines) { return 15.0 * static_cast<double>(lines) + 16; }

bool overflows(const island_model::IslandPreview& p, double content_height, double max_height) {
  if (p.format != PreviewFormat::Code && shown_text(p).size() != p.text.size()) return true;
  return max_height < content_height;
}

// `lines` counts the code's lines (other formats do not show it).
std::string caption(const island_model::IslandPreview& p, std::size_t lines, bool more, const island_model::IslandTexts& tr) {
  switch (p.format) {
    case PreviewFormat::Code: {
      std::vector<std::string> parts;
      if (p.language) parts.push_back(capitalised(*p.language));
      const std::string count = std::to_string(lines);
      parts.push_back(tr(lines == 1 ? "{count} line" : "{count} lines", {{"count", count}}));
      if (more) parts.push_back(tr("scroll for all of it"));
      std::string out;
      for (const std::string& part : parts) out += (out.empty() ? "" : kDot) + part;
      return out;
    }
    case PreviewFormat::Text:
      return more ? tr("Exactly what will be sent") + kDot + tr("scroll for all of it") : tr("Exactly what will be sent");
    case PreviewFormat::Markdown:
      return more ? tr("Scroll for all of it") : "";
  }
  return "";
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

std::size_t preview_line_count(std::string_view text) {
  // Eight bytes at a time: a text of megabytes is counted on every rebuild.
  constexpr std::uint64_t kLow = 0x7F7F7F7F7F7F7F7FULL;
  constexpr std::uint64_t kFeeds = 0x0A0A0A0A0A0A0A0AULL;
  std::size_t count = 1;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    const std::uint64_t x = word ^ kFeeds;  // a zero byte where a line feed was
    count += static_cast<std::size_t>(std::popcount(~(((x & kLow) + kLow) | x | kLow)));
  }
  for (; i < text.size(); ++i) count += text[i] == '\n';
  for (std::size_t at = text.find("\r\n"); at != std::string_view::npos; at = text.find("\r\n", at + 2)) --count;
  return count;
}

double preview_content_height(const island_model::IslandPreview& p, double width) {
  switch (p.format) {
    case PreviewFormat::Code:
      return code_height(preview_line_count(p.text));
    case PreviewFormat::Text: {
      const double per_row = std::max(20.0, std::trunc((width - 16) / 6.4));
      double rows = 0;
      for (const std::string& line : preview_lines(shown_text(p))) {
        rows += std::max(1.0, std::ceil(static_cast<double>(graphemes(line)) / per_row));
      }
      return 15 * rows + 16;
    }
    case PreviewFormat::Markdown:
      return ReplyMarkdown::measuredHeight(shown_text(p), width - 16) + 16;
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

std::string preview_caption(const island_model::IslandPreview& p, double width, double max_height,
                            const island_model::IslandTexts& tr) {
  const std::size_t lines = p.format == PreviewFormat::Code ? preview_line_count(p.text) : 0;
  return caption(p, lines, overflows(p, preview_content_height(p, width), max_height), tr);
}

vk::View preview_block(const island_model::IslandPreview& p, double width, double max_height, const std::string& id,
                       PreviewStates* states, const island_model::IslandTexts& tr) {
  // The code's lines are counted once: a text of megabytes has a million.
  const std::size_t lines = p.format == PreviewFormat::Code ? preview_line_count(p.text) : 0;
  const double content_height = p.format == PreviewFormat::Code ? code_height(lines) : preview_content_height(p, width);
  const double height = std::min(max_height, content_height);
  vk::TextStyle caption_style;
  caption_style.font = {10, 600, false, false};
  caption_style.color = palette::white38;
  const bool copied = states && states->copied(kIdPrefix + id);
  vk::TextStyle label_style = caption_style;
  label_style.color = palette::white60;
  vk::View label = vk::hstack(4, vk::VAlign::center,
                              {vk::symbol(copied ? "checkmark" : "doc.on.doc", 10, 600, palette::white60),
                               vk::text(tr(copied ? "Copied" : "Copy"), label_style)});
  vk::View copy = vk::with_tooltip(vk::button(std::move(label), kIdPrefix + id + ".copy",
                                              [states, key = kIdPrefix + id, text = p.text] {
                                                if (states) states->press_copy(key, text);
                                              }),
                                   tr("Copy all of it"));
  vk::View header = vk::hstack(6, vk::VAlign::center,
                               {vk::text(caption(p, lines, overflows(p, content_height, max_height), tr), caption_style), vk::spacer(4),
                                std::move(copy)});

  vk::View content;
  if (p.format == PreviewFormat::Code) {
    vk::TextStyle mono;
    mono.font = {11, 400, true, false};
    mono.color = kWhite90;
    std::vector<vk::View> rows;
    for (const std::string& line : code_rows(p.text)) {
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
      body = vk::text(shown_text(p), plain);
    } else {
      body = reply_text(shown_text(p));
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
