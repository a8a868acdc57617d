// The real program in a pseudo-terminal with the simulated rotor, read through a terminal
// emulator: the divisions typed, values changing once a second, "f", the terminal given back.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "vterm_view.h"

namespace kestuvan {
namespace {

using namespace std::chrono_literals;

constexpr int ROWS = 30;
constexpr int COLUMNS = 80;
constexpr auto PATIENCE = 20s;  // a deadline for a broken program, never a measured time

class RunningProgram {
 public:
  explicit RunningProgram(const char* sensor) {
    // The terminal's modes as a fresh pseudo-terminal has them, known before the child runs.
    int probe_master = -1;
    int probe_slave = -1;
    if (::openpty(&probe_master, &probe_slave, nullptr, nullptr, nullptr) == 0) {
      ::tcgetattr(probe_slave, &modes_before);
      ::close(probe_master);
      ::close(probe_slave);
    }
    winsize size{};
    size.ws_row = ROWS;
    size.ws_col = COLUMNS;
    pid_ = ::forkpty(&master_, nullptr, &modes_before, &size);
    if (pid_ == 0) {
      ::setenv("KESTUVAN_SENSOR", sensor, 1);
      ::setenv("KESTUVAN_DISPLAY", "terminal", 1);
      ::setenv("TERM", "xterm-256color", 1);
      ::setenv("COLORTERM", "truecolor", 1);
      ::execl(KESTUVAN_BINARY, "kestuvan", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~RunningProgram() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool started() const { return pid_ > 0 && master_ >= 0; }
  void type(std::string_view keys) const {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Feeds the emulator with what the program writes until `done` holds.
  bool show_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd in{master_, POLLIN, 0};
      if (::poll(&in, 1, 100) > 0) {
        char buffer[4096];
        const ssize_t got = ::read(master_, buffer, sizeof buffer);
        if (got <= 0) return done();
        view.feed({buffer, static_cast<std::size_t>(got)});
      }
    }
    return true;
  }
  std::string row(int row, int column, int length) const {
    std::string text;
    for (const char32_t c : view.text(row, column, length)) {
      text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return text;
  }
  // The exit status, or -1 when the program does not end in time.
  int wait_for_exit() {
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        drain();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      drain();
    }
    return -1;
  }
  // Everything written so far, after a short look for more.
  void drain() {
    for (;;) {
      pollfd in{master_, POLLIN, 0};
      if (::poll(&in, 1, 50) <= 0) return;
      char buffer[4096];
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got <= 0) return;
      view.feed({buffer, static_cast<std::size_t>(got)});
    }
  }
  void signal(int number) const { ::kill(pid_, number); }
  termios modes_now() const {
    termios modes{};
    ::tcgetattr(master_, &modes);
    return modes;
  }

  VTermView view{ROWS, COLUMNS};
  termios modes_before{};

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool exited_ = false;
};

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc);
}

TEST(KestuvanInATerminal, MeasuresTheSimulatedRotorAndGivesTheTerminalBack) {
  RunningProgram program("simulated:rpm=600,marks=12,reverse=0");
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.show_until(
      [&] { return program.row(7, 1, 43) == "Inserire il numero di divisioni del rotore "; }));
  EXPECT_EQ(program.row(3, 10, 9), "PROGRAMMA");
  EXPECT_EQ(program.view.text(11, 10, 9), U"Velocit\u00E0 ");
  EXPECT_TRUE(program.view.alternate_screen);
  program.type("12\r");
  ASSERT_TRUE(program.show_until([&] { return program.row(27, 52, 18) == "Minuti trascorsi :"; }));
  const std::string first_turns = program.row(19, 60, 13);
  ASSERT_TRUE(program.show_until([&] { return program.row(19, 60, 13) != first_turns; }))
      << "the whole turns never changed: " << first_turns;
  EXPECT_EQ(program.row(9, 60, 6), "Orario");
  program.type("f");
  EXPECT_EQ(program.wait_for_exit(), 0);
  EXPECT_FALSE(program.view.alternate_screen);
  EXPECT_TRUE(program.view.cursor_visible);
  EXPECT_TRUE(same_modes(program.modes_now(), program.modes_before));
}

TEST(KestuvanInATerminal, SigtermGivesTheTerminalBack) {
  RunningProgram program("simulated");
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.show_until([&] { return program.row(28, 5, 6) == "CHIUDI"; }));
  EXPECT_FALSE(same_modes(program.modes_now(), program.modes_before)) << "raw mode expected";
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_for_exit(), 128 + SIGTERM);
  EXPECT_FALSE(program.view.alternate_screen);
  EXPECT_TRUE(same_modes(program.modes_now(), program.modes_before));
}

// A steady slow rotor is never marked; the process stopped for 0.4 s makes a gap that could
// hold pulses, which the title then shows and the end of the run says on standard error.
TEST(KestuvanInATerminal, TheTitleShowsTheSamplingAndTheEndSaysAPossibleLoss) {
  RunningProgram program("simulated:rpm=30,marks=12,reverse=0");
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.show_until([&] { return program.row(28, 5, 6) == "CHIUDI"; }));
  program.type("12\r");
  ASSERT_TRUE(program.show_until([&] {
    return program.view.title.find(" samples/s, longest gap ") != std::string::npos;
  })) << program.view.title;
  EXPECT_EQ(program.view.title.find("KESTUVAN - SIMULATED rotor"), 0U) << program.view.title;
  EXPECT_EQ(program.view.title.find("POSSIBLE"), std::string::npos) << program.view.title;
  program.signal(SIGSTOP);
  std::this_thread::sleep_for(400ms);  // the gap itself, not a wait for the program
  program.signal(SIGCONT);
  ASSERT_TRUE(program.show_until([&] {
    return program.view.title.find(", POSSIBLE LOST PULSES in 1 interval") != std::string::npos;
  })) << program.view.title;
  program.type("f");
  EXPECT_EQ(program.wait_for_exit(), 0);
  EXPECT_FALSE(program.view.alternate_screen);
  // The line is written where the terminal's cursor stands, and wraps at 80 columns.
  std::string screen;
  for (int row = 1; row <= ROWS; ++row) screen += program.row(row, 1, COLUMNS);
  EXPECT_NE(screen.find("kestuvan: POSSIBLE LOST PULSES in 1 interval of the measurement; the "
                        "longest gap between"),
            std::string::npos)
      << "one line on standard error after the terminal is given back";
}

}  // namespace
}  // namespace kestuvan
