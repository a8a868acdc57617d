#include "console/line_input.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/line_editor.h"
#include "console/pc_keys.h"
#include "console/runtime_errors.h"
#include "console/screen.h"
#include "platform/memory_devices.h"

namespace kestuvan {
namespace {

constexpr std::string_view PROMPT = "Inserire il numero di divisioni del rotore ";
constexpr int PROMPT_ROW = 7;
constexpr int TYPED_COLUMN = 44;
constexpr int PROMPT_COLOUR = 6;

// A type-ahead buffer that can also hand its keys over one at a time, and that answers the
// acknowledgement wait with a key once everything given has been used.
class ScriptedKeyBoard final : public KeyBoard {
 public:
  bool poll(PcKey& key) override {
    if (one_at_a_time || keys.empty()) {
      return false;
    }
    key = keys.front();
    keys.pop_front();
    return true;
  }
  PcKey wait() override {
    if (keys.empty()) {
      if (!acknowledge_when_empty) {
        throw KeysExhausted{};
      }
      ++acknowledgements;
      return PcKey{'k', 0};
    }
    const PcKey key = keys.front();
    keys.pop_front();
    return key;
  }
  std::size_t waiting() override { return one_at_a_time ? 0 : keys.size(); }
  void flush() override { keys.clear(); }

  void type(std::string_view text) {
    for (const char character : text) {
      keys.push_back(PcKey{static_cast<std::uint8_t>(character), 0});
    }
  }
  void press(PcKey key) { keys.push_back(key); }

  std::deque<PcKey> keys;
  bool one_at_a_time = false;
  bool acknowledge_when_empty = false;
  int acknowledgements = 0;
};

class LineInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_services(console);
    fresh();
  }

  // A clean screen and keyboard for the next case of a table; a case may have ended the process.
  void fresh() {
    set_display_mode(console);
    clear_screen(console);
    keyboard.keys.clear();
    display.beeps = 0;
    set_colour(console, PROMPT_COLOUR);
    move_cursor(console, PROMPT_ROW, 1);
  }

  std::string row(int number, int column = 1, int length = SCREEN_COLUMNS) const {
    std::string text;
    for (int c = column; c < column + length; ++c) {
      const auto character = cell_character(read_cell(console.screen.grid, number, c));
      text.push_back(character == 0 ? ' ' : static_cast<char>(character));
    }
    return text;
  }
  std::string typed_row(int length) const { return row(PROMPT_ROW, TYPED_COLUMN, length); }

  float read(NumberAcceptance acceptance = nullptr) {
    return read_number_line(console, PROMPT, acceptance);
  }

  // Runs the line input to the end of the process.
  int exit_code() {
    try {
      read();
    } catch (const ProcessExit& exit) {
      return exit.code;
    }
    return -1;
  }

  MemorySensor sensor;
  MemoryDisplay display;
  ScriptedKeyBoard keyboard;
  MemorySystemConsole system;
  MemoryClock clock;
  MemoryTickSource ticks;
  Console console{Devices{sensor, display, keyboard, system, clock, ticks}};
};

TEST_F(LineInputTest, RejectedEntriesLeaveTheirRows) {
  struct Case {
    std::string_view typed;
    NumberAcceptance acceptance;
    std::vector<std::string_view> rows_from_eight;  // "" marks the row passed over
  };
  const auto refuse_zero = [](float value) { return value != 0.0F; };
  const Case cases[] = {
      {"12abc", nullptr, {"", "Redo from start"}},
      {"1E39", nullptr, {"", "Overflow", "Redo from start"}},
      {"12.5%", nullptr, {"", "Type mismatch", "Redo from start"}},
      {"0", refuse_zero, {"", "Redo from start"}},
  };
  for (const Case& c : cases) {
    fresh();
    move_cursor(console, 8, 1);
    write_text(console, "row eight");
    move_cursor(console, PROMPT_ROW, 1);
    keyboard.type(c.typed);
    keyboard.type("\r5\r");

    EXPECT_EQ(read(c.acceptance), 5.0F) << c.typed;

    EXPECT_EQ(row(PROMPT_ROW).substr(0, PROMPT.size() + c.typed.size()),
              std::string(PROMPT) + std::string(c.typed));
    int number = 8;
    for (const std::string_view expected : c.rows_from_eight) {
      const std::string_view shown = expected.empty() ? "row eight" : expected;
      EXPECT_EQ(row(number, 1, static_cast<int>(shown.size())), shown)
          << c.typed << " row " << number;
      ++number;
    }
    EXPECT_EQ(row(number, 1, 44), std::string(PROMPT) + "5") << c.typed;
    EXPECT_EQ(console.screen.state.cursor_row, number + 1);
    EXPECT_EQ(console.screen.state.cursor_column, 1);
    EXPECT_EQ(console.screen.grid.edit_cursor.load(), 0U) << "edit cursor hidden at the end";
  }
}

