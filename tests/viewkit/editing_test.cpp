#include "viewkit/editing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvex::viewkit {
namespace {

// "e" with a combining acute, a family of three joined by ZWJ, two flags.
const std::string kE = "e\xCC\x81";
const std::string kFamily = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
const std::string kFlags = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";

KeyEvent shift(Key k) { return KeyEvent::pressed(k, {true, false, false}); }
KeyEvent ctrl(Key k) { return KeyEvent::pressed(k, {false, true, false}); }
KeyEvent ctrl_shift(Key k) { return KeyEvent::pressed(k, {true, true, false}); }

struct EditCase {
  const char* name;
  std::string text;  // the caret starts at its end
  std::vector<KeyEvent> keys;
  std::string after;
  std::size_t caret;
  std::size_t anchor;
};

TEST(TextEditing, KeysEditByUserPerceivedCharacters) {
  const std::vector<EditCase> cases = {
      {"typing", "", {KeyEvent::typed("h"), KeyEvent::typed("i")}, "hi", 2, 2},
      {"backspace takes a base and its accent together", "a" + kE, {KeyEvent::pressed(Key::backspace)}, "a", 1, 1},
      {"backspace takes a joined family whole", "a" + kFamily, {KeyEvent::pressed(Key::backspace)}, "a", 1, 1},
      {"left steps over one flag, delete removes the other", kFlags,
       {KeyEvent::pressed(Key::left), KeyEvent::pressed(Key::delete_forward)}, kFlags.substr(0, 8), 8, 8},
      {"shift+left selects, typing replaces", "h\xC3\xA9llo",
       {shift(Key::left), shift(Key::left), KeyEvent::typed("p")}, "h\xC3\xA9lp", 5, 5},
      {"left with a selection goes to its start", "hello", {shift(Key::left), shift(Key::left), KeyEvent::pressed(Key::left)},
       "hello", 3, 3},
      {"right with a selection goes to its end", "hello",
       {KeyEvent::pressed(Key::home), shift(Key::right), KeyEvent::pressed(Key::right)}, "hello", 1, 1},
      {"select all and backspace", "hello", {KeyEvent::chord('a'), KeyEvent::pressed(Key::backspace)}, "", 0, 0},
      {"ctrl+left by words", "hello big world", {ctrl(Key::left), ctrl(Key::left)}, "hello big world", 6, 6},
      {"ctrl+right from the start ends the first word", "hello big", {KeyEvent::pressed(Key::home), ctrl(Key::right)},
       "hello big", 5, 5},
      {"ctrl+shift+left selects a word", "hello big", {ctrl_shift(Key::left)}, "hello big", 6, 9},
      {"ctrl+backspace takes the word before", "hello world", {ctrl(Key::backspace)}, "hello ", 6, 6},
      {"home and shift+end", "abc", {KeyEvent::pressed(Key::home), shift(Key::end)}, "abc", 3, 0},
      {"nothing before the start or past the end", "ab",
       {KeyEvent::pressed(Key::delete_forward), KeyEvent::pressed(Key::home), KeyEvent::pressed(Key::backspace),
        KeyEvent::pressed(Key::left)},
       "ab", 0, 0},
      {"typed bytes that are not UTF-8", "", {KeyEvent::typed("a\xFF")}, "a\xEF\xBF\xBD", 4, 4},
      {"cut takes the selection", "hello", {shift(Key::left), KeyEvent::chord('x')}, "hell", 4, 4},
      {"Return, Escape and copy change nothing", "hi",
       {KeyEvent::pressed(Key::enter), KeyEvent::pressed(Key::escape), shift(Key::left), KeyEvent::chord('c')}, "hi", 1, 2},
  };
  for (const EditCase& c : cases) {
    TextEditing e(c.text);
    for (const KeyEvent& k : c.keys) e.key(k);
    EXPECT_EQ(e.text(), c.after) << c.name;
    EXPECT_EQ(e.caret(), c.caret) << c.name;
    EXPECT_EQ(e.anchor(), c.anchor) << c.name;
  }
}

TEST(TextEditing, WhatEachKeyAsksOfTheOwner) {
  TextEditing e("hello");
  EXPECT_TRUE(e.key(KeyEvent::typed("!")).changed);
  EXPECT_FALSE(e.key(KeyEvent::pressed(Key::left)).changed);
  EXPECT_TRUE(e.key(KeyEvent::pressed(Key::enter)).submit);
  EXPECT_TRUE(e.key(KeyEvent::pressed(Key::escape)).exit);
  EXPECT_FALSE(e.key(KeyEvent::chord('c')).copy);  // nothing selected
  e.key(shift(Key::left));
  EXPECT_EQ(e.key(KeyEvent::chord('c')).copy, "o");
  const EditOutcome cut = e.key(KeyEvent::chord('x'));
  EXPECT_EQ(cut.copy, "o");
  EXPECT_TRUE(cut.changed);
  EXPECT_TRUE(e.key(KeyEvent::chord('v')).paste);
  EXPECT_FALSE(e.key(KeyEvent::pressed(Key::tab)).handled);
  EXPECT_FALSE(e.key(KeyEvent::chord('q')).handled);
}

TEST(TextEditing, ACompositionShowsAtTheCaretUntilCommitted) {
  TextEditing e("ab");
  e.set_caret(1, false);
  e.set_preedit("ni", 2);
  EXPECT_EQ(e.text(), "ab");
  EXPECT_EQ(e.shown(), "anib");
  EXPECT_EQ(e.shown_caret(), 3u);
  e.commit("\xE4\xBD\xA0");
  EXPECT_EQ(e.text(), "a\xE4\xBD\xA0" "b");
  EXPECT_EQ(e.caret(), 4u);
  EXPECT_EQ(e.preedit(), "");
  // A caret set inside a character lands on its start.
  TextEditing f(kE + "x");
  f.set_caret(2, false);
  EXPECT_EQ(f.caret(), 0u);
}

}  // namespace
}  // namespace talvex::viewkit
