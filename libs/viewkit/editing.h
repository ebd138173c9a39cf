#pragma once
// The editing model of a one-line text field: a UTF-8 text, a caret and a
// selection anchor as byte offsets that always sit on user-perceived
// character boundaries (ICU), the editing keys, and an input method's
// preedit text shown at the caret until it is committed.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace talvex::viewkit {

struct Modifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool operator==(const Modifiers&) const = default;
};

enum class Key { character, backspace, delete_forward, left, right, up, down, home, end, enter, escape, tab };

struct KeyEvent {
  Key key = Key::character;
  std::string text;  // Key::character: what the key types ("a", "A", "é")
  Modifiers mods;
  static KeyEvent typed(std::string s) { return {Key::character, std::move(s), {}}; }
  static KeyEvent pressed(Key k, Modifiers m = {}) { return {k, {}, m}; }
  static KeyEvent chord(char c) { return {Key::character, std::string(1, c), {false, true, false}}; }
};

// Boundaries of user-perceived characters and of words in UTF-8 text, as
// byte offsets. Offsets past the end give the end.
std::size_t next_grapheme(std::string_view text, std::size_t at);
std::size_t previous_grapheme(std::string_view text, std::size_t at);
// The nearest boundary at or before `at`.
std::size_t grapheme_floor(std::string_view text, std::size_t at);
// The end of the word at or after `at`; the start of the word before it.
std::size_t next_word_end(std::string_view text, std::size_t at);
std::size_t previous_word_start(std::string_view text, std::size_t at);

// What a key did, for the field's owner to act on.
struct EditOutcome {
  bool handled = false;
  bool changed = false;  // the text changed
  bool submit = false;   // Return
  bool exit = false;     // Escape
  std::optional<std::string> copy;  // Ctrl+C or Ctrl+X with a selection
  bool paste = false;               // Ctrl+V: the owner fetches the text and inserts it
};

class TextEditing {
 public:
  explicit TextEditing(std::string text = {});

  const std::string& text() const { return text_; }
  std::size_t caret() const { return caret_; }
  std::size_t anchor() const { return anchor_; }
  bool has_selection() const { return caret_ != anchor_; }
  // Ordered (start, end).
  std::pair<std::size_t, std::size_t> selection() const;
  std::string selected_text() const;

  // Replaces the text; the caret goes to its end and the preedit is dropped.
  void set_text(std::string text);
  // Types over the selection; invalid UTF-8 becomes U+FFFD.
  void insert(std::string_view s);
  void backspace();
  void delete_forward();
  // Removes and answers the selection.
  std::string cut();

  void move_left(bool extend);
  void move_right(bool extend);
  void word_left(bool extend);
  void word_right(bool extend);
  void home(bool extend);
  void end(bool extend);
  void select_all();
  // Puts the caret at the boundary at or before `at`.
  void set_caret(std::size_t at, bool extend);

  // The input method's composition, shown at the caret; `cursor` is a byte
  // offset into it. An empty text ends the composition.
  void set_preedit(std::string text, std::size_t cursor);
  const std::string& preedit() const { return preedit_; }
  std::size_t preedit_cursor() const { return preedit_cursor_; }
  // The composition's result: ends it and types the text.
  void commit(std::string_view s);

  // The text as shown: the preedit inserted at the caret.
  std::string shown() const;
  // The caret's offset in shown().
  std::size_t shown_caret() const { return caret_ + preedit_cursor_; }

  EditOutcome key(const KeyEvent& event);

 private:
  void collapse_to(std::size_t at);
  void erase(std::size_t from, std::size_t to);

  std::string text_;
  std::size_t caret_ = 0;
  std::size_t anchor_ = 0;
  std::string preedit_;
  std::size_t preedit_cursor_ = 0;
};

}  // namespace talvex::viewkit
