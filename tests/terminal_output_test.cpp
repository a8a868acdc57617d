/*
 * Checks the bytes meant for the terminal without a thread or device of their own: a VTermView
 * interprets them and the tests ask what it shows. The first tests cover the choices made from
 * TERM and the locale, and the one-byte fallbacks for characters a set lacks. For the painter,
 * Painted joins one FramePainter to one view, since the painter writes just the difference from
 * its last frame and both must therefore see the same frames in the same order. The last test
 * feeds a view the sequences that take the terminal over and give it back.
 */
#include "platform/terminal/terminal_output.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/text/cp437.h"
#include "tests/vterm_view.h"

namespace kestuvan {
namespace {

constexpr TerminalSize FULL{SCREEN_ROWS, SCREEN_COLUMNS};
constexpr TerminalTraits DIRECT{ColourMode::Direct, false};
constexpr TerminalTraits ANSI{ColourMode::Ansi16, false};

void put(GridPicture& picture, int row, int column, std::uint8_t character, int colour) {
  picture.cells[static_cast<std::size_t>((row - 1) * SCREEN_COLUMNS + column - 1)] =
      make_cell(character, colour);
}

// Row from bit 16 up, column in bits 8 to 15, shape below: row 7, column 44 gives 0x72C00 plus the
// shape. Rows count from 1, so a real position is never 0, the value for a hidden cursor.
std::uint32_t edit_cursor(int row, int column, CursorShape shape) {
  return static_cast<std::uint32_t>(row << 16 | column << 8) | static_cast<std::uint32_t>(shape);
}

struct Painted {
  explicit Painted(TerminalTraits traits, TerminalSize size = FULL)
      : painter(traits), terminal(size.rows, size.columns) {}

  std::string paint(const GridPicture& picture, TerminalSize size = FULL) {
    std::string out;
    painter.paint(picture, size, out);
    terminal.feed(out);
    return out;
  }

