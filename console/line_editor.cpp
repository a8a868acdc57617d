#include "console/line_editor.h"

#include <algorithm>

#include "console/console.h"
#include "console/pc_keys.h"
#include "console/screen.h"

namespace kestuvan {
namespace {

constexpr std::uint8_t BLANK = ' ';
constexpr std::size_t TAB_WIDTH = 8;
constexpr int FUNCTION_KEY_ROW = SCREEN_ROWS;
constexpr int FUNCTION_KEY_CELL_WIDTH = 8;
constexpr int FUNCTION_KEY_COUNT = 10;

enum class EditAction : std::uint8_t {
  Type,
  EndLine,
  Left,
  Right,
  Home,
  End,
  WordLeft,
  WordRight,
  DeleteToEnd,
  DeleteLine,
  Nothing,
  Break,
  Backspace,
  Delete,
  Tab,
  SwitchInsert,
  SwitchFunctionKeys,
  Ignore,
  Beep,
};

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

EditAction action_of(PcKey key) {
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
  const std::size_t reach = line.cursor + count;
  return reach > line.length ? reach - line.length : 0;
}

// The caller has checked that the line has room.
void put_character(EditLine& line, std::uint8_t character) {
  if (line.insert_mode) {
    std::copy_backward(line.text.begin() + static_cast<std::ptrdiff_t>(line.cursor),
                       line.text.begin() + static_cast<std::ptrdiff_t>(line.length),
                       line.text.begin() + static_cast<std::ptrdiff_t>(line.length + 1));
    ++line.length;
  } else if (line.cursor == line.length) {
    ++line.length;
  }
  line.text[line.cursor++] = character;
}

void erase_character(EditLine& line, std::size_t at) {
  std::copy(line.text.begin() + static_cast<std::ptrdiff_t>(at + 1),
            line.text.begin() + static_cast<std::ptrdiff_t>(line.length),
            line.text.begin() + static_cast<std::ptrdiff_t>(at));
  --line.length;
}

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

// The places recorded while the line is drawn; a scroll of the text window moves them up.
struct DrawnPlaces {
  LineEditor& editor;
  bool cursor_recorded = false;
  bool end_recorded = false;

  void scrolled() {
    const auto up = [](int& row) {
      if (row > TEXT_WINDOW_FIRST_ROW && row <= TEXT_WINDOW_LAST_ROW) {
        --row;
      }
    };
    up(editor.start_row);
    if (cursor_recorded) {
      up(editor.cursor_row);
    }
    if (end_recorded) {
      up(editor.end_row);
    }
  }
};

struct Place {
  int row = 1;
  int column = 1;
};

// One cell by the writing rule: after a full row comes a line end, which may scroll.
Place draw_next(Console& console, DrawnPlaces& places, std::uint8_t character) {
  ScreenState& state = console.screen.state;
  if (state.cursor_column > SCREEN_COLUMNS) {
    const bool scrolls = state.cursor_row >= TEXT_WINDOW_LAST_ROW;
    end_line(console);
    if (scrolls) {
      places.scrolled();
    }
  }
  const Place drawn{state.cursor_row, state.cursor_column};
  draw_cell(console.screen, drawn.row, drawn.column, character, state.current_colour);
  ++state.cursor_column;
  return drawn;
}

void show_cursor(Console& console, const LineEditor& editor) {
  show_edit_cursor(console.screen, editor.cursor_row,
                   std::min(editor.cursor_column, SCREEN_COLUMNS),
                   editor.line.insert_mode ? CursorShape::Insert : CursorShape::Overwrite);
}

// Draws the whole line from its start cell, blanks what a longer line left behind, and puts
// the screen cursor at the edit cursor.
void redraw(Console& console, LineEditor& editor) {
  ScreenState& state = console.screen.state;
  const EditLine& line = editor.line;
  state.cursor_row = editor.start_row;
  state.cursor_column = editor.start_column;
  DrawnPlaces places{editor};
  const std::size_t cells = std::max(line.length, editor.shown_length);
  for (std::size_t at = 0; at < cells; ++at) {
    if (at == line.length) {
      editor.end_row = state.cursor_row;
      editor.end_column = state.cursor_column;
      places.end_recorded = true;
    }
    const Place drawn = draw_next(console, places, at < line.length ? line.text[at] : BLANK);
    if (at == line.cursor && at < line.length) {
      editor.cursor_row = drawn.row;
      editor.cursor_column = drawn.column;
      places.cursor_recorded = true;
    }
  }
  if (!places.end_recorded) {
    editor.end_row = state.cursor_row;
    editor.end_column = state.cursor_column;
  }
  if (line.cursor == line.length) {
    editor.cursor_row = editor.end_row;
    editor.cursor_column = editor.end_column;
  }
  editor.shown_length = line.length;
  state.cursor_row = editor.cursor_row;
  state.cursor_column = editor.cursor_column;
  show_cursor(console, editor);
}

void draw_function_key_line(Console& console) {
  Screen& screen = console.screen;
  const int colour = screen.state.current_colour;
  for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
    draw_cell(screen, FUNCTION_KEY_ROW, column, BLANK, colour);
  }
  if (console.function_key_line_shown) {
    for (int number = 1; number <= FUNCTION_KEY_COUNT; ++number) {
      const int column = 1 + (number - 1) * FUNCTION_KEY_CELL_WIDTH;
      if (number >= 10) {
        draw_cell(screen, FUNCTION_KEY_ROW, column, static_cast<std::uint8_t>('0' + number / 10),
                  colour);
        draw_cell(screen, FUNCTION_KEY_ROW, column + 1,
                  static_cast<std::uint8_t>('0' + number % 10), colour);
      } else {
        draw_cell(screen, FUNCTION_KEY_ROW, column, static_cast<std::uint8_t>('0' + number),
                  colour);
      }
    }
  }
  publish(screen);
}

void type_tab(Console& console, LineEditor& editor) {
  EditLine& line = editor.line;
  const std::size_t blanks = TAB_WIDTH - line.cursor % TAB_WIDTH;
  for (std::size_t i = 0; i < blanks; ++i) {
    if (line.length + growth(line, 1) > MAX_LINE_LENGTH) {
      console.devices.display.beep();
      break;
    }
    put_character(line, BLANK);
  }
}

void hide_cursor(Console& console) { show_edit_cursor(console.screen, 0, 0, CursorShape::Hidden); }

}  // namespace

