#pragma once
// The picture of the line being typed at the line input, kept on the screen as it is edited.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "console/devices.h"
#include "console/edit_line.h"

namespace kestuvan {

struct Console;

// The line and where it stands on the screen. It is drawn by the writing rule from its start
// cell, so it wraps and scrolls like any text; the start row moves up when the window scrolls.
struct LineEditor {
  EditLine line;
  int start_row = 1;
  int start_column = 1;
  std::size_t shown_length = 0;  // cells drawn for the line so far, blanked when it shrinks
  int cursor_row = 1;            // screen place of line.cursor; column 81 at a full row
  int cursor_column = 1;
  int end_row = 1;  // screen place after the last character
  int end_column = 1;
};

enum class EditOutcome : std::uint8_t { Editing, LineEnded, Break };

// Starts an empty line at the screen cursor and shows the edit cursor there.
void begin_line(Console& console, LineEditor& editor);

// Types characters as one group: all of them, or none with one beep when the line would grow
// past MAX_LINE_LENGTH.
void type_characters(Console& console, LineEditor& editor,
                     std::span<const std::uint8_t> characters);

// One key of any kind. On LineEnded the screen cursor stands at column 1 of the row below the
// edit cursor; on Break it stands right after the text. Either way the edit cursor is hidden.
EditOutcome edit_key(Console& console, LineEditor& editor, PcKey key);

}  // namespace kestuvan