TEST_F(LineInputTest, EditingKeys) {
  struct Case {
    std::string_view keys;  // Ctrl codes stand for the keys they do the same as
    float value;
    std::string_view shown;
  };
  const Case cases[] = {
      {"\r", 0.0F, ""},
      {"15\x0b"
       "2\r",
       25.0F, "25"},  // Home, overwrite
      {"15\x0b\x12"
       "2\r",
       215.0F, "215"},  // Home, Ins
      {"15\x0b\x12\x1c"
       "2\r",
       12.0F, "12"},  // Right turns insert mode off
      {"12\x1c"
       "3\r",
       123.0F, "12 3"},  // Right at the end adds a blank
      {"1\x1d\x1d"
       "2\r",
       2.0F, "2"},  // Left stops at the start
      {"12\x0b\x0e"
       "3\r",
       123.0F, "123"},                   // End
      {"1\t2\r", 12.0F, "1       2"},    // Tab to the next multiple of 8
      {"123\x08\r", 12.0F, "12"},        // Backspace
      {"123\x1d\x08\r", 13.0F, "13"},    // Backspace in the middle
      {"123\x0b\x08\r", 23.0F, "23"},    // Backspace at the start takes the first
      {"123\x1d\x1d\x05\r", 1.0F, "1"},  // Ctrl+End
      {"99\x1b"
       "7\r",
       7.0F, "7"},  // Esc
      {"12 34\x02"
       "5\r",
       1254.0F, "12 54"},  // Ctrl+Left to the start of the word
      {"12 34\x02\x02"
       "5\r",
       5234.0F, "52 34"},
      {"12 34\x0b\x06"
       "9\r",
       1294.0F, "12 94"},       // Ctrl+Right to the next word
      {"1\n2\r", 12.0F, "12"},  // Ctrl+J does nothing
  };
  for (const Case& c : cases) {
    fresh();
    keyboard.type(c.keys);
    EXPECT_EQ(read(), c.value) << c.shown;
    EXPECT_EQ(typed_row(static_cast<int>(c.shown.size()) + 1), std::string(c.shown) + " ");
  }
}

TEST_F(LineInputTest, ExtendedKeysActLikeTheirCtrlCodes) {
  struct Case {
    PcKey key;
    char ctrl;
  };
  const Case cases[] = {
      {extended_key(SCAN_LEFT), '\x1d'},      {extended_key(SCAN_RIGHT), '\x1c'},
      {extended_key(SCAN_HOME), '\x0b'},      {extended_key(SCAN_END), '\x0e'},
      {extended_key(SCAN_CTRL_LEFT), '\x02'}, {extended_key(SCAN_CTRL_RIGHT), '\x06'},
      {extended_key(SCAN_CTRL_END), '\x05'},  {extended_key(SCAN_INSERT), '\x12'},
      {PcKey{0xE0, SCAN_HOME}, '\x0b'},       {PcKey{0xE0, SCAN_LEFT}, '\x1d'},
  };
  for (const Case& c : cases) {
    fresh();
    keyboard.type("12 34");
    keyboard.type(std::string(1, c.ctrl));
    keyboard.type("9\r");
    const float by_ctrl = read();
    const std::string shown_by_ctrl = typed_row(8);
    fresh();
    keyboard.type("12 34");
    keyboard.press(c.key);
    keyboard.type("9\r");
    EXPECT_EQ(read(), by_ctrl) << static_cast<int>(c.ctrl);
    EXPECT_EQ(typed_row(8), shown_by_ctrl);
  }
  fresh();
  keyboard.type("123\x0b");
  keyboard.press(extended_key(SCAN_DELETE));
  keyboard.type("\r");
  EXPECT_EQ(read(), 23.0F) << "Del takes the character under the cursor";
  fresh();
  keyboard.press(PcKey{0xE0, 0});
  keyboard.type("\r5\r");
  EXPECT_EQ(read(), 5.0F);
  EXPECT_EQ(typed_row(1), "\xE0") << "0xE0 without a scan code is a character";
}

