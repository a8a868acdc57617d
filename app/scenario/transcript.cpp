/*
 * Turns a screen picture and the bytes of standard output into plain text in which colours,
 * control bytes and line ends can be seen.
 */
#include "app/scenario/transcript.h"

#include <array>

#include "platform/text/cp437.h"

namespace kestuvan {
namespace {

constexpr std::string_view UPPER_HEX = "0123456789ABCDEF";
constexpr std::string_view LOWER_HEX = "0123456789abcdef";

bool is_blank_cell(Cell cell) {
  const std::uint8_t character = cell_character(cell);
  return character == 0x00 || character == 0x20;
}

}  // namespace

std::string format_dump(const ScreenPicture& picture) {
  std::string out =
      "--- screen cursor=" + std::to_string(picture.cursor_row) + "," +
      std::to_string(picture.cursor_column) + " colour=" + std::to_string(picture.colour) +
      " mode=" + (picture.mode == DisplayMode::Graphics ? "graphics" : "start") + "\n";
  // Nothing checks the index: the picture must hold at least rows x 80 cells. Both arguments count
  // from 0, unlike the cursor in the heading.
  const auto cell = [&picture](int row, int column) {
    return picture.cells[static_cast<std::size_t>(row * SCREEN_COLUMNS + column)];
  };
  for (int row = 0; row < picture.rows; ++row) {
    for (int column = 0; column < SCREEN_COLUMNS; ++column) {
      append_cp437_as_utf8(out, cell_character(cell(row, column)));
    }
    out += '\n';
  }
  out += "--- colours\n";
  for (int row = 0; row < picture.rows; ++row) {
    for (int column = 0; column < SCREEN_COLUMNS; ++column) {
      const Cell value = cell(row, column);
      // A blank cell shows a dot whatever its colour. Otherwise only the low four bits are shown,
      // so colour 7 gives 7 and 0x1F gives f.
      out += is_blank_cell(value) ? '.'
                                  : LOWER_HEX[static_cast<std::size_t>(cell_colour(value) & 0xF)];
    }
    out += '\n';
  }
  return out;
}

std::string format_kept_stdout(std::string_view bytes) {
  std::string out = "--- stdout\n";
  for (const char character : bytes) {
    // Plain char may be signed; as an unsigned byte, 0x9B reaches the hex branch and picks digits
    // 9 and 11, never a negative index.
    const auto byte = static_cast<std::uint8_t>(character);
    if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\n') {
      // The visible escape, then a real break, so the section keeps the line structure of the
      // output.
      out += "\\n\n";
    } else if (byte >= 0x20 && byte <= 0x7E) {
      out += character;
    } else {
      out += "\\x";
      out += UPPER_HEX[byte >> 4];
      out += UPPER_HEX[byte & 0xF];
    }
  }
  // An unfinished last line is ended; nothing was written, nothing to end.
  if (!bytes.empty() && bytes.back() != '\n') {
    out += '\n';
  }
  return out;
}

}  // namespace kestuvan
