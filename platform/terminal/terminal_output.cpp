/*
 * Builds the text and escape sequences that draw a grid of PC cells, and leaves the writing to the
 * caller. take_picture copies the shared grid, and FramePainter::paint appends only what differs
 * from shown_, its copy of what the terminal displays. The painter also tracks the terminal's
 * colour, cursor position, visibility and shape to leave out codes that would change nothing. That
 * holds only while its output is sent in order and invalidate is called after something else has
 * changed the screen.
 */
#include "platform/terminal/terminal_output.h"

#include <algorithm>

namespace kestuvan {
namespace {

// Scales the palette's 0 to 63 to 0 to 255: 42 gives 170 and 63 gives 255.
constexpr int to_255(int steps) { return steps * 255 / 63; }

// ANSI numbers red 1, blue 4 where the PC numbers blue 1, red 4.
constexpr std::array<int, 8> ANSI_OF_PC = {0, 4, 2, 6, 1, 5, 3, 7};

// The three colour bits are translated and the brightness bit is kept: PC colour 9 becomes 4 + 8 =
// 12.
constexpr int ansi_colour(int colour) { return ANSI_OF_PC[colour & 7] + (colour & 8); }

constexpr Cell BLANK = make_cell(' ', 0);

// A blank, or any character in black, is a black cell whatever its colour.
Cell seen_as(Cell cell) {
  const std::uint8_t character = cell_character(cell);
  // The mask drops the background and keeps the colour within the 16 entries of PALETTE. Cells
  // that look alike become equal here, so paint does not redraw them.
  const int colour = cell_colour(cell) & 0x0F;
  if (character == 0x00 || character == ' ' || colour == 0) return BLANK;
  return make_cell(character, colour);
}

void append_number(std::string& out, int value) { out += std::to_string(value); }

std::string linux_palette() {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (int colour = 0; colour < 16; ++colour) {
    const PaletteColour steps = PALETTE[static_cast<std::size_t>(colour)];
    // The sequence is one hex digit for the entry and six for its red, green and blue, with no
    // terminator. The entry is numbered the ANSI way, so PC blue, 1, sets entry 4.
    out += "\x1b]P";
    out += HEX[ansi_colour(colour)];
    for (const int component : {steps.red, steps.green, steps.blue}) {
      out += HEX[to_255(component) >> 4];
      out += HEX[to_255(component) & 0x0F];
    }
  }
  return out;
}

}  // namespace

TerminalTraits terminal_traits(std::string_view term, std::string_view colorterm,
                               bool terminfo_rgb) {
  // Tested first, so $COLORTERM cannot switch the Linux console to direct colour; it shows the
  // PC's colours through linux_palette instead.
  if (term == "linux" || term.starts_with("linux-")) {
    return {ColourMode::Ansi16, true};
  }
  const bool direct = colorterm == "truecolor" || colorterm == "24bit" || terminfo_rgb;
  return {direct ? ColourMode::Direct : ColourMode::Ansi16, false};
}

void take_picture(const ScreenGrid& grid, GridPicture& picture) {
  for (std::size_t i = 0; i < picture.cells.size(); ++i) {
    picture.cells[i] = grid.cells[i].load(std::memory_order_relaxed);
  }
  picture.edit_cursor = grid.edit_cursor.load(std::memory_order_relaxed);
}

std::string enter_sequence(const TerminalTraits& traits, std::string_view title) {
  if (traits.linux_console) return linux_palette() + "\x1b[?25l";
  // 22;0t saves the terminal's title before the new one is set; restore_sequence takes it back
  // with 23;0t.
  std::string out = "\x1b[22;0t\x1b]0;";
  out += text_in_encoding(title, traits.encoding);
  out += "\x07\x1b[?1049h\x1b[?25l";
  return out;
}

std::string resume_sequence(const TerminalTraits& traits) {
  if (traits.linux_console) return linux_palette() + "\x1b[?25l";
  // No title is pushed here: the one saved on entry is still held, and restore_sequence pops only
  // once.
  return "\x1b[?1049h\x1b[?25l";
}

std::string restore_sequence(const TerminalTraits& traits) {
  // Without an alternate screen the Linux console is cleared, as a change of display mode does.
  if (traits.linux_console) return "\x1b[0m\x1b]R\x1b[?0c\x1b[H\x1b[2J\x1b[?25h";
  // The cursor is shown after leaving the alternate screen too: a terminal that saved the
  // cursor's visibility with the screen (a second ?1049h after a bare SIGSTOP) restores it.
  return "\x1b[0m\x1b[0 q\x1b[?25h\x1b[?1049l\x1b[?25h\x1b[23;0t";
}

// Colour and position need no reset here, because clear sets them when the next paint starts over.
void FramePainter::invalidate() {
  shown_known_ = false;
  notice_shown_for_.reset();
  cursor_shape_ = CursorShape::Hidden;
}

// The background is made black before 2J, since many terminals fill the erased screen with the
// current one. It stays in effect afterwards, as set_colour changes only the foreground.
void FramePainter::clear(std::string& out) {
  out += "\x1b[?25l\x1b[0;";
  out += traits_.colours == ColourMode::Direct ? "48;2;0;0;0" : "40";
  out += "m\x1b[H\x1b[2J";
  colour_ = -1;
  row_ = 1;
  column_ = 1;
  cursor_visible_ = false;
}

void FramePainter::move_to(int row, int column, std::string& out) {
  if (row == row_ && column == column_) return;
  out += "\x1b[";
  append_number(out, row);
  out += ';';
  append_number(out, column);
  out += 'H';
  row_ = row;
  column_ = column;
}

void FramePainter::set_colour(int colour, std::string& out) {
  if (colour == colour_) return;
  if (traits_.colours == ColourMode::Direct) {
    const PaletteColour steps = PALETTE[static_cast<std::size_t>(colour)];
    out += "\x1b[38;2;";
    append_number(out, to_255(steps.red));
    out += ';';
    append_number(out, to_255(steps.green));
    out += ';';
    append_number(out, to_255(steps.blue));
  } else {
    const int ansi = ansi_colour(colour);
    // PC colour 12 becomes ANSI 9, which is written as 91; PC colour 4 becomes 1, written as 31.
    out += ansi < 8 ? "\x1b[3" : "\x1b[9";
    append_number(out, ansi & 7);
  }
  out += 'm';
  colour_ = colour;
}

void FramePainter::paint(const GridPicture& picture, TerminalSize size, std::string& out) {
  const bool fits = (size.rows == 0 || size.rows >= SCREEN_ROWS) &&
                    (size.columns == 0 || size.columns >= SCREEN_COLUMNS);
  if (!fits) {
    if (notice_shown_for_ == size) return;
    clear(out);
    const std::string_view text = TOO_SMALL_NOTICE.substr(
        0, std::min(TOO_SMALL_NOTICE.size(), static_cast<std::size_t>(size.columns)));
    // Centred: on 24 rows and 60 columns the 41 characters start at row 12, column 10.
    move_to((size.rows + 1) / 2, (size.columns - static_cast<int>(text.size())) / 2 + 1, out);
    set_colour(7, out);
    out += text;
    row_ = 0;
    notice_shown_for_ = size;
    // The notice has overwritten the screen, so the next frame that fits clears it and draws
    // everything.
    shown_known_ = false;
    return;
  }
  notice_shown_for_.reset();
  if (!shown_known_) {
    clear(out);
    // Matches the screen clear has just emptied, so the loop below draws only the cells that are
    // not blank.
    shown_.fill(BLANK);
    shown_known_ = true;
  }
  const std::size_t cells_start = out.size();
  for (int row = 1; row <= SCREEN_ROWS; ++row) {
    for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
      const auto i = static_cast<std::size_t>((row - 1) * SCREEN_COLUMNS + (column - 1));
      const Cell wanted = seen_as(picture.cells[i]);
      if (wanted == shown_[i]) continue;
      move_to(row, column, out);
      const std::uint8_t character = cell_character(wanted);
      // A foreground colour does not show on a blank, so the colour in effect is left alone and
      // gaps between words cost no colour codes.
      if (character != ' ') set_colour(cell_colour(wanted), out);
      append_cp437(out, character, traits_.encoding);
      shown_[i] = wanted;
      // After the last column the terminal holds the cursor there until the next character.
      column_ = column == SCREEN_COLUMNS ? 0 : column + 1;
    }
  }
  // Whether a cell changed is known only now, so the code is put in front of the cells afterwards.
  // show_edit_cursor then sees a hidden cursor and shows it again.
  if (cursor_visible_ && out.size() != cells_start) {
    out.insert(cells_start, "\x1b[?25l");  // no cursor flying over the cells being drawn
    cursor_visible_ = false;
  }
  show_edit_cursor(picture.edit_cursor, out);
}

