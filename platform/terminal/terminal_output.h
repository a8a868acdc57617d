#pragma once
// What is written to a terminal to show the grid: each frame as the difference from the one
// before, and the byte strings that take the terminal over and give it back.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/screen.h"
#include "platform/text/text_encoding.h"

namespace kestuvan {

enum class ColourMode : std::uint8_t { Direct, Ansi16 };

struct TerminalTraits {
  ColourMode colours = ColourMode::Ansi16;
  // The Linux console: no alternate screen and no title; its own palette and cursor codes.
  bool linux_console = false;
  TextEncoding encoding = TextEncoding::Utf8;
};

// From $TERM, $COLORTERM and terminfo's RGB flag.
TerminalTraits terminal_traits(std::string_view term, std::string_view colorterm,
                               bool terminfo_rgb);

struct TerminalSize {
  int rows = 0;  // 0: not known, taken as large enough
  int columns = 0;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

inline constexpr std::string_view TOO_SMALL_NOTICE = "Terminale troppo piccolo: servono 80 x 30";

// The grid at one moment.
struct GridPicture {
  std::array<Cell, SCREEN_ROWS * SCREEN_COLUMNS> cells{};
  std::uint32_t edit_cursor = 0;
};

// Each cell with one relaxed load: a picture may mix two screen operations, the next one heals.
void take_picture(const ScreenGrid& grid, GridPicture& picture);

// Taking the terminal over: title pushed and set, alternate screen, cursor hidden, palette.
std::string enter_sequence(const TerminalTraits& traits, std::string_view title);
// Taking it over again after the process was stopped without giving it back.
std::string resume_sequence(const TerminalTraits& traits);
// Giving it back: attributes, cursor, main screen, title and palette as they were.
std::string restore_sequence(const TerminalTraits& traits);

class FramePainter {
 public:
  explicit FramePainter(TerminalTraits traits) : traits_(traits) {}

  // The terminal's screen is not known any more: the next frame redraws all of it.
  void invalidate();

  // Appends what turns the terminal's screen into `picture`; nothing when it shows it already.
  void paint(const GridPicture& picture, TerminalSize size, std::string& out);

 private:
  void clear(std::string& out);
  void move_to(int row, int column, std::string& out);
  void set_colour(int colour, std::string& out);
  void show_edit_cursor(std::uint32_t edit_cursor, std::string& out);

  TerminalTraits traits_;
  std::array<Cell, SCREEN_ROWS * SCREEN_COLUMNS> shown_{};
  bool shown_known_ = false;
  std::optional<TerminalSize> notice_shown_for_;
  int colour_ = -1;  // foreground in effect; -1 not known
  int row_ = 0;      // where the terminal's cursor stands; 0 not known
  int column_ = 0;
  bool cursor_visible_ = false;
  CursorShape cursor_shape_ = CursorShape::Hidden;  // Hidden: not known
};

}  // namespace kestuvan
