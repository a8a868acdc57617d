// The edit model alone: each row types a line, puts the cursor and the insert mode, presses
// keys, and reads back the line and what the last key asked of its picture.
#include "console/edit_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/pc_keys.h"

namespace kestuvan {
namespace {

// Fills the buffer directly instead of pressing keys, so a row's starting state does not depend on
// the typing code under test. The text has to fit the line's buffer, since nothing here checks it.
// The cursor may equal the text's length, which puts it just after the last character.
EditLine line_of(const std::string& text, std::size_t cursor, bool insert) {
  EditLine line;
  for (const char c : text) line.text[line.length++] = static_cast<std::uint8_t>(c);
  line.cursor = cursor;
  line.insert_mode = insert;
  return line;
}

// Takes the length from the line, not from a terminator, so bytes left in the buffer after a
// deletion do not count. A line of length 0 gives an empty string.
std::string text_of(const EditLine& line) {
  return {reinterpret_cast<const char*>(line.text.data()), line.length};
}

// The expected text, cursor and insert mode describe the line after all the keys, while beep and
// redraw describe one key's answer.
struct EditCase {
  const char* what;
  std::string text;
  std::size_t cursor;
  bool insert;
  std::vector<PcKey> keys;
  std::string expected_text;
  std::size_t expected_cursor;
  bool expected_insert;
  bool beep;    // of the last key
  bool redraw;  // of the last key
};

// The rows also fix the less obvious limits. A refused key beeps without a redraw, but a tab cut
// short does both, because the blanks that fit are still typed. Left at 0 and delete at the end
// change nothing, yet ask for a redraw and do not beep. Home, enter and break turn insert mode
// off; typing, backspace and F1 leave it on. In "ctrl+b and ctrl+f are the word keys" the cursor
// goes from 5 to 3, then 0, then back to 3.
TEST(EditLine, EachKeyChangesTheLineAsTheTableSays) {
  // As long as a line can get, for the rows where one more character must be refused.
  const std::string full(MAX_LINE_LENGTH, 'x');
  const EditCase cases[] = {
      {"typing overwrites", "abc", 1, false, {character_key('Z')}, "aZc", 2, false, false, true},
      {"typing inserts", "abc", 1, true, {character_key('Z')}, "aZbc", 2, true, false, true},
      {"typing at the end grows",
       "ab",
       2,
       false,
       {character_key('c')},
       "abc",
       3,
       false,
       false,
       true},
      {"a full line refuses", full, 0, true, {character_key('y')}, full, 0, true, true, false},
      {"left stops at 0", "ab", 0, false, {extended_key(SCAN_LEFT)}, "ab", 0, false, false, true},
      {"right at the end types a blank",
       "ab",
       2,
       false,
       {extended_key(SCAN_RIGHT)},
       "ab ",
       3,
       false,
       false,
       true},
      {"right at the end of a full line beeps",
       full,
       MAX_LINE_LENGTH,
       false,
       {extended_key(SCAN_RIGHT)},
       full,
       MAX_LINE_LENGTH,
       false,
       true,
       false},
      {"home and end",
       "abc",
       1,
       false,
       {extended_key(SCAN_END), extended_key(SCAN_HOME)},
       "abc",
       0,
       false,
       false,
       true},
      {"moving turns insert off",
       "abc",
       1,
       true,
       {extended_key(SCAN_HOME)},
       "abc",
       0,
       false,
       false,
       true},
      {"word left",
       "one two  three",
       14,
       false,
       {extended_key(SCAN_CTRL_LEFT)},
       "one two  three",
       9,
       false,
       false,
       true},
      {"word right skips the word and the gap",
       "one two",
       0,
       false,
       {extended_key(SCAN_CTRL_RIGHT)},
       "one two",
       4,
       false,
       false,
       true},
      {"ctrl+b and ctrl+f are the word keys",
       "ab cd",
       5,
       false,
       {character_key(KEY_CTRL_B), character_key(KEY_CTRL_B), character_key(KEY_CTRL_F)},
       "ab cd",
       3,
       false,
       false,
       true},
      {"delete to the end",
       "abcdef",
       2,
       false,
       {extended_key(SCAN_CTRL_END)},
       "ab",
       2,
       false,
       false,
       true},
      {"escape deletes the line",
       "abc",
       2,
       false,
       {character_key(KEY_ESCAPE)},
       "",
       0,
       false,
       false,
       true},
      {"backspace", "abc", 2, false, {character_key(KEY_BACKSPACE)}, "ac", 1, false, false, true},
      {"backspace at 0 takes the first",
       "abc",
       0,
       false,
       {character_key(KEY_BACKSPACE)},
       "bc",
       0,
       false,
       false,
       true},
      {"backspace keeps insert",
       "abc",
       2,
       true,
       {character_key(KEY_BACKSPACE)},
       "ac",
       1,
       true,
       false,
       true},
      {"delete", "abc", 1, false, {extended_key(SCAN_DELETE)}, "ac", 1, false, false, true},
      {"delete at the end",
       "abc",
       3,
       false,
       {extended_key(SCAN_DELETE)},
       "abc",
       3,
       false,
       false,
       true},
      {"tab to the next stop",
       "ab",
       2,
       false,
       {character_key(KEY_TAB)},
       "ab      ",
       8,
       false,
       false,
       true},
      {"tab cut short beeps and draws",
       std::string(MAX_LINE_LENGTH - 2, 'x'),
       MAX_LINE_LENGTH - 2,
       false,
       {character_key(KEY_TAB)},
       std::string(MAX_LINE_LENGTH - 2, 'x') + "  ",
       MAX_LINE_LENGTH,
       false,
       true,
       true},
      {"insert switches", "ab", 0, false, {extended_key(SCAN_INSERT)}, "ab", 0, true, false, true},
      {"ctrl+r switches too",
       "ab",
       0,
       true,
       {character_key(KEY_CTRL_R)},
       "ab",
       0,
       false,
       false,
       true},
      {"ctrl+g beeps", "ab", 1, false, {character_key(KEY_CTRL_G)}, "ab", 1, false, true, false},
      {"f1 is ignored", "ab", 1, true, {extended_key(SCAN_F1)}, "ab", 1, true, false, false},
      {"enter ends, insert off",
       "ab",
       1,
       true,
       {character_key(KEY_ENTER)},
       "ab",
       1,
       false,
       false,
       false},
      {"break", "ab", 1, true, {BREAK_KEY}, "ab", 1, false, false, false},
  };
  // Each row builds its own line, so no state passes from one row to the next and rows can be
  // added or moved freely.
  for (const EditCase& c : cases) {
    EditLine line = line_of(c.text, c.cursor, c.insert);
    EditChange change;
    // Each key replaces the previous answer, so only the last one is left to check. A row needs at
    // least one key, or the checks below would read a default EditChange.
    for (const PcKey key : c.keys) change = edit_line(line, key);
    // The row's description goes into the failure message, the only thing that tells which row
    // failed. EXPECT lets the remaining checks and rows run after a failure.
    EXPECT_EQ(text_of(line), c.expected_text) << c.what;
    EXPECT_EQ(line.cursor, c.expected_cursor) << c.what;
    EXPECT_EQ(line.insert_mode, c.expected_insert) << c.what;
    EXPECT_EQ(change.beep, c.beep) << c.what;
    EXPECT_EQ(change.redraw, c.redraw) << c.what;
  }
}

// Starts two characters short of a full line with the cursor at the end, where typing makes the
// line longer even with insert mode off. Three characters would go one past the limit, so the
// group is refused and the length must not change.
TEST(EditLine, AGroupIsTypedWholeOrNotAtAll) {
  EditLine line = line_of(std::string(MAX_LINE_LENGTH - 2, 'x'), MAX_LINE_LENGTH - 2, false);
  const std::uint8_t three[] = {'a', 'b', 'c'};
  EXPECT_FALSE(type_into(line, three));
  EXPECT_EQ(line.length, MAX_LINE_LENGTH - 2);
  // The pointer and count pass just the first two characters, which fill the line exactly:
  // reaching the limit is allowed, going past it is not.
  EXPECT_TRUE(type_into(line, {three, 2}));
  EXPECT_EQ(line.length, MAX_LINE_LENGTH);
  // Overwriting inside the line needs no room.
  line.cursor = 0;
  // The line is full by now, but with insert mode off the three characters replace positions 0 to
  // 2. The last of them landing at index 2 shows that the whole group was written.
  EXPECT_TRUE(type_into(line, three));
  EXPECT_EQ(line.text[2], 'c');
}

}  // namespace
}  // namespace kestuvan
