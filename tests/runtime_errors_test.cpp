/*
 * Drives the runtime's error and exit path on a TestConsole, whose fake devices record what the
 * program would do to the real ones. Program ends are caught as values: exit_code_of gives the
 * exit code, or -1 when the call simply returns, while a wait on the rig's empty keyboard throws
 * KeysExhausted. Order matters throughout, since start_services records what it finds
 * (redirection, break setting) and the later ending acts on that record.
 */
#include "console/runtime_errors.h"

#include <gtest/gtest.h>

#include "console/screen.h"
#include "test_console.h"

namespace kestuvan {
namespace {

using testing::exit_code_of;
using testing::row_text;
using testing::TestConsole;

constexpr CodeLocation SOMEWHERE{0x1A2C, 0x0107};

TEST(ErrorText, KnownNumbersAndTheFallback) {
  EXPECT_EQ(error_text(5), "Illegal function call");
  EXPECT_EQ(error_text(6), "Overflow");
  EXPECT_EQ(error_text(11), "Division by zero");
  EXPECT_EQ(error_text(13), "Type mismatch");
  EXPECT_EQ(error_text(62), "Unprintable error");
  EXPECT_EQ(error_text(0), "Unprintable error");
}

// The redirection flag has to be set before start_services, which copies it into console.start.
// The break setting found is kept there too, while break_on itself goes off, so that the ending
// can put it back.
TEST(StartServices, RecordsTheConsoleAndSwitchesBreakCheckingOff) {
  TestConsole rig;
  rig.system.output_console = false;
  start_services(rig.console);
  EXPECT_TRUE(rig.system.break_keys_taken);
  EXPECT_FALSE(rig.console.start.output_is_console);
  EXPECT_TRUE(rig.console.start.input_is_console);
  EXPECT_TRUE(rig.console.start.break_setting);
  EXPECT_FALSE(rig.system.break_on);
}

class EndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_services(console);
    set_display_mode(console);
    // The report starts on a new line, so a cursor on row 18 puts it on row 19, where the tests
    // look for it.
    move_cursor(console, 18, 1);
  }
  TestConsole rig;
  Console& console = rig.console;
};

TEST_F(EndTest, ReportThenAcknowledgementOnTheScreen) {
  rig.keyboard.type("z");  // typed before the prompt: must not end the wait
  // KeysExhausted is the proof here: the "z" was discarded before the wait, which then found
  // nothing to read.
  EXPECT_THROW(raise_error(console, ERROR_OVERFLOW, SOMEWHERE), KeysExhausted)
      << "the key typed before the prompt ended the wait";
  EXPECT_EQ(row_text(console, 19, 1, 48), "Overflow in module KVELDIR  at address 1A2C:0107");
  EXPECT_EQ(row_text(console, 20), std::string(80, ' '));
  EXPECT_EQ(row_text(console, 21, 1, 31), "Hit any key to return to system");
  EXPECT_EQ(testing::colour_at(console, 19, 1), CONSOLE_COLOUR);
}

TEST_F(EndTest, AcknowledgedErrorRestoresTheDisplayAndExitsWith255) {
  // A keyboard on which a key is pressed as soon as it is waited for.
  struct OneKey final : Keyboard {
    bool poll(PcKey&) override { return false; }
    PcKey wait() override { return PcKey{'k', 0}; }
    std::size_t waiting() override { return 0; }
    void flush() override {}
  };
  OneKey keyboard;
  Console keyed{Devices{rig.sensor, rig.display, keyboard, rig.system, rig.clock, rig.ticks}};
  // SetUp has already switched break checking off on this shared rig. Without setting it again,
  // the second start would record "off" and the last expectation could not show a restore.
  rig.system.break_on = true;
  start_services(keyed);
  set_display_mode(keyed);
  // Armed so that the ending has a tick hook to take out, which removals counts.
  arm_periodic_event(
      keyed.event, 1, [](void*) {}, nullptr);
  EXPECT_EQ(exit_code_of([&] { raise_error(keyed, ERROR_DIVISION_BY_ZERO, SOMEWHERE); }), 255);
  EXPECT_EQ(rig.display.restores, 1);
  EXPECT_EQ(keyed.screen.mode, DisplayMode::Start);
  EXPECT_EQ(rig.ticks.removals, 1);
  EXPECT_TRUE(rig.system.break_on) << "break checking put back";
}

