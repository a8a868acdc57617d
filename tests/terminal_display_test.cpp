/*
 * Runs the real display against a pseudo-terminal and judges it by what a terminal emulator makes
 * of the bytes. A test writes cells into a ScreenGrid, bumps its generation and then waits in
 * show_until, because the output comes from a presenter thread and arrives at no fixed moment.
 * Keys go the other way, typed into the terminal and read from the display's buffer. The later
 * tests end or stop a child process by signal and check from the parent that modes, screen and
 * cursor came back.
 */
#include "platform/terminal/terminal_display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "console/screen.h"
#include "platform/io/setup_error.h"
#include "tests/no_thread_can_start.h"
#include "tests/pseudo_terminal.h"

namespace kestuvan {
namespace {

using namespace std::chrono_literals;

constexpr TerminalTraits DIRECT{ColourMode::Direct, false};

TerminalOptions options_for(const PseudoTerminal& terminal) { return {terminal.path(), DIRECT}; }

// Row and column count from 1, so on the 80-column grid row 7, column 44 is cell 6 * 80 + 43 =
// 523.
void put(ScreenGrid& grid, int row, int column, std::uint8_t character, int colour) {
  grid.cells[static_cast<std::size_t>((row - 1) * SCREEN_COLUMNS + column - 1)].store(
      make_cell(character, colour), std::memory_order_relaxed);
  // The release increment comes after the relaxed cell store: a reader that acquires the new
  // generation is then sure to see the cell too. The other way round it could read the old cell
  // and not look again.
  grid.generation.fetch_add(1, std::memory_order_release);
}

// The display on a pseudo-terminal of its own; destroyed before the terminal.
struct DisplayOnTerminal {
  explicit DisplayOnTerminal(int rows = SCREEN_ROWS, int columns = SCREEN_COLUMNS,
                             std::string title = "KESTUVAN")
      : terminal(rows, columns), display(std::move(title), options_for(terminal)) {}

