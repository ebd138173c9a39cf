#include "viewkit/editing.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "common/unicode.h"

namespace talvex::viewkit {
namespace {

enum class Unit { character, word };

struct Segment {
  std::size_t start;
  std::size_t end;
  bool word;
};

// The text cut into ICU's segments of the unit, in byte offsets.
std::vector<Segment> segments(std::string_view text, Unit unit) {
  std::vector<Segment> out;
  if (text.empty()) return out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      unit == Unit::character ? icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status)
                              : icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_SUCCESS(status)) it->setText(ut, status);
  if (U_FAILURE(status)) {
    // Without ICU's rules every byte stands alone; nothing is lost.
    if (ut) utext_close(ut);
    for (std::size_t i = 0; i < text.size(); ++i) out.push_back({i, i + 1, true});
    return out;
  }
  std::int32_t from = it->first();
  for (std::int32_t to = it->next(); to != icu::BreakIterator::DONE; from = to, to = it->next()) {
    out.push_back({static_cast<std::size_t>(from), static_cast<std::size_t>(to), it->getRuleStatus() != UBRK_WORD_NONE});
  }
  utext_close(ut);
  return out;
}

}  // namespace

std::size_t next_grapheme(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  for (const Segment& s : segments(text, Unit::character)) {
    if (s.end > at) return s.end;
  }
  return text.size();
}

std::size_t previous_grapheme(std::string_view text, std::size_t at) {
  at = std::min(at, text.size());
  std::size_t best = 0;
  for (const Segment& s : segments(text, Unit::character)) {
    if (s.start < at) best = s.start;
  }
  return best;
}

std::size_t grapheme_floor(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  std::size_t best = 0;
  for (const Segment& s : segments(text, Unit::character)) {
    if (s.start <= at) best = s.start;
  }
  return best;
}

std::size_t next_word_end(std::string_view text, std::size_t at) {
  for (const Segment& s : segments(text, Unit::word)) {
    if (s.word && s.end > at) return s.end;
  }
  return text.size();
}

std::size_t previous_word_start(std::string_view text, std::size_t at) {
  std::size_t best = 0;
  for (const Segment& s : segments(text, Unit::word)) {
    if (s.word && s.start < at) best = s.start;
  }
  return best;
}

TextEditing::TextEditing(std::string text) { set_text(std::move(text)); }

std::pair<std::size_t, std::size_t> TextEditing::selection() const {
  return {std::min(caret_, anchor_), std::max(caret_, anchor_)};
}

std::string TextEditing::selected_text() const {
  const auto [from, to] = selection();
  return text_.substr(from, to - from);
}

void TextEditing::set_text(std::string text) {
  text_ = unicode::to_utf8_lossy(text);
  caret_ = anchor_ = text_.size();
  preedit_.clear();
  preedit_cursor_ = 0;
}

void TextEditing::collapse_to(std::size_t at) { caret_ = anchor_ = std::min(at, text_.size()); }

void TextEditing::erase(std::size_t from, std::size_t to) {
  text_.erase(from, to - from);
  collapse_to(from);
}

void TextEditing::insert(std::string_view s) {
  const std::string clean = unicode::to_utf8_lossy(s);
  const auto [from, to] = selection();
  text_.replace(from, to - from, clean);
  collapse_to(from + clean.size());
}

void TextEditing::backspace() {
  if (has_selection()) {
    const auto [from, to] = selection();
    erase(from, to);
  } else if (caret_ > 0) {
    erase(previous_grapheme(text_, caret_), caret_);
  }
}

void TextEditing::delete_forward() {
  if (has_selection()) {
    const auto [from, to] = selection();
    erase(from, to);
  } else if (caret_ < text_.size()) {
    erase(caret_, next_grapheme(text_, caret_));
  }
}

std::string TextEditing::cut() {
  std::string out = selected_text();
  const auto [from, to] = selection();
  erase(from, to);
  return out;
}

void TextEditing::set_caret(std::size_t at, bool extend) {
  caret_ = grapheme_floor(text_, at);
  if (!extend) anchor_ = caret_;
}

void TextEditing::move_left(bool extend) {
  if (has_selection() && !extend) return collapse_to(selection().first);
  set_caret(previous_grapheme(text_, caret_), extend);
}

void TextEditing::move_right(bool extend) {
  if (has_selection() && !extend) return collapse_to(selection().second);
  set_caret(next_grapheme(text_, caret_), extend);
}

void TextEditing::word_left(bool extend) { set_caret(previous_word_start(text_, caret_), extend); }
void TextEditing::word_right(bool extend) { set_caret(next_word_end(text_, caret_), extend); }
void TextEditing::home(bool extend) { set_caret(0, extend); }
void TextEditing::end(bool extend) { set_caret(text_.size(), extend); }

void TextEditing::select_all() {
  anchor_ = 0;
  caret_ = text_.size();
}

void TextEditing::set_preedit(std::string text, std::size_t cursor) {
  preedit_ = unicode::to_utf8_lossy(text);
  preedit_cursor_ = grapheme_floor(preedit_, std::min(cursor, preedit_.size()));
}

void TextEditing::commit(std::string_view s) {
  preedit_.clear();
  preedit_cursor_ = 0;
  insert(s);
}

std::string TextEditing::shown() const {
  if (preedit_.empty()) return text_;
  std::string out = text_;
  out.insert(caret_, preedit_);
  return out;
}

EditOutcome TextEditing::key(const KeyEvent& e) {
  EditOutcome out;
  out.handled = true;
  const std::string before = text_;
  const bool shift = e.mods.shift;
  switch (e.key) {
    case Key::character:
      if (e.mods.ctrl) {
        if (e.text == "a" || e.text == "A") {
          select_all();
        } else if (e.text == "c" || e.text == "C") {
          if (has_selection()) out.copy = selected_text();
        } else if (e.text == "x" || e.text == "X") {
          if (has_selection()) out.copy = cut();
        } else if (e.text == "v" || e.text == "V") {
          out.paste = true;
        } else {
          out.handled = false;
        }
      } else if (!e.text.empty()) {
        insert(e.text);
      } else {
        out.handled = false;
      }
      break;
    case Key::backspace:
      if (e.mods.ctrl && !has_selection()) set_caret(previous_word_start(text_, caret_), true);
      backspace();
      break;
    case Key::delete_forward:
      if (e.mods.ctrl && !has_selection()) set_caret(next_word_end(text_, caret_), true);
      delete_forward();
      break;
    case Key::left:
      e.mods.ctrl ? word_left(shift) : move_left(shift);
      break;
    case Key::right:
      e.mods.ctrl ? word_right(shift) : move_right(shift);
      break;
    case Key::up:
    case Key::home:
      home(shift);
      break;
    case Key::down:
    case Key::end:
      end(shift);
      break;
    case Key::enter:
      out.submit = true;
      break;
    case Key::escape:
      out.exit = true;
      break;
    case Key::tab:
      out.handled = false;
      break;
  }
  out.changed = text_ != before;
  return out;
}

}  // namespace talvex::viewkit