TEST_F(EndTest, WithoutAKeyboardThatCanDeliverAKeyTheReportEndsTheProgramAtOnce) {
  // The only keyboard was the window or terminal that could not be opened.
  struct NoKeyboard final : Keyboard {
    bool poll(PcKey&) override { return false; }
    // Reports the failure and throws, because returning a key would let the test pass and blocking
    // would hang it.
    PcKey wait() override {
      ADD_FAILURE() << "waited for a key that can never come";
      throw KeysExhausted{};
    }
    std::size_t waiting() override { return 0; }
    void flush() override {}
    bool can_deliver() override { return false; }
  };
  NoKeyboard keyboard;
  Console unkeyed{Devices{rig.sensor, rig.display, keyboard, rig.system, rig.clock, rig.ticks}};
  start_services(unkeyed);
  set_display_mode(unkeyed);
  move_cursor(unkeyed, 18, 1);
  EXPECT_EQ(exit_code_of([&] { raise_error(unkeyed, ERROR_ILLEGAL_FUNCTION_CALL, SOMEWHERE); }),
            255);
  EXPECT_EQ(row_text(unkeyed, 19, 1, 21), "Illegal function call");
  EXPECT_EQ(row_text(unkeyed, 21), std::string(80, ' ')) << "no acknowledgement";
}

TEST_F(EndTest, RedirectedOutputTakesTheReportAndNoPromptIsShown) {
  // Overrides the record that SetUp made, so the report goes to system.output instead of the
  // screen.
  console.start.output_is_console = false;
  EXPECT_EQ(exit_code_of([&] { raise_error(console, ERROR_DIVISION_BY_ZERO, SOMEWHERE); }), 255);
  EXPECT_EQ(rig.system.output, "\r\nDivision by zero in module KVELDIR  at address 1A2C:0107\r\n");
  EXPECT_EQ(rig.display.restores, 1);
}

TEST_F(EndTest, CloseRestoresSilentlyWithExitZero) {
  EXPECT_EQ(exit_code_of([&] { end_program(console); }), 0);
  EXPECT_EQ(rig.display.restores, 1);
  EXPECT_TRUE(rig.system.output.empty());
}

TEST(EndBeforeTheScreen, IllegalFunctionCallIsWrittenOnTheStartDisplay) {
  TestConsole rig;
  // Makes set_display_mode itself raise the error, with its own location 1000:0010.
  rig.display.graphics_available = false;
  rig.system.input_console = false;  // no acknowledgement
  start_services(rig.console);
  EXPECT_EQ(exit_code_of([&] { set_display_mode(rig.console); }), 255);
  EXPECT_EQ(rig.display.start_console,
            "\r\nIllegal function call in module KVELDIR  at address 1000:0010\r\n");
  EXPECT_EQ(rig.display.restores, 0) << "the mode found at start was never left";
}

struct ArithmeticCase {
  float dividend;
  float divisor;
  int error;  // 0: no fault
};

TEST(CheckedArithmetic, FaultsAsTheFloatingPointUnitWould) {
  // 0/0 gives overflow, not division by zero. 1/1e-39 has a nonzero divisor, but its quotient
  // exceeds the single maximum of about 3.4e38.
  const ArithmeticCase cases[] = {
      {0, 0, ERROR_OVERFLOW},
      {3, 0, ERROR_DIVISION_BY_ZERO},
      {-3, 0, ERROR_DIVISION_BY_ZERO},
      {1, 1e-39F, ERROR_OVERFLOW},  // 1e39, beyond single range
      {5, 3, 0},
      {1, -7, 0},
  };
  for (const ArithmeticCase& c : cases) {
    TestConsole rig;
    rig.console.start.output_is_console = false;
    const int code = exit_code_of(
        [&] { checked_floor_quotient(rig.console, c.dividend, c.divisor, SOMEWHERE); });
    EXPECT_EQ(code, c.error == 0 ? -1 : 255) << c.dividend << " / " << c.divisor;
    if (c.error != 0) {
      EXPECT_NE(rig.system.output.find(error_text(static_cast<std::uint8_t>(c.error))),
                std::string::npos);
    }
  }
  // Rounds down, not towards zero: 2.25 gives 2, and -0.5 gives -1.
  TestConsole rig;
  EXPECT_EQ(checked_floor_quotient(rig.console, 9, 4, SOMEWHERE), 2.0F);
  EXPECT_EQ(checked_floor_quotient(rig.console, -1, 2, SOMEWHERE), -1.0F);
}

}  // namespace
}  // namespace kestuvan