bool is_line_character(PcKey key) {
  if (is_break_key(key) || is_extended_key(key)) {
    return false;
  }
  const std::uint8_t code = key.character;
  return code >= 32 || code == 1 || code == 4 || code == 15 || code == 16 || code == 17 ||
         code == 19 || (code >= 22 && code <= 26);
}

void begin_line(Console& console, LineEditor& editor) {
  const ScreenState& state = console.screen.state;
  editor = LineEditor{};
  editor.start_row = editor.cursor_row = editor.end_row = state.cursor_row;
  editor.start_column = editor.cursor_column = editor.end_column = state.cursor_column;
  show_cursor(console, editor);
}

void type_characters(Console& console, LineEditor& editor,
                     std::span<const std::uint8_t> characters) {
  EditLine& line = editor.line;
  if (line.length + growth(line, characters.size()) > MAX_LINE_LENGTH) {
    console.devices.display.beep();
    return;
  }
  for (const std::uint8_t character : characters) {
    put_character(line, character);
  }
  redraw(console, editor);
}

EditOutcome edit_key(Console& console, LineEditor& editor, PcKey key) {
  const EditAction action = action_of(key);
  EditLine& line = editor.line;
  if (turns_insert_off(action)) {
    line.insert_mode = false;
  }
  switch (action) {
    case EditAction::Type:
      type_characters(console, editor, {&key.character, 1});
      return EditOutcome::Editing;
    case EditAction::EndLine:
      hide_cursor(console);
      end_line(console);
      publish(console.screen);
      return EditOutcome::LineEnded;
    case EditAction::Break:
      console.screen.state.cursor_row = editor.end_row;
      console.screen.state.cursor_column = editor.end_column;
      hide_cursor(console);
      return EditOutcome::Break;
    case EditAction::Left:
      line.cursor -= line.cursor > 0 ? 1 : 0;
      break;
    case EditAction::Right:
      if (line.cursor == line.length) {
        type_characters(console, editor, {&BLANK, 1});
        return EditOutcome::Editing;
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
        erase_character(line, --line.cursor);
      } else if (line.length > 0) {
        erase_character(line, 0);
      }
      break;
    case EditAction::Delete:
      if (line.cursor < line.length) {
        erase_character(line, line.cursor);
      }
      break;
    case EditAction::Tab:
      type_tab(console, editor);
      break;
    case EditAction::SwitchInsert:
      line.insert_mode = !line.insert_mode;
      break;
    case EditAction::SwitchFunctionKeys:
      console.function_key_line_shown = !console.function_key_line_shown;
      draw_function_key_line(console);
      return EditOutcome::Editing;
    case EditAction::Ignore:
      return EditOutcome::Editing;
    case EditAction::Beep:
      console.devices.display.beep();
      return EditOutcome::Editing;
  }
  redraw(console, editor);
  return EditOutcome::Editing;
}

}  // namespace kestuvan