TEST_F(LineInputTest, KeysThatBeepAndKeysIgnoredSilently) {
  struct Case {
    PcKey key;
    int beeps;
  };
  const Case cases[] = {
      {extended_key(SCAN_UP), 1},
      {extended_key(SCAN_DOWN), 1},
      {extended_key(SCAN_CTRL_HOME), 1},
      {extended_key(SCAN_CTRL_PAGE_DOWN), 1},
      {extended_key(SCAN_PAGE_UP), 1},
      {PcKey{KEY_CTRL_G, 0}, 1},
      {PcKey{KEY_CTRL_L, 0}, 1},
      {PcKey{30, 0}, 1},
      {PcKey{31, 0}, 1},
      {extended_key(SCAN_F1), 0},
      {extended_key(SCAN_F10), 0},
      {extended_key(SCAN_F11), 0},
      {extended_key(SCAN_F12), 0},
  };
  for (const Case& c : cases) {
    fresh();
    keyboard.type("4");
    keyboard.press(c.key);
    keyboard.type("5\r");
    EXPECT_EQ(read(), 45.0F) << int{c.key.character} << '/' << int{c.key.scan};
    EXPECT_EQ(display.beeps, c.beeps) << int{c.key.character} << '/' << int{c.key.scan};
  }
}

TEST_F(LineInputTest, BreakEndsWithBreakAfterTheTypedTextAndExitCodeZero) {
  const PcKey break_keys[] = {PcKey{KEY_CTRL_C, 0}, BREAK_KEY};
  for (const PcKey key : break_keys) {
    fresh();
    keyboard.acknowledge_when_empty = true;
    keyboard.type("12\x0b");  // the edit cursor at the start: the break still goes after "12"
    keyboard.press(key);
    keyboard.type("9");  // typed ahead: dropped by the break
    EXPECT_EQ(exit_code(), 0);
    EXPECT_EQ(row(PROMPT_ROW, 1, 52), std::string(PROMPT) + "12*Break*");
    EXPECT_EQ(row(PROMPT_ROW + 1, 1, 31), "Hit any key to return to system");
    EXPECT_EQ(keyboard.acknowledgements, 1);
    keyboard.acknowledgements = 0;
  }
}

TEST_F(LineInputTest, CtrlTSwitchesTheFunctionKeyLineWithoutMovingTheCursor) {
  keyboard.type(
      "1\x14"
      "2\r");
  EXPECT_EQ(read(), 12.0F);
  EXPECT_EQ(typed_row(3), "12 ");
  std::string numbers(80, ' ');
  for (int n = 1; n <= 10; ++n) {
    const std::string digits = std::to_string(n);
    numbers.replace(static_cast<std::size_t>((n - 1) * 8), digits.size(), digits);
  }
  EXPECT_EQ(row(SCREEN_ROWS), numbers);
  EXPECT_EQ(cell_colour(read_cell(console.screen.grid, SCREEN_ROWS, 73)), PROMPT_COLOUR);
  EXPECT_TRUE(console.function_key_line_shown);

  keyboard.type("\x14\r");
  read();
  EXPECT_FALSE(console.function_key_line_shown);
  EXPECT_EQ(row(SCREEN_ROWS), std::string(80, ' '));
}

TEST_F(LineInputTest, LineKeepsItsFirst255Characters) {
  // One at a time: the 256th character is refused with a beep.
  keyboard.one_at_a_time = true;
  keyboard.type(std::string(254, '0') + "57\r");
  EXPECT_EQ(read(), 5.0F);
  EXPECT_EQ(display.beeps, 1);

  // Typed ahead: groups of 16 go in whole, and a group that would pass 255 is refused whole.
  fresh();
  keyboard.one_at_a_time = false;
  keyboard.type(std::string(240, '0') + "1234567890123456" + "5\r");
  EXPECT_EQ(read(), 5.0F);
  EXPECT_EQ(display.beeps, 1);

  // Tab writes blanks up to the limit and beeps for the rest: index 254 is drawn, 255 is not.
  fresh();
  keyboard.type(std::string(250, '0') + "\t\r");
  EXPECT_EQ(read(), 0.0F);
  EXPECT_EQ(display.beeps, 1);
  EXPECT_EQ(read_cell(console.screen.grid, 10, 58), make_cell(' ', PROMPT_COLOUR));
  EXPECT_EQ(read_cell(console.screen.grid, 10, 59), 0);
}

