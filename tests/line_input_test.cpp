/*
 * Drives the console's number prompt with scripted input and checks what it returns, draws, beeps
 * and exits with. Keys are queued on ScriptedKeyboard, or bytes on the memory system console for
 * redirected input; read() or exit_code() then runs the prompt until a line is accepted or the
 * process ends, and the screen is read back cell by cell. The fixture's one Console and its
 * devices are shared by all cases of a test, so each table loop calls fresh() before a case. The
 * cursor shape test instead calls the line editor directly, because the cursor is hidden again
 * once a line has been read.
 */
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
#include "platform/substitutes/memory_devices.h"

namespace kestuvan {
namespace {

constexpr std::string_view PROMPT = "Inserire il numero di divisioni del rotore ";
constexpr int PROMPT_ROW = 7;
// PROMPT has 43 characters and starts in column 1, so the first typed character lands in column
// 44. A change to PROMPT must also change this and the literal widths in the tests, such as 44 and
// 52.
constexpr int TYPED_COLUMN = 44;
constexpr int PROMPT_COLOUR = 6;

// A type-ahead buffer that can also hand its keys over one at a time, and that answers the
// acknowledgement wait with a key once everything given has been used.
class ScriptedKeyboard final : public Keyboard {
 public:
  bool poll(PcKey& key) override {
    // With one_at_a_time set, queued keys are hidden here and in waiting(), so they can be had
    // only through wait() and never look like a group typed ahead.
    if (one_at_a_time || keys.empty()) {
      return false;
    }
    key = keys.front();
    keys.pop_front();
    return true;
  }
  PcKey wait() override {
    if (keys.empty()) {
      // Nothing will ever add a key during a wait, so an empty queue throws rather than hangs.
      // Only a test that expects the wait for an acknowledgement turns that into a key, and the
      // count shows how often it happened.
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

  // Characters are ordinary keys; {Name} is a named key of `named_key`.
  void type(std::string_view script) {
    while (!script.empty()) {
      if (script.front() == '{') {
        // For "{Home}" the closing brace is at 5: the name is the 4 characters from index 1, and 6
        // characters are consumed. Each opening brace needs its closing one, so a literal brace
        // has to go through press().
        const std::size_t close = script.find('}');
        keys.push_back(named_key(script.substr(1, close - 1)));
        script.remove_prefix(close + 1);
      } else {
        keys.push_back(PcKey{static_cast<std::uint8_t>(script.front()), 0});
        script.remove_prefix(1);
      }
    }
  }
  void press(PcKey key) { keys.push_back(key); }

  static PcKey named_key(std::string_view name) {
    struct Named {
      std::string_view name;
      PcKey key;
    };
    // CtrlH, CtrlI and CtrlM carry the same characters as Backspace, Tab and Enter but other scan
    // codes, so the tests can show that the character decides what such a key does.
    static constexpr Named NAMES[] = {
        {"Enter", {KEY_ENTER, 0x1C}},
        {"Left", extended_key(SCAN_LEFT)},
        {"Right", extended_key(SCAN_RIGHT)},
        {"Home", extended_key(SCAN_HOME)},
        {"End", extended_key(SCAN_END)},
        {"CtrlLeft", extended_key(SCAN_CTRL_LEFT)},
        {"CtrlRight", extended_key(SCAN_CTRL_RIGHT)},
        {"CtrlEnd", extended_key(SCAN_CTRL_END)},
        {"Ins", extended_key(SCAN_INSERT)},
        {"Del", extended_key(SCAN_DELETE)},
        {"Esc", {KEY_ESCAPE, 0x01}},
        {"Backspace", {KEY_BACKSPACE, 0x0E}},
        {"Tab", {KEY_TAB, 0x0F}},
        {"F1", extended_key(SCAN_F1)},
        {"Break", BREAK_KEY},
        {"CtrlC", {KEY_CTRL_C, 0x2E}},
        {"CtrlJ", {KEY_CTRL_J, 0x24}},
        {"CtrlT", {KEY_CTRL_T, 0x14}},
        {"Ctrl]", {KEY_CTRL_RIGHT_BRACKET, 0x1B}},
        {"Ctrl\\", {KEY_CTRL_BACKSLASH, 0x2B}},
        {"CtrlK", {KEY_CTRL_K, 0x25}},
        {"CtrlN", {KEY_CTRL_N, 0x31}},
        {"CtrlB", {KEY_CTRL_B, 0x30}},
        {"CtrlF", {KEY_CTRL_F, 0x21}},
        {"CtrlE", {KEY_CTRL_E, 0x12}},
        {"CtrlU", {KEY_CTRL_U, 0x16}},
        {"CtrlH", {KEY_BACKSPACE, 0x23}},
        {"CtrlR", {KEY_CTRL_R, 0x13}},
        {"CtrlI", {KEY_TAB, 0x17}},
        {"CtrlM", {KEY_ENTER, 0x32}},
    };
    for (const Named& named : NAMES) {
      if (named.name == name) {
        return named.key;
      }
    }
    ADD_FAILURE() << "no key named " << name;
    return PcKey{};
  }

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
    // Brings back the display mode, colour and cursor that a previous case may have changed. The
    // keyboard's one_at_a_time, acknowledge_when_empty and acknowledgements are not reset here; a
    // test that changes them between cases does so itself.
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
      // Rows and columns count from 1. A cell never written holds character 0 and comes out as a
      // blank, so a test that must tell it from a written blank reads the cell itself.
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
    // Gives -1 when the prompt returned a number, which no test here expects as an exit code.
    // Other exceptions, such as KeysExhausted, pass through and fail the test.
    try {
      read();
    } catch (const ProcessExit& exit) {
      return exit.code;
    }
    return -1;
  }

  MemorySensor sensor;
  MemoryDisplay display;
  ScriptedKeyboard keyboard;
  MemorySystemConsole system;
  MemoryClock clock;
  MemoryTickSource ticks;
  // Must stay below the devices: members are initialised in the order of declaration, and this one
  // is built from the six above it.
  Console console{Devices{sensor, display, keyboard, system, clock, ticks}};
};

TEST_F(LineInputTest, RejectedEntriesLeaveTheirRows) {
  struct Case {
    std::string_view typed;
    NumberAcceptance acceptance;
    std::vector<std::string_view> rows_from_eight;  // "" marks the row passed over
  };
  // Captures nothing, so it converts to a NumberAcceptance. The 0 is a well-formed number that
  // only this refuses; the 5 that follows passes it.
  const auto refuse_zero = [](float value) { return value != 0.0F; };
  const Case cases[] = {
      {"12abc", nullptr, {"", "Redo from start"}},
      {"1E39", nullptr, {"", "Overflow", "Redo from start"}},
      {"12.5%", nullptr, {"", "Type mismatch", "Redo from start"}},
      {"0", refuse_zero, {"", "Redo from start"}},
  };
  for (const Case& c : cases) {
    fresh();
    // Marks row 8 before the prompt runs, so that the check below can tell a row passed over from
    // one that was blanked.
    move_cursor(console, 8, 1);
    write_text(console, "row eight");
    move_cursor(console, PROMPT_ROW, 1);
    keyboard.type(c.typed);
    keyboard.type("{Enter}5{Enter}");

    EXPECT_EQ(read(c.acceptance), 5.0F) << c.typed;

    EXPECT_EQ(row(PROMPT_ROW).substr(0, PROMPT.size() + c.typed.size()),
              std::string(PROMPT) + std::string(c.typed));
    // Walks down from row 8 past the expected rows to where the prompt must appear again. For
    // "1E39", too large for a float, "Overflow" is in row 9, "Redo from start" in 10, the new
    // prompt in 11, and the cursor ends in row 12.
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
    std::string_view keys;
    float value;
    std::string_view shown;
  };
  // Typing overwrites unless insert mode is on, and blanks inside a number are skipped when it is
  // read, so "12 3" gives 123. Tab stops count from the start of the typed text, not from the
  // screen's edge: after "1" a Tab adds 7 blanks and the 2 lands at index 8.
  const Case cases[] = {
      {"{Enter}", 0.0F, ""},
      {"15{Home}2{Enter}", 25.0F, "25"},
      {"15{Home}{Ins}2{Enter}", 215.0F, "215"},
      {"15{Home}{Ins}{Right}2{Enter}", 12.0F, "12"},  // Right turns insert mode off
      {"12{Right}3{Enter}", 123.0F, "12 3"},          // Right at the end adds a blank
      {"1{Left}{Left}2{Enter}", 2.0F, "2"},
      {"12{Home}{End}3{Enter}", 123.0F, "123"},
      {"1{Tab}2{Enter}", 12.0F, "1       2"},
      {"12345678{Tab}{Backspace}9{Enter}", 123456789.0F, "12345678       9"},
      {"123{Backspace}{Enter}", 12.0F, "12"},
      {"123{Left}{Backspace}{Enter}", 13.0F, "13"},
      {"123{Home}{Backspace}{Enter}", 23.0F, "23"},  // at the start: the one under the cursor
      {"123{Home}{Del}{Enter}", 23.0F, "23"},
      {"123{End}{Del}{Enter}", 123.0F, "123"},
      {"123{Left}{Left}{CtrlEnd}{Enter}", 1.0F, "1"},
      {"99{Esc}7{Enter}", 7.0F, "7"},
      {"12 34{CtrlLeft}5{Enter}", 1254.0F, "12 54"},
      {"12 34{CtrlLeft}{CtrlLeft}5{Enter}", 5234.0F, "52 34"},
      {"12 34{Home}{CtrlRight}9{Enter}", 1294.0F, "12 94"},
      {"12 34{Home}{CtrlRight}{CtrlRight}9{Enter}", 12349.0F, "12 349"},
      {"1{CtrlJ}2{Enter}", 12.0F, "12"},
  };
  for (const Case& c : cases) {
    fresh();
    keyboard.type(c.keys);
    EXPECT_EQ(read(), c.value) << c.keys;
    // The one extra column must be blank: it shows that a deletion left no old character behind
    // the text.
    EXPECT_EQ(typed_row(static_cast<int>(c.shown.size()) + 1), std::string(c.shown) + " ")
        << c.keys;
  }
}

TEST_F(LineInputTest, CtrlCodesAndTheCursorBlockActLikeTheirKeys) {
  struct Case {
    std::string_view key;
    std::string_view same_as;
  };
  const Case cases[] = {
      {"{Ctrl]}", "{Left}"},    {"{Ctrl\\}", "{Right}"},   {"{CtrlK}", "{Home}"},
      {"{CtrlN}", "{End}"},     {"{CtrlB}", "{CtrlLeft}"}, {"{CtrlF}", "{CtrlRight}"},
      {"{CtrlE}", "{CtrlEnd}"}, {"{CtrlU}", "{Esc}"},      {"{CtrlH}", "{Backspace}"},
      {"{CtrlR}", "{Ins}"},     {"{CtrlI}", "{Tab}"},      {"{CtrlM}", "{Enter}"},
  };
  // The two Lefts put the cursor on the 3 of "12 34", where moves in both directions, deletion and
  // insertion have a visible effect; for Left itself the 9 then replaces the blank and gives
  // 12934. Value and row are returned together, so two keys count as equal only if both agree.
  const auto run = [this](PcKey key) {
    fresh();
    keyboard.type("12 34{Left}{Left}");
    keyboard.press(key);
    keyboard.type("9{Enter}");
    const float value = read();
    return std::pair{value, typed_row(16)};
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(ScriptedKeyboard::named_key(c.key.substr(1, c.key.size() - 2))),
              run(ScriptedKeyboard::named_key(c.same_as.substr(1, c.same_as.size() - 2))))
        << c.key;
  }
  for (const std::uint8_t block : {0xE0, 0xF0}) {
    EXPECT_EQ(run(PcKey{block, SCAN_HOME}), run(extended_key(SCAN_HOME)));
    EXPECT_EQ(run(PcKey{block, SCAN_DELETE}), run(extended_key(SCAN_DELETE)));
  }
  fresh();
  keyboard.press(PcKey{0xE0, 0});
  keyboard.type("{Enter}5{Enter}");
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
  // The key goes between two digits, so 45 also proves that it neither changed the text nor moved
  // the cursor.
  for (const Case& c : cases) {
    fresh();
    keyboard.type("4");
    keyboard.press(c.key);
    keyboard.type("5{Enter}");
    EXPECT_EQ(read(), 45.0F) << int{c.key.character} << '/' << int{c.key.scan};
    EXPECT_EQ(display.beeps, c.beeps) << int{c.key.character} << '/' << int{c.key.scan};
  }
}

TEST_F(LineInputTest, BreakEndsWithBreakAfterTheTypedTextAndExitCodeZero) {
  for (const std::string_view key : {"{CtrlC}", "{Break}"}) {
    fresh();
    keyboard.acknowledge_when_empty = true;
    keyboard.type("12{Home}");  // the break still goes after the whole text
    keyboard.type(key);
    keyboard.type("9");  // typed ahead: dropped by the break
    EXPECT_EQ(exit_code(), 0);
    EXPECT_EQ(row(PROMPT_ROW, 1, 52), std::string(PROMPT) + "12*Break*");
    EXPECT_EQ(row(PROMPT_ROW + 1, 1, 31), "Hit any key to return to system");
    // Had the 9 survived the break, it would have answered the wait itself and the count would be
    // 0.
    EXPECT_EQ(keyboard.acknowledgements, 1);
    keyboard.acknowledgements = 0;
  }
}

TEST_F(LineInputTest, CtrlTSwitchesTheFunctionKeyLineWithoutMovingTheCursor) {
  keyboard.type("1{CtrlT}2{Enter}");
  EXPECT_EQ(read(), 12.0F);
  EXPECT_EQ(typed_row(3), "12 ");
  // Ten fields of 8 columns fill the 80: number n starts at index (n - 1) * 8, so 10 starts at
  // index 72, the column 73 whose colour is checked below.
  std::string numbers(80, ' ');
  for (int n = 1; n <= 10; ++n) {
    const std::string digits = std::to_string(n);
    numbers.replace(static_cast<std::size_t>((n - 1) * 8), digits.size(), digits);
  }
  EXPECT_EQ(row(SCREEN_ROWS), numbers);
  EXPECT_EQ(cell_colour(read_cell(console.screen.grid, SCREEN_ROWS, 73)), PROMPT_COLOUR);
  EXPECT_TRUE(console.function_key_line_shown);

  // No fresh() here: the second Ctrl+T has to find the line still shown from the first read.
  keyboard.type("{CtrlT}{Enter}");
  read();
  EXPECT_FALSE(console.function_key_line_shown);
  EXPECT_EQ(row(SCREEN_ROWS), std::string(80, ' '));
}

TEST_F(LineInputTest, LineKeepsItsFirst255Characters) {
  // One at a time: the 256th character is refused with a beep.
  keyboard.one_at_a_time = true;
  // The 5 is the 255th character and the 7 the 256th. Leading zeros keep the value small, so it
  // tells which digits went in: 57 would mean the limit was missed.
  keyboard.type(std::string(254, '0') + "57{Enter}");
  EXPECT_EQ(read(), 5.0F);
  EXPECT_EQ(display.beeps, 1);

  // Typed ahead: groups of 16 go in whole, and a group that would pass 255 is refused whole.
  fresh();
  keyboard.one_at_a_time = false;
  // The zeros fill 15 groups of 16. The next group would make 256 characters, so none of it goes
  // in, though 15 would fit; the single 5 after it still does.
  keyboard.type(std::string(240, '0') + "1234567890123456" + "5{Enter}");
  EXPECT_EQ(read(), 5.0F);
  EXPECT_EQ(display.beeps, 1);

  // Tab writes blanks up to the limit and beeps for the rest: index 254 is drawn, 255 is not.
  fresh();
  keyboard.type(std::string(250, '0') + "{Tab}{Enter}");
  EXPECT_EQ(read(), 0.0F);
  EXPECT_EQ(display.beeps, 1);
  // Index 254 lies 43 + 254 = 297 cells after the start of row 7, which is 3 rows and 57 cells:
  // row 10, column 58. The next cell must still be 0, not a written blank.
  EXPECT_EQ(read_cell(console.screen.grid, 10, 58), make_cell(' ', PROMPT_COLOUR));
  EXPECT_EQ(read_cell(console.screen.grid, 10, 59), 0);
}

TEST_F(LineInputTest, LongLineWrapsAndScrollsAtTheBottomOfTheTextWindow) {
  move_cursor(console, 28, 1);
  write_text(console, "row 28");
  move_cursor(console, 29, 1);
  // Prompt and zeros take 43 + 50 = 93 cells: 80 in row 29 and 13 beyond it. The wrap scrolls the
  // window, so the prompt moves up to row 28 and the 13 cells stand in row 29.
  keyboard.type(std::string(50, '0') + "{Esc}5{Enter}");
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
  // Row, column and shape share one word, 8 bits each for the lower two. Rows count from 1, so a
  // visible cursor is never 0, the value that means hidden.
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
  // An octal escape takes at most three digits, so "\0132" is Ctrl+K followed by a 2. The entry
  // with the byte 0 needs its explicit length of 4, or the view would end at that byte. Input that
  // runs out before a line end exits with 255, even after digits.
  const Case cases[] = {
      {"12\r", -1, 12.0F, "12"},
      {"12\n", -1, 12.0F, "12"},
      {"x\r\n7\r", -1, 7.0F, "x"},     // the line feed after a carriage return is ignored
      {"x\n\n7\n", -1, 0.0F, "x"},     // a line feed alone ends an empty line
      {"15\0132\r", -1, 25.0F, "25"},  // Ctrl+K is Home
      {std::string_view("1\0002\r", 4), -1, 12.0F, "12"},  // the byte 0 beeps
      {"12\x03", 0, 0.0F, "12*Break*"},
      {"12", 255, 0.0F, "12"},
      {"", 255, 0.0F, ""},
  };
  for (const Case& c : cases) {
    fresh();
    console.start.input_is_console = false;
    system.input = std::string(c.input);
    // The read position must go back with each new input, or reading would go on from where the
    // previous case stopped.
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
