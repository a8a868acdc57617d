/*
 * Works out what one key means and applies it to the text, length and cursor of an EditLine,
 * leaving the screen to the caller. edit_line gets the action from action_of, clears insert mode
 * where the action calls for it, then changes the line and answers with the beep or redraw it
 * needs. Typed characters and blanks go in through type_into, which checks the room before
 * put_character writes. The cursor stays between 0 and length, and bytes past length are stale and
 * not part of the line.
 */
#include "console/edit_line.h"

#include <algorithm>

#include "console/pc_keys.h"

namespace kestuvan {
namespace {

constexpr std::uint8_t BLANK = ' ';
constexpr std::size_t TAB_WIDTH = 8;

EditAction ordinary_action(std::uint8_t code) {
  switch (code) {
    case KEY_ENTER:
      return EditAction::EndLine;
    case KEY_CTRL_RIGHT_BRACKET:
      return EditAction::Left;
    case KEY_CTRL_BACKSLASH:
      return EditAction::Right;
    case KEY_CTRL_K:
      return EditAction::Home;
    case KEY_CTRL_N:
      return EditAction::End;
    case KEY_CTRL_B:
      return EditAction::WordLeft;
    case KEY_CTRL_F:
      return EditAction::WordRight;
    case KEY_CTRL_E:
      return EditAction::DeleteToEnd;
    case KEY_ESCAPE:
    case KEY_CTRL_U:
      return EditAction::DeleteLine;
    // Unlike Ignore, Nothing still turns insert mode off and asks for a redraw, so the cursor
    // shape follows.
    case KEY_CTRL_J:
      return EditAction::Nothing;
    case KEY_CTRL_C:
      return EditAction::Break;
    case KEY_BACKSPACE:
      return EditAction::Backspace;
    case KEY_TAB:
      return EditAction::Tab;
    case KEY_CTRL_R:
      return EditAction::SwitchInsert;
    case KEY_CTRL_T:
      return EditAction::SwitchFunctionKeys;
    default:  // Ctrl+G, Ctrl+L, 30 and 31
      return EditAction::Beep;
  }
}

EditAction extended_action(std::uint8_t scan) {
  switch (scan) {
    case SCAN_LEFT:
      return EditAction::Left;
    case SCAN_RIGHT:
      return EditAction::Right;
    case SCAN_HOME:
      return EditAction::Home;
    case SCAN_END:
      return EditAction::End;
    case SCAN_CTRL_LEFT:
      return EditAction::WordLeft;
    case SCAN_CTRL_RIGHT:
      return EditAction::WordRight;
    case SCAN_CTRL_END:
      return EditAction::DeleteToEnd;
    case SCAN_DELETE:
      return EditAction::Delete;
    case SCAN_INSERT:
      return EditAction::SwitchInsert;
    case SCAN_F11:
    case SCAN_F12:
      return EditAction::Ignore;
    default:
      return scan >= SCAN_F1 && scan <= SCAN_F10 ? EditAction::Ignore : EditAction::Beep;
  }
}

// SwitchInsert must stay out of this list: edit_line clears the mode before its own switch, so the
// toggle would then always end with insert on.
bool turns_insert_off(EditAction action) {
  switch (action) {
    case EditAction::EndLine:
    case EditAction::Left:
    case EditAction::Right:
    case EditAction::Home:
    case EditAction::End:
    case EditAction::WordLeft:
    case EditAction::WordRight:
    case EditAction::DeleteToEnd:
    case EditAction::DeleteLine:
    case EditAction::Nothing:
    case EditAction::Break:
      return true;
    default:
      return false;
  }
}

bool is_word_character(std::uint8_t character) {
  return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z') ||
         (character >= '0' && character <= '9');
}

// How much longer the line gets when `count` characters are typed at the cursor.
std::size_t growth(const EditLine& line, std::size_t count) {
  if (line.insert_mode) {
    return count;
  }
  // Overwriting lengthens the line only past its end: with length 10 and cursor 8, five characters
  // reach 13, so the growth is 3.
  const std::size_t reach = line.cursor + count;
  return reach > line.length ? reach - line.length : 0;
}

// The caller has checked that the line has room.
void put_character(EditLine& line, std::uint8_t character) {
  if (line.insert_mode) {
    // The ranges overlap and the text moves right, so it is copied from the end; a forward copy
    // would overwrite characters not yet moved.
    std::copy_backward(line.text.begin() + static_cast<std::ptrdiff_t>(line.cursor),
                       line.text.begin() + static_cast<std::ptrdiff_t>(line.length),
                       line.text.begin() + static_cast<std::ptrdiff_t>(line.length + 1));
    ++line.length;
  } else if (line.cursor == line.length) {
    ++line.length;
  }
  line.text[line.cursor++] = character;
}

// Needs at < length; the cursor is the caller's to adjust.
void erase_character(EditLine& line, std::size_t at) {
  std::copy(line.text.begin() + static_cast<std::ptrdiff_t>(at + 1),
            line.text.begin() + static_cast<std::ptrdiff_t>(line.length),
            line.text.begin() + static_cast<std::ptrdiff_t>(at));
  --line.length;
}

// Passes the gap first, then the word: with two blanks between "ab" and "cd", cursor 4 goes back
// over the blanks to 2 and over the letters to 0.
std::size_t word_left(const EditLine& line) {
  std::size_t at = line.cursor;
  while (at > 0 && !is_word_character(line.text[at - 1])) {
    --at;
  }
  while (at > 0 && is_word_character(line.text[at - 1])) {
    --at;
  }
  return at;
}

std::size_t word_right(const EditLine& line) {
  std::size_t at = line.cursor;
  while (at < line.length && is_word_character(line.text[at])) {
    ++at;
  }
  while (at < line.length && !is_word_character(line.text[at])) {
    ++at;
  }
  return at;
}

}  // namespace

bool is_line_character(PcKey key) {
  if (is_break_key(key) || is_extended_key(key)) {
    return false;
  }
  const std::uint8_t code = key.character;
  // A control code listed here is stored as text; one left out needs a case in ordinary_action, or
  // it beeps.
  return code >= 32 || code == 1 || code == 4 || code == 15 || code == 16 || code == 17 ||
         code == 19 || (code >= 22 && code <= 26);
}

EditAction action_of(PcKey key) {
  // Ctrl+Break comes with character 0, as extended keys do, so the break test goes first.
  if (is_break_key(key)) {
    return EditAction::Break;
  }
  if (is_extended_key(key)) {
    return extended_action(key.scan);
  }
  if (is_line_character(key)) {
    return EditAction::Type;
  }
  return ordinary_action(key.character);
}

bool type_into(EditLine& line, std::span<const std::uint8_t> characters) {
  // The room for the whole group is checked before the first character goes in, so a refusal
  // leaves the line untouched. On a full line of 255 in overwrite mode with the cursor at 250,
  // five characters pass and six do not.
  if (line.length + growth(line, characters.size()) > MAX_LINE_LENGTH) {
    return false;
  }
  for (const std::uint8_t character : characters) {
    put_character(line, character);
  }
  return true;
}

EditChange edit_line(EditLine& line, PcKey key) {
  EditChange change{action_of(key)};
  if (turns_insert_off(change.action)) {
    line.insert_mode = false;
  }
  change.redraw = true;
  switch (change.action) {
    case EditAction::Type:
      change.beep = !type_into(line, {&key.character, 1});
      change.redraw = !change.beep;
      break;
    case EditAction::EndLine:
    case EditAction::Break:
    case EditAction::SwitchFunctionKeys:
    case EditAction::Ignore:
      change.redraw = false;
      break;
    case EditAction::Beep:
      change.beep = true;
      change.redraw = false;
      break;
    case EditAction::Left:
      line.cursor -= line.cursor > 0 ? 1 : 0;
      break;
    case EditAction::Right:
      if (line.cursor == line.length) {
        change.beep = !type_into(line, {&BLANK, 1});
        change.redraw = !change.beep;
        break;
      }
      ++line.cursor;
      break;
    case EditAction::Home:
      line.cursor = 0;
      break;
    case EditAction::End:
      line.cursor = line.length;
      break;
    case EditAction::WordLeft:
      line.cursor = word_left(line);
      break;
    case EditAction::WordRight:
      line.cursor = word_right(line);
      break;
    case EditAction::DeleteToEnd:
      line.length = line.cursor;
      break;
    case EditAction::DeleteLine:
      line.length = 0;
      line.cursor = 0;
      break;
    case EditAction::Nothing:
      break;
    case EditAction::Backspace:
      if (line.cursor > 0) {
        // The cursor steps back before the call and so gives the index of the character to its
        // left: from 3, index 2 is erased and the cursor ends at 2.
        erase_character(line, --line.cursor);
      } else if (line.length > 0) {
        // With nothing to the left, the first character goes instead: "abc" becomes "bc".
        erase_character(line, 0);
      }
      break;
    case EditAction::Delete:
      if (line.cursor < line.length) {
        erase_character(line, line.cursor);
      }
      break;
    case EditAction::Tab: {
      // Blanks to the next tab stop, as many as fit; the line is drawn either way.
      const std::size_t blanks = TAB_WIDTH - line.cursor % TAB_WIDTH;
      // Typed one at a time so that a part can fit: cursor and length at 250 ask for 8 - 2 = 6
      // blanks, five go in and the sixth beeps.
      for (std::size_t i = 0; i < blanks && !change.beep; ++i) {
        change.beep = !type_into(line, {&BLANK, 1});
      }
      break;
    }
    case EditAction::SwitchInsert:
      line.insert_mode = !line.insert_mode;
      break;
  }
  return change;
}

}  // namespace kestuvan