  PseudoTerminal terminal;
  TerminalDisplay display;
  ScreenGrid grid;
};

TEST(TerminalDisplay, WithoutATerminalCannotShowTheGrid) {
  TerminalDisplay display("KESTUVAN", {"/nonexistent/tty", DIRECT});
  ScreenGrid grid;
  EXPECT_FALSE(display.enter_graphics_mode(grid));
}

TEST(TerminalDisplay, ShowsTheGridAndFollowsIt) {
  DisplayOnTerminal shown(SCREEN_ROWS, SCREEN_COLUMNS, "KESTUVAN - SIMULATED rotor");
  auto& [terminal, display, grid] = shown;
  put(grid, 1, 10, 'P', 14);
  put(grid, 7, 44, 0x85, 6);
  ASSERT_TRUE(display.enter_graphics_mode(grid));
  const VTermView& view = terminal.view;
  ASSERT_TRUE(terminal.show_until([&] { return view.character(7, 44) == U'à'; }));
  EXPECT_EQ(view.character(1, 10), U'P');
  EXPECT_EQ(view.foreground(1, 10), PALETTE_RGB[14]);
  EXPECT_EQ(view.foreground(7, 44), PALETTE_RGB[6]);
  EXPECT_TRUE(view.alternate_screen);
  EXPECT_FALSE(view.cursor_visible);
  EXPECT_EQ(view.title, "KESTUVAN - SIMULATED rotor");

  put(grid, 7, 44, ' ', 6);
  put(grid, 30, 80, 0xDB, 12);
  // Packed as row from bit 16 up, column in bits 8 to 15 and shape below. This store does not go
  // through put, so the next line has to announce it.
  grid.edit_cursor.store(7 << 16 | 44 << 8 | static_cast<int>(CursorShape::Overwrite));
  grid.generation.fetch_add(1, std::memory_order_release);
  ASSERT_TRUE(terminal.show_until([&] { return view.character(30, 80) == U'█'; }));
  EXPECT_EQ(view.foreground(30, 80), PALETTE_RGB[12]);
  EXPECT_EQ(view.character(7, 44), U' ');
  ASSERT_TRUE(terminal.show_until([&] { return view.cursor_visible; }));
  EXPECT_EQ(view.cursor_row(), 7);
  EXPECT_EQ(view.cursor_column(), 44);
}

TEST(TerminalDisplay, PresenterCatchesUpAfterAStalledTerminal) {
  DisplayOnTerminal shown;
  auto& [terminal, display, grid] = shown;
  ASSERT_TRUE(display.enter_graphics_mode(grid));
  // Nothing reads the terminal meanwhile: its buffer fills and the presenter's writes stall.
  for (int n = 0; n < 50000; ++n) {
    put(grid, n % SCREEN_ROWS + 1, n * 7 % SCREEN_COLUMNS + 1,
        static_cast<std::uint8_t>('A' + n % 26), n % 15 + 1);
  }
  // The loop reaches row 1, column 1 when n is a multiple of 240, and n % 26 is then even, while Z
  // would need 25. Seeing Z there therefore proves that the last write arrived and not an older
  // frame.
  put(grid, 1, 1, 'Z', 15);
  ASSERT_TRUE(terminal.show_until([&] { return terminal.view.character(1, 1) == U'Z'; }));
}

TEST(TerminalDisplay, GivesTheTerminalBackAsItWasFound) {
  DisplayOnTerminal shown;
  auto& [terminal, display, grid] = shown;
  const termios before = terminal.modes();
  ASSERT_TRUE(display.enter_graphics_mode(grid));
  const termios during = terminal.modes();
  // With these flags off, keys arrive byte by byte and unechoed, and Ctrl+C is a byte to read
  // instead of a SIGINT. Clearing IXON and ICRNL likewise lets Ctrl+S and carriage return through
  // unchanged.
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(during.c_iflag & (IXON | ICRNL), 0u);
  // The takeover has to be seen first, or the wait after the restore could be met by the state
  // before it.
  ASSERT_TRUE(terminal.show_until([&] { return terminal.view.alternate_screen; }));

  display.restore_start_mode();
  display.restore_start_mode();
  EXPECT_TRUE(same_modes(terminal.modes(), before));
  ASSERT_TRUE(terminal.show_until(
      [&] { return !terminal.view.alternate_screen && terminal.view.cursor_visible; }));
  EXPECT_EQ(terminal.view.alternate_screen_entries, 1);
}

TEST(TerminalDisplay, ThreadsThatCannotStartGiveTheTerminalBackBeforeTheFailure) {
  DisplayOnTerminal shown;
  auto& [terminal, display, grid] = shown;
  const termios before = terminal.modes();
  // Stays empty if nothing is thrown, which then fails the starts_with check.
  std::string refused;
  {
    // Lives in this block only, so threads can start again by the time the display is entered a
    // second time.
    const NoThreadCanStart limit;
    ASSERT_TRUE(limit.armed());
    try {
      display.enter_graphics_mode(grid);
    } catch (const SetupError& error) {
      refused = error.what();
    }
  }
  EXPECT_TRUE(refused.starts_with("terminal display: presenter thread: cannot start")) << refused;
  EXPECT_TRUE(same_modes(terminal.modes(), before));
  ASSERT_TRUE(terminal.show_until(
      [&] { return !terminal.view.alternate_screen && terminal.view.cursor_visible; }));
  // Nothing is left half taken: the display can start again.
  ASSERT_TRUE(display.enter_graphics_mode(grid));
  display.restore_start_mode();
  EXPECT_TRUE(same_modes(terminal.modes(), before));
}

TEST(TerminalDisplay, TooSmallTerminalShowsANoticeUntilItGrows) {
  block_process_signals();
  ProcessSignals signals;
  DisplayOnTerminal shown(20, 60);
  auto& [terminal, display, grid] = shown;
  signals.listen(&display);
  put(grid, 1, 1, 'K', 15);
  ASSERT_TRUE(display.enter_graphics_mode(grid));
  const int notice_column = static_cast<int>(60 - TOO_SMALL_NOTICE.size()) / 2 + 1;
  ASSERT_TRUE(terminal.show_until(
      [&] { return terminal.view.text(10, notice_column, 9) == U"Terminale"; }));
  EXPECT_EQ(terminal.view.character(1, 1), U' ');

  // The resize comes before the signal, so that the new size is already in place when the display
  // hears of it.
  terminal.resize(SCREEN_ROWS, SCREEN_COLUMNS);
  ::kill(::getpid(), SIGWINCH);
  ASSERT_TRUE(terminal.show_until([&] { return terminal.view.character(1, 1) == U'K'; }));
  // signals outlives shown, as it was declared first, so it must let go of the display before that
  // is destroyed.
  signals.listen(nullptr);
}

TEST(TerminalDisplay, TypedKeysReachTheTypeAheadBuffer) {
  DisplayOnTerminal shown;
  auto& [terminal, display, grid] = shown;
  ASSERT_TRUE(display.enter_graphics_mode(grid));
  // Five keys: Ctrl+Left, à as two UTF-8 bytes, r, Ctrl+C and a lone Esc. The Esc comes last
  // because it counts as a key only after a silence; followed by another byte it could begin a
  // sequence or an Alt key.
  terminal.type("\x1b[1;5D\xc3\xa0r\x03\x1b");
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  while (display.waiting() < 5 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(display.waiting(), 5u);
  EXPECT_EQ(display.wait(), KEY_CTRL_LEFT);
  PcKey key;
  ASSERT_TRUE(display.poll(key));
  EXPECT_EQ(key, character_key(0x85));
  EXPECT_EQ(display.wait(), character_key('r'));
  EXPECT_EQ(display.wait(), character_key(3));
  EXPECT_EQ(display.wait(), character_key(27));
  EXPECT_FALSE(display.poll(key));

  terminal.type("abc");
  while (display.waiting() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  display.flush();
  EXPECT_EQ(display.waiting(), 0u);
}

TEST(TerminalDisplay, BeepRingsTheTerminalBell) {
  DisplayOnTerminal shown;
  auto& [terminal, display, grid] = shown;
  ASSERT_TRUE(display.enter_graphics_mode(grid));
  display.beep();
  ASSERT_TRUE(terminal.show_until([&] { return terminal.view.bells > 0; }));
}

TEST(TerminalDisplay, StartConsoleOutputGoesToTheTerminalAsItIs) {
  DisplayOnTerminal shown;
  auto& [terminal, display, grid] = shown;
  const std::string_view report = "Illegal function call\r\n";
  display.write_start_console(
      {reinterpret_cast<const std::uint8_t*>(report.data()), report.size()});
  // Row 2 means that the line feed has been handled as well, and so the whole 21-character line
  // before it.
  ASSERT_TRUE(terminal.show_until([&] { return terminal.view.cursor_row() == 2; }));
  EXPECT_EQ(terminal.view.text(1, 1, 21), U"Illegal function call");
}

// The display in a child process that `end` ends; the parent keeps the terminal.
void run_child_until(PseudoTerminal& terminal, const std::function<void()>& end) {
  block_process_signals();
  ProcessSignals signals;
  TerminalDisplay display("KESTUVAN", options_for(terminal));
  signals.listen(&display);
  ScreenGrid grid;
  put(grid, 1, 1, 'K', 15);
  // Exit code 3 cannot pass for a death by signal, so a failed start fails the test. _exit skips
  // the exit handlers and static destructors inherited from the parent.
  if (!display.enter_graphics_mode(grid)) ::_exit(3);
  end();
  // pause returns after a handled signal, hence the loop. Since the function never returns, no
  // destructor gives the terminal back; that must come from the signal path.
  for (;;) ::pause();
}

TEST(TerminalDisplayDeathTest, TerminationSignalGivesTheTerminalBack) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must share the parent's terminal
  PseudoTerminal terminal(SCREEN_ROWS, SCREEN_COLUMNS);
  const termios before = terminal.modes();
  for (const int signal : {SIGTERM, SIGHUP}) {
    EXPECT_EXIT(run_child_until(terminal, [signal] { ::kill(::getpid(), signal); }),
                testing::KilledBySignal(signal), "");
    terminal.drain();
    EXPECT_TRUE(same_modes(terminal.modes(), before)) << signal;
    EXPECT_FALSE(terminal.view.alternate_screen) << signal;
    EXPECT_TRUE(terminal.view.cursor_visible) << signal;
  }
  EXPECT_EQ(terminal.view.alternate_screen_entries, 2);
}

TEST(TerminalDisplayDeathTest, FatalSignalGivesTheTerminalBack) {
  GTEST_FLAG_SET(death_test_style, "fast");
  PseudoTerminal terminal(SCREEN_ROWS, SCREEN_COLUMNS);
  const termios before = terminal.modes();
  EXPECT_EXIT(run_child_until(terminal,
                              [] {
                                const rlimit no_core{0, 0};
                                ::setrlimit(RLIMIT_CORE, &no_core);
                                std::abort();
                              }),
              testing::KilledBySignal(SIGABRT), "");
  terminal.drain();
  EXPECT_TRUE(same_modes(terminal.modes(), before));
  EXPECT_EQ(terminal.view.alternate_screen_entries, 1);
  EXPECT_FALSE(terminal.view.alternate_screen);
}

TEST(TerminalDisplayDeathTest, StopGivesTheTerminalBackAndContinueTakesItAgain) {
  PseudoTerminal terminal(SCREEN_ROWS, SCREEN_COLUMNS);
  const termios before = terminal.modes();
  // A plain fork instead of EXPECT_EXIT, which waits for the child to end, while here it must be
  // stopped, examined and continued.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) run_child_until(terminal, [] {});
  const VTermView& view = terminal.view;
  ASSERT_TRUE(terminal.show_until([&] { return view.character(1, 1) == U'K'; }));

  ::kill(child, SIGTSTP);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  EXPECT_TRUE(WIFSTOPPED(status));
  terminal.drain();
  EXPECT_TRUE(same_modes(terminal.modes(), before));
  EXPECT_FALSE(view.alternate_screen);

  terminal.view.feed("\x1b[?1049h\x1b[2J");  // what the terminal shows meanwhile is not ours
  ::kill(child, SIGCONT);
  // The feed above erased K, so it returns only if the child draws it again instead of writing
  // just the differences from its last frame.
  ASSERT_TRUE(terminal.show_until([&] { return view.character(1, 1) == U'K'; }));
  EXPECT_FALSE(same_modes(terminal.modes(), before));
  // The first entry is the child's, the second comes from the sequence fed in above, the third is
  // the child's again after SIGCONT.
  EXPECT_EQ(view.alternate_screen_entries, 3);

  ::kill(child, SIGTERM);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_TRUE(same_modes(terminal.modes(), before));
}

}  // namespace
}  // namespace kestuvan