  FramePainter painter;
  VTermView terminal;
};

TEST(TerminalTraits, FollowTermColortermAndTerminfo) {
  struct Case {
    const char* term;
    const char* colorterm;
    bool rgb;
    ColourMode colours;
    bool linux_console;
  };
  // A linux terminal stays at 16 colours even when COLORTERM and terminfo both promise more, and
  // 256color in the name alone does not count as direct colour.
  const Case cases[] = {
      {"xterm-256color", "truecolor", false, ColourMode::Direct, false},
      {"xterm-256color", "24bit", false, ColourMode::Direct, false},
      {"xterm-256color", "", false, ColourMode::Ansi16, false},
      {"xterm-direct", "", true, ColourMode::Direct, false},
      {"linux", "truecolor", true, ColourMode::Ansi16, true},
      {"linux-16color", "", false, ColourMode::Ansi16, true},
  };
  for (const Case& c : cases) {
    const TerminalTraits traits = terminal_traits(c.term, c.colorterm, c.rgb);
    EXPECT_EQ(traits.colours, c.colours) << c.term << " " << c.colorterm;
    EXPECT_EQ(traits.linux_console, c.linux_console) << c.term;
  }
}

TEST(TextEncoding, FollowsTheLocalesCodeset) {
  // Case and hyphens do not matter for the names listed in two spellings. ISO-8859-15 begins with
  // the whole of ISO-8859-1, so a match on the prefix would choose the wrong set. KOI8-R falls
  // back to ASCII.
  for (const auto& [codeset, encoding] :
       std::initializer_list<std::pair<const char*, TextEncoding>>{
           {"UTF-8", TextEncoding::Utf8},
           {"utf8", TextEncoding::Utf8},
           {"ISO-8859-1", TextEncoding::Latin1},
           {"iso88591", TextEncoding::Latin1},
           {"ISO-8859-15", TextEncoding::Latin9},
           {"ANSI_X3.4-1968", TextEncoding::Ascii},
           {"KOI8-R", TextEncoding::Ascii},
           {"", TextEncoding::Ascii}}) {
    EXPECT_EQ(encoding_of_codeset(codeset), encoding) << codeset;
  }
}

TEST(TextEncoding, EachCharacterIsOneCellInTheTerminalsCharacterSet) {
  struct Case {
    std::uint8_t character;
    const char* utf8;
    const char* latin1;
    const char* latin9;
    const char* ascii;
  };
  // A set can have the byte but not the character: ½ is 0xBD in Latin-1, but in Latin-9 that byte
  // is œ, so ? is expected.
  for (const Case& given : {
           Case{'A', "A", "A", "A", "A"},
           Case{0x85, "\u00E0", "\xE0", "\xE0", "a"},  // à
           Case{0xF8, "\u00B0", "\xB0", "\xB0", "o"},  // °
           Case{0xAB, "\u00BD", "\xBD", "?", "?"},     // ½, not in ISO 8859-15
           Case{0xE1, "\u00DF", "\xDF", "\xDF", "B"},  // ß
           Case{0xC4, "\u2500", "-", "-", "-"},        // ─
           Case{0xDB, "\u2588", "#", "#", "#"},        // █
           Case{0x01, "\u263A", "@", "@", "@"},        // ☺
           Case{0x00, " ", " ", " ", " "},
       }) {
    for (const auto& [encoding, expected] :
         std::initializer_list<std::pair<TextEncoding, const char*>>{
             {TextEncoding::Utf8, given.utf8},
             {TextEncoding::Latin1, given.latin1},
             {TextEncoding::Latin9, given.latin9},
             {TextEncoding::Ascii, given.ascii}}) {
      std::string out;
      append_cp437(out, given.character, encoding);
      EXPECT_EQ(out, expected) << int{given.character} << " in " << int(encoding);
    }
  }
  // A cell is one column wide, so a fallback of two characters would push the rest of the row to
  // the right.
  for (int character = 0; character < 256; ++character) {
    for (const TextEncoding encoding :
         {TextEncoding::Latin1, TextEncoding::Latin9, TextEncoding::Ascii}) {
      std::string out;
      append_cp437(out, static_cast<std::uint8_t>(character), encoding);
      ASSERT_EQ(out.size(), 1U) << character;
      if (encoding == TextEncoding::Ascii) {
        // Keeps control bytes out of the output. A byte from 0x80 up fails whether char is signed,
        // and so negative, or not.
        ASSERT_TRUE(out[0] >= 0x20 && out[0] < 0x7F) << character;
      }
    }
  }
}

// The fault: the title's "µs" stayed UTF-8 under the C locale, where the screen falls back.
TEST(TextEncoding, TheTitleFollowsTheTerminalsCharacterSetAsTheScreenDoes) {
  struct Case {
    TextEncoding encoding;
    std::string expected;
  };
  const std::string title = "KESTUVAN - 1.02 M samples/s, longest gap 38 \u00b5s";
  const Case cases[] = {
      {TextEncoding::Utf8, title},
      {TextEncoding::Latin1, "KESTUVAN - 1.02 M samples/s, longest gap 38 \xB5s"},
      {TextEncoding::Latin9, "KESTUVAN - 1.02 M samples/s, longest gap 38 \xB5s"},
      {TextEncoding::Ascii, "KESTUVAN - 1.02 M samples/s, longest gap 38 us"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_in_encoding(title, c.encoding), c.expected);
  }
  // Traced: a stays, Esc goes, ] and b stay, BEL goes, C2 9B is the control U+009B and goes, FF is
  // malformed and € has no ASCII fallback, so each becomes ?. A control left in could end the
  // title sequence early.
  EXPECT_EQ(text_in_encoding("a\x1b]b\x07\xC2\x9B\xFF\u20ac", TextEncoding::Ascii), "a]b??")
      << "controls left out, a malformed byte and a sign nobody has as ?";
  EXPECT_EQ(text_in_encoding("\u20ac", TextEncoding::Latin9), "\xA4");
}

TEST(FramePainter, DrawsCodePage437InPaletteColoursOnBlack) {
  Painted painted(DIRECT);
  GridPicture picture;
  put(picture, 1, 1, 'K', 14);
  put(picture, 7, 44, 0x85, 6);
  // Codes such as 0x01 and 0x7F have pictures in code page 437 and must be drawn as such, not sent
  // as control bytes.
  put(picture, 2, 1, 0x01, 9);
  put(picture, 2, 2, 0x7F, 12);
  put(picture, 30, 80, 0xDB, 15);
  put(picture, 3, 5, 0x00, 15);
  painted.paint(picture);
  const VTermView& terminal = painted.terminal;

  EXPECT_EQ(terminal.character(1, 1), U'K');
  EXPECT_EQ(terminal.foreground(1, 1), PALETTE_RGB[14]);
  EXPECT_EQ(terminal.character(7, 44), U'à');
  EXPECT_EQ(terminal.foreground(7, 44), PALETTE_RGB[6]);
  EXPECT_EQ(terminal.character(2, 1), U'☺');
  EXPECT_EQ(terminal.character(2, 2), U'⌂');
  EXPECT_EQ(terminal.character(30, 80), U'█');
  EXPECT_EQ(terminal.foreground(30, 80), PALETTE_RGB[15]);
  EXPECT_EQ(terminal.character(3, 5), U' ');
  // Row 15, column 40 was never put, yet it too needs an explicit black; a terminal with a light
  // default background would otherwise show through.
  for (const auto& [row, column] : {std::pair{1, 1}, {15, 40}, {30, 80}}) {
    EXPECT_FALSE(terminal.background_is_default(row, column));
    EXPECT_EQ(terminal.background(row, column), PALETTE_RGB[0]);
  }
}

// The PC numbers hold blue in bit 0 and red in bit 2, ANSI the reverse, so the two bits swap and
// bit 3, the bright one, stays: 11 is 1011, becomes 1110 and so 14.
TEST(FramePainter, SixteenColourTerminalsGetTheAnsiNumbers) {
  Painted painted(ANSI);
  GridPicture picture;
  for (int colour = 0; colour < 16; ++colour) {
    put(picture, 1, colour + 1, static_cast<std::uint8_t>('A' + colour), colour);
  }
  painted.paint(picture);
  // blue 1 is ANSI 4, cyan 3 is ANSI 6, red 4 is ANSI 1, brown 6 is ANSI 3; 8..15 the bright ones
  constexpr int ANSI_INDEX[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  EXPECT_EQ(painted.terminal.character(1, 1), U' ');  // black on black is a black cell
  for (int colour = 1; colour < 16; ++colour) {
    EXPECT_EQ(painted.terminal.character(1, colour + 1), static_cast<char32_t>('A' + colour));
    EXPECT_EQ(painted.terminal.foreground_index(1, colour + 1), ANSI_INDEX[colour]) << colour;
  }
}

TEST(FramePainter, FollowsTheGridFrameAfterFrame) {
  Painted painted(DIRECT);
  GridPicture picture;
  std::mt19937 random(437);
  std::uniform_int_distribution<int> cell_index(0, SCREEN_ROWS * SCREEN_COLUMNS - 1);
  std::uniform_int_distribution<int> character(0, 255);
  std::uniform_int_distribution<int> colour(0, 15);
  std::uniform_int_distribution<int> changes(0, 300);
  for (int frame = 0; frame < 40; ++frame) {
    for (int n = changes(random); n > 0; --n) {
      picture.cells[static_cast<std::size_t>(cell_index(random))] =
          make_cell(static_cast<std::uint8_t>(character(random)), colour(random));
    }
    picture.edit_cursor =
        frame % 3 == 0 ? 0 : edit_cursor(frame % 30 + 1, frame * 7 % 80 + 1, CursorShape::Insert);
    painted.paint(picture);
    // Counted and asserted once, so a broken frame gives one message and not up to 2400.
    int wrong = 0;
    for (int row = 1; row <= SCREEN_ROWS; ++row) {
      for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
        const Cell cell = picture.cells[static_cast<std::size_t>((row - 1) * 80 + column - 1)];
        // NUL, space and black on black look the same, so the painter may write a plain space in
        // whatever colour is current; that is why the foreground of a blank is not compared.
        const bool blank =
            cell_character(cell) == 0 || cell_character(cell) == ' ' || cell_colour(cell) == 0;
        const char32_t expected = blank ? U' ' : CP437_TO_UNICODE[cell_character(cell)];
        if (painted.terminal.character(row, column) != expected ||
            (!blank &&
             painted.terminal.foreground(row, column) != PALETTE_RGB[cell_colour(cell)])) {
          ++wrong;
        }
      }
    }
    ASSERT_EQ(wrong, 0) << "frame " << frame;
    EXPECT_EQ(painted.paint(picture), "") << "an unchanged grid writes nothing";
  }
}

TEST(FramePainter, ShowsTheEditCursorWithItsShape) {
  Painted painted(DIRECT);
  GridPicture picture;
  put(picture, 7, 1, 'I', 6);
  picture.edit_cursor = edit_cursor(7, 44, CursorShape::Overwrite);
  painted.paint(picture);
  const VTermView& terminal = painted.terminal;
  EXPECT_TRUE(terminal.cursor_visible);
  EXPECT_EQ(terminal.cursor_row(), 7);
  EXPECT_EQ(terminal.cursor_column(), 44);
  EXPECT_EQ(terminal.cursor_shape, VTERM_PROP_CURSORSHAPE_UNDERLINE);

  // A cell changes in the same frame as the cursor, so the cursor has to be placed after the cells
  // are written.
  put(picture, 7, 44, '1', 6);
  picture.edit_cursor = edit_cursor(7, 45, CursorShape::Insert);
  painted.paint(picture);
  EXPECT_TRUE(terminal.cursor_visible);
  EXPECT_EQ(terminal.cursor_column(), 45);
  EXPECT_EQ(terminal.cursor_shape, VTERM_PROP_CURSORSHAPE_BLOCK);

  picture.edit_cursor = 0;
  painted.paint(picture);
  EXPECT_FALSE(terminal.cursor_visible);
}

TEST(FramePainter, TooSmallTerminalShowsTheNoticeUntilItIsLargeEnough) {
  constexpr TerminalSize SMALL{20, 60};
  Painted painted(DIRECT, SMALL);
  GridPicture picture;
  put(picture, 1, 1, 'K', 15);
  painted.paint(picture, SMALL);
  // Centres the notice: 40 characters, for example, would leave 20 columns, half of them on the
  // left, and start at column 11. Row 10 is the middle of the 20 rows.
  const auto notice_column = static_cast<int>(60 - TOO_SMALL_NOTICE.size()) / 2 + 1;
  EXPECT_EQ(painted.terminal.text(10, notice_column, 9), U"Terminale");
  EXPECT_EQ(painted.terminal.character(1, 1), U' ');
  EXPECT_EQ(painted.paint(picture, SMALL), "") << "the notice is not drawn again";

  painted.terminal.resize(FULL.rows, FULL.columns);
  painted.paint(picture);
  EXPECT_EQ(painted.terminal.character(1, 1), U'K');
  // These grid cells were blank all along, so comparing grid with grid would leave the notice
  // standing; the painter has to clear it when the size changes.
  EXPECT_EQ(painted.terminal.text(10, notice_column, 9), U"         ");
}

TEST(TerminalSequences, TakeTheTerminalOverAndGiveItBack) {
  VTermView terminal(SCREEN_ROWS, SCREEN_COLUMNS);
  terminal.feed(enter_sequence(DIRECT, "KESTUVAN - SIMULATED rotor"));
  EXPECT_TRUE(terminal.alternate_screen);
  EXPECT_FALSE(terminal.cursor_visible);
  EXPECT_EQ(terminal.title, "KESTUVAN - SIMULATED rotor");
  terminal.feed(restore_sequence(DIRECT));
  EXPECT_FALSE(terminal.alternate_screen);
  EXPECT_TRUE(terminal.cursor_visible);
}

}  // namespace
}  // namespace kestuvan