TEST_F(LineInputTest, LongLineWrapsAndScrollsAtTheBottomOfTheTextWindow) {
  move_cursor(console, 28, 1);
  write_text(console, "row 28");
  move_cursor(console, 29, 1);
  keyboard.type(std::string(50, '0') +
                "\x1b"
                "5\r");
  EXPECT_EQ(read(), 5.0F);
  EXPECT_EQ(row(27, 1, 6), "row 28") << "the window scrolled once";
  EXPECT_EQ(row(28), std::string(PROMPT) + "5" + std::string(36, ' '));
  EXPECT_EQ(row(29, 1, 13), std::string(13, ' ')) << "Esc blanked the wrapped part";
  EXPECT_EQ(console.screen.state.cursor_row, 29);
}

TEST_F(LineInputTest, EditCursorShapeFollowsInsertMode) {
  write_text(console, PROMPT);
  LineEditor editor;
  begin_line(console, editor);
  const auto packed = [](int row, int column, CursorShape shape) {
    return static_cast<std::uint32_t>(row << 16 | column << 8 | static_cast<int>(shape));
  };
  EXPECT_EQ(console.screen.grid.edit_cursor.load(),
            packed(PROMPT_ROW, TYPED_COLUMN, CursorShape::Overwrite));
  edit_key(console, editor, PcKey{'1', 0});
  edit_key(console, editor, extended_key(SCAN_INSERT));
  EXPECT_EQ(console.screen.grid.edit_cursor.load(),
            packed(PROMPT_ROW, TYPED_COLUMN + 1, CursorShape::Insert));
  EXPECT_EQ(edit_key(console, editor, PcKey{KEY_ENTER, 0}), EditOutcome::LineEnded);
  EXPECT_EQ(console.screen.grid.edit_cursor.load(), 0U);
}

TEST_F(LineInputTest, RedirectedInputIsTypedByteByByte) {
  struct Case {
    std::string_view input;
    int exit_code;  // -1: the line is read and gives `value`
    float value;
    std::string_view shown;
  };
  const Case cases[] = {
      {"12\r", -1, 12.0F, "12"},
      {"12\n", -1, 12.0F, "12"},
      {"x\r\n7\r", -1, 7.0F, "x"},  // the line feed after a carriage return is ignored
      {"x\n\n7\n", -1, 0.0F, "x"},  // a line feed alone ends an empty line
      {"15\x0b"
       "2\r",
       -1, 25.0F, "25"},
      {std::string_view("1\0"
                        "2\r",
                        4),
       -1, 12.0F, "12"},  // the byte 0 beeps
      {"12\x03", 0, 0.0F, "12*Break*"},
      {"12", 255, 0.0F, "12"},
      {"", 255, 0.0F, ""},
  };
  for (const Case& c : cases) {
    fresh();
    console.start.input_is_console = false;
    system.input = std::string(c.input);
    system.input_next = 0;
    if (c.exit_code < 0) {
      EXPECT_EQ(read(), c.value) << c.input;
    } else {
      EXPECT_EQ(exit_code(), c.exit_code) << c.input;
    }
    EXPECT_EQ(typed_row(static_cast<int>(c.shown.size())), c.shown) << c.input;
    if (c.exit_code == 255) {
      constexpr std::string_view REPORT =
          "Unprintable error in module KVELDIR  at address 1000:0040";
      EXPECT_EQ(row(PROMPT_ROW + 1, 1, static_cast<int>(REPORT.size())), REPORT);
    }
    EXPECT_EQ(display.beeps, c.input.find('\0') == std::string_view::npos ? 0 : 1) << c.input;
    EXPECT_EQ(keyboard.acknowledgements, 0) << "no acknowledgement with redirected input";
  }
}

}  // namespace
}  // namespace kestuvan