void FramePainter::show_edit_cursor(std::uint32_t edit_cursor, std::string& out) {
  const auto shape = static_cast<CursorShape>(edit_cursor & 0xFF);
  if (edit_cursor == 0 || (shape != CursorShape::Overwrite && shape != CursorShape::Insert)) {
    if (cursor_visible_) out += "\x1b[?25l";
    cursor_visible_ = false;
    return;
  }
  // Row, column and shape are packed as bits 16 up, 8 to 15 and 0 to 7: 0x00050A in the top three
  // bytes is row 5, column 10. The clamp keeps the cursor on the grid.
  const int row = std::clamp(static_cast<int>(edit_cursor >> 16), 1, SCREEN_ROWS);
  const int column = std::clamp(static_cast<int>((edit_cursor >> 8) & 0xFF), 1, SCREEN_COLUMNS);
  move_to(row, column, out);
  if (shape != cursor_shape_) {
    if (traits_.linux_console) {
      out += shape == CursorShape::Overwrite ? "\x1b[?2c" : "\x1b[?4c";  // underline, lower half
    } else {
      out +=
          shape == CursorShape::Overwrite ? "\x1b[3 q" : "\x1b[1 q";  // blinking underline, block
    }
    cursor_shape_ = shape;
  }
  if (!cursor_visible_) out += "\x1b[?25h";
  cursor_visible_ = true;
}

}  // namespace kestuvan
