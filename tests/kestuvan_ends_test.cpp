// The real program's ends where its readers fail it: a standard error and a terminal nobody
// reads, a window with no display whatever standard output is, keys from the terminal of
// standard input without a display (key by key, Ctrl+C, the terminal going away), SIGINT with
// no keys to read, and no terminal or input at all. Every end asked for comes within END_BOUND,
// measured from the asking to the exit the test waits for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/launcher.h"
#include "tests/test_files.h"

namespace kestuvan {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr auto END_BOUND = 3s;  // how long any end asked for may take, whatever the readers do
constexpr int ROWS = 30;
constexpr int COLUMNS = 80;

using testing::file_text;
using testing::TemporaryDirectory;
using testing::whole_rows_of;

// ThreadSanitizer sleeps a second in a process that exits (atexit_sleep_ms): its own time, not
// the program's end, so it is left out where the end is timed.
std::pair<std::string, std::string> no_sanitizer_sleep() {
  const char* given = std::getenv("TSAN_OPTIONS");
  return {"TSAN_OPTIONS", std::string(given != nullptr ? given : "") + " atexit_sleep_ms=0"};
}

// A pipe whose reader never reads, already full: every write to it waits.
struct FullPipe {
  int read_end = -1;
  int write_end = -1;
  FullPipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    read_end = ends[0];
    write_end = ends[1];
    ::fcntl(write_end, F_SETFL, O_NONBLOCK);
    const std::string junk(4096, '.');
    while (::write(write_end, junk.data(), junk.size()) > 0) {
    }
    ::fcntl(write_end, F_SETFL, 0);  // the program meets a blocking pipe, as a journal's
  }
  ~FullPipe() {
    ::close(read_end);
    ::close(write_end);
  }
  FullPipe(const FullPipe&) = delete;
  FullPipe& operator=(const FullPipe&) = delete;
};

// The real program with its standard descriptors as given (-1: /dev/null), in a session of its
// own with no controlling terminal.
Launch launched(std::vector<std::string> argv, int input, int output, int errors,
                std::vector<std::pair<std::string, std::string>> set = {}) {
  const auto stream = [](int fd) { return fd >= 0 ? Stream::descriptor(fd) : Stream::null(); };
  Launch launch;
  launch.command = std::move(argv);
  launch.environment = std::move(set);
  launch.environment.push_back(no_sanitizer_sleep());
  launch.input = stream(input);
  launch.output = stream(output);
  launch.errors = stream(errors);
  return launch;
}

std::vector<std::string> unattended(const std::string& log, const char* sensor = "simulated") {
  return {KESTUVAN_BINARY, "--display", "none", "--divisions", "4", "--sensor",
          sensor,          "--log",     log};
}

// The fault: the log's writer blocked in a notice for a full standard error, so the rows stopped,
// and SIGTERM waited for the pipe to be drained.
TEST(KestuvanEnds, AStandardErrorNobodyReadsHoldsUpNeitherTheLogNorTheEnd) {
  TemporaryDirectory directory;
  const std::string log = directory.file("run.csv");
  FullPipe errors;
  ASSERT_GE(errors.write_end, 0);
  // A change of direction every 20 ms: a row each time, and a notice for each move below.
  RunningProgram program(launched(unattended(log, "simulated:rpm=600,marks=2,reverse=0.02"), -1, -1,
                                  errors.write_end));
  ASSERT_TRUE(program.wait_for_rows(log, 3)) << "the log never began";
  // Each move is a notice for standard error; the rows go on in a new file every time.
  for (int move = 0; move < 20; ++move) {
    const std::string moved = log + "." + std::to_string(move);
    std::filesystem::rename(log, moved);
    ASSERT_TRUE(program.wait_until([&] { return std::filesystem::exists(log); }))
        << "the rows stopped after " << move << " moves";
  }
  ASSERT_TRUE(program.wait_for_rows(log, 10)) << "the rows stopped";
  const auto asked = Steady::now();
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_for_end().status(), 128 + SIGTERM);
  EXPECT_LT(Steady::now() - asked, END_BOUND);
  for (const auto& entry : std::filesystem::directory_iterator(directory.path)) {
    whole_rows_of(entry.path().string());  // every file ends with a whole row
  }
}

// The fault: the presenter blocked in a frame for a terminal nobody read, holding the terminal,
// so that no ending signal nor "f" could give it back and end the run.
TEST(KestuvanEnds, ATerminalNobodyReadsIsGivenBackAndEndsWithinTheBound) {
  struct Case {
    const char* name = nullptr;
    int signal = 0;  // 0: the key "f"
    Ending expected;
  };
  for (const Case& given :
       {Case{"SIGTERM", SIGTERM, {true, -1, SIGTERM}},
        Case{"SIGQUIT", SIGQUIT, {true, -1, SIGQUIT}}, Case{"SIGHUP", SIGHUP, {true, -1, SIGHUP}},
        Case{"f", 0, {true, 0, 0}}}) {
    PseudoTerminal terminal(ROWS, COLUMNS);
    const termios before = terminal.modes();
    RunningProgram program(terminal, {KESTUVAN_BINARY, "--divisions", "12"},
                           {{"KESTUVAN_SENSOR", "simulated"},
                            {"KESTUVAN_DISPLAY", "terminal"},
                            {"TERM", "xterm-256color"},
                            {"LC_ALL", "C.UTF-8"},
                            no_sanitizer_sleep()});
    ASSERT_TRUE(program.wait_until([&] {
      return terminal.row(27, 52, 18) == "Minuti trascorsi :";
    })) << given.name;
    terminal.fill_unread();
    // A redraw that cannot go out: the presenter now waits for the terminal.
    program.signal(SIGWINCH);
    ASSERT_TRUE(terminal.full()) << given.name;
    const auto asked = Steady::now();
    if (given.signal != 0) {
      program.signal(given.signal);
    } else {
      terminal.type("f");
    }
    const Ending ending = program.wait_for_end(PATIENCE, RunningProgram::Reading::LeaveUnread);
    EXPECT_TRUE(ending.ended) << given.name;
    EXPECT_LT(Steady::now() - asked, END_BOUND) << given.name;
    EXPECT_EQ(ending.code, given.expected.code) << given.name;
    EXPECT_EQ(ending.signal, given.expected.signal) << given.name;
    EXPECT_TRUE(same_modes(terminal.modes(), before)) << "modes not given back; " << given.name;
  }
}

// The fault: with the divisions typed ahead the acknowledgement waited for a key that no window
// could bring, when standard output was not a pipe.
TEST(KestuvanEnds, TheWindowWithNoDisplayEndsAtOnceWhateverStandardOutputIs) {
  TemporaryDirectory directory;
  struct Case {
    const char* name;
    std::function<int()> output;  // the program's standard output, -1 for /dev/null
  };
  const std::string file = directory.file("output");
  int pipe_ends[2] = {-1, -1};
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  FullPipe full;
  const int file_fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  for (const Case& given :
       {Case{"/dev/null", [] { return -1; }}, Case{"a file", [&] { return file_fd; }},
        Case{"a pipe", [&] { return pipe_ends[1]; }},
        Case{"a full pipe", [&] { return full.write_end; }}}) {
    for (const char* divisions : {"", "4"}) {
      std::vector<std::string> argv = {KESTUVAN_BINARY, "--display", "window", "--sensor",
                                       "simulated"};
      if (*divisions != 0) argv.insert(argv.end(), {"--divisions", divisions});
      const auto asked = Steady::now();
      RunningProgram program(
          launched(argv, -1, given.output(), -1,
                   {{"SDL_VIDEODRIVER", "x11"}, {"DISPLAY", ":no-such-display"}}));
      EXPECT_EQ(program.wait_for_end().status(), 255) << given.name << ", divisions " << divisions;
      EXPECT_LT(Steady::now() - asked, END_BOUND) << given.name << ", divisions " << divisions;
    }
  }
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
  ::close(file_fd);
}

std::vector<std::pair<std::string, std::string>> none_environment() {
  return {{"KESTUVAN_SENSOR", "simulated"},
          {"KESTUVAN_DISPLAY", "none"},
          {"TERM", "xterm-256color"},
          {"LC_ALL", "C.UTF-8"},
          no_sanitizer_sleep()};
}

bool said(const PseudoTerminal& terminal, const char* text) {
  return terminal.written.find(text) != std::string::npos;
}

// The faults: without a display the terminal of standard input was read a line at a time, so
// "f" waited for Enter; Ctrl+C was swallowed; a terminal that went away left the run going.
TEST(KestuvanEnds, WithoutADisplayTheTerminalOfStandardInputIsReadKeyByKey) {
  TemporaryDirectory directory;
  const std::string log = directory.file("run.csv");
  struct Case {
    const char* name;
    const char* first_key;  // typed first, read by a refresh of its own; nullptr for none
    std::function<void(PseudoTerminal&, RunningProgram&)> end;
    bool terminal_left = true;  // a terminal that hung up has no modes to look at
  };
  for (const Case& given : {
           Case{"f", nullptr, [](PseudoTerminal&t, RunningProgram&) { t.type("f"); }},
           // Ctrl+C is a key of the measurement, which does nothing.
           Case{"Ctrl+C, then f", "\x03", [](PseudoTerminal&t, RunningProgram&) { t.type("f"); }},
           Case{"SIGHUP", nullptr, [](PseudoTerminal&, RunningProgram&p) { p.signal(SIGHUP); }},
           Case{"the terminal hangs up", nullptr,
                [](PseudoTerminal&t, RunningProgram&) { t.hang_up(); }, false},
       }) {
    std::filesystem::remove(log);
    PseudoTerminal terminal(ROWS, COLUMNS);
    const termios before = terminal.modes();
    RunningProgram program(terminal, {KESTUVAN_BINARY, "--divisions", "4", "--log", log},
                           none_environment());
    ASSERT_TRUE(program.wait_until([&] { return said(terminal, "kestuvan: measuring: "); }))
        << given.name << ": " << terminal.written;
    const termios taken = terminal.modes();
    EXPECT_EQ(taken.c_lflag & (ICANON | ECHO | ISIG), 0U) << given.name;
    EXPECT_EQ(taken.c_oflag, before.c_oflag) << "the output's modes are left alone; " << given.name;
    ASSERT_TRUE(program.wait_for_rows(log, 3)) << given.name;
    if (given.first_key != nullptr) {
      const std::size_t rows = RunningProgram::rows_in(log);
      terminal.type(given.first_key);
      ASSERT_TRUE(program.wait_for_rows(log, rows + 2)) << given.name;
    }
    const auto asked = Steady::now();
    given.end(terminal, program);
    const Ending ending = program.wait_for_end(PATIENCE);
    EXPECT_TRUE(ending.ended) << given.name;
    EXPECT_LT(Steady::now() - asked, END_BOUND) << given.name;
    EXPECT_EQ(ending.code, 0) << "ends as by f; " << given.name;
    EXPECT_EQ(ending.signal, 0) << given.name;
    if (given.terminal_left) {
      EXPECT_TRUE(same_modes(terminal.modes(), before)) << "modes not given back; " << given.name;
    }
    whole_rows_of(log);
  }
}

TEST(KestuvanEnds, WithoutADisplayCtrlCAtThePromptIsTheBreak) {
  PseudoTerminal terminal(ROWS, COLUMNS);
  const termios before = terminal.modes();
  RunningProgram program(terminal, {KESTUVAN_BINARY}, none_environment());
  ASSERT_TRUE(program.wait_until([&] { return (terminal.modes().c_lflag & ICANON) == 0; }));
  terminal.type("12\x03");
  const Ending ending = program.wait_for_end(PATIENCE);
  EXPECT_EQ(ending.code, 0);
  EXPECT_TRUE(said(terminal, "*Break*")) << terminal.written;
  EXPECT_FALSE(said(terminal, "Hit any key")) << "nobody watches: no acknowledgement";
  EXPECT_TRUE(same_modes(terminal.modes(), before));
}

// The fault: SIGINT stayed ignored although no key was read from the terminal, so Ctrl+C in a
// terminal did nothing to a run whose standard input was /dev/null.
TEST(KestuvanEnds, WithNoKeysToReadCtrlCEndsTheRunLikeSigterm) {
  TemporaryDirectory directory;
  const std::string log = directory.file("run.csv");
  PseudoTerminal terminal(ROWS, COLUMNS);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  RunningProgram program(terminal, {KESTUVAN_BINARY, "--divisions", "4", "--log", log},
                         none_environment(), ControllingTerminal::Slave, {{null, STDIN_FILENO}});
  ::close(null);
  ASSERT_TRUE(program.wait_for_rows(log, 3));
  const auto asked = Steady::now();
  terminal.type("\x03");  // the terminal's own Ctrl+C: SIGINT to its foreground job
  const Ending ending = program.wait_for_end(PATIENCE);
  EXPECT_EQ(ending.signal, SIGINT);
  EXPECT_LT(Steady::now() - asked, END_BOUND);
  whole_rows_of(log);
}

// The faults: with no terminal only the report came, on standard output; with standard input
// that ended before the divisions, not even that stayed on the screen.
TEST(KestuvanEnds, NoTerminalOrNoInputIsOneLineSayingWhatToDo) {
  TemporaryDirectory directory;
  const std::string output = directory.file("output");
  const std::string errors = directory.file("errors");
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int input;  // -1: /dev/null
    const char* line;
    const char* report;
  };
  int ended[2];
  ASSERT_EQ(::pipe2(ended, O_CLOEXEC), 0);
  ::close(ended[1]);
  for (const Case& given : {Case{"no terminal",
                                 {},
                                 -1,
                                 "kestuvan: no terminal to show the screen on: ",
                                 "Illegal function call in module KVELDIR  at address "},
                            Case{"no display, a pipe that ends",
                                 {"--display", "none"},
                                 ended[0],
                                 "kestuvan: standard input ended before the divisions were given: ",
                                 "Unprintable error in module KVELDIR  at address "}}) {
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<std::string> argv = {KESTUVAN_BINARY, "--sensor", "simulated"};
    argv.insert(argv.end(), given.options.begin(), given.options.end());
    RunningProgram program(launched(argv, given.input, out, err));
    EXPECT_EQ(program.wait_for_end().status(), 255) << given.name;
    ::close(out);
    ::close(err);
    const std::string line = file_text(errors);
    EXPECT_EQ(line.find(given.line), 0U) << given.name << ": " << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << given.name << ": " << line;
    EXPECT_NE(file_text(output).find(given.report), std::string::npos) << given.name;
  }
  ::close(ended[0]);
}

// In a terminal, standard input that ends at once: the report is cleared with the screen, the
// line stays.
TEST(KestuvanEnds, InATerminalInputThatEndsBeforeTheDivisionsLeavesOneLine) {
  PseudoTerminal terminal(ROWS, COLUMNS);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  RunningProgram program(terminal, {KESTUVAN_BINARY},
                         {{"KESTUVAN_SENSOR", "simulated"},
                          {"KESTUVAN_DISPLAY", "terminal"},
                          {"TERM", "xterm-256color"},
                          {"LC_ALL", "C.UTF-8"}},
                         ControllingTerminal::Slave, {{null, STDIN_FILENO}});
  ::close(null);
  const Ending ending = program.wait_for_end(PATIENCE);
  EXPECT_EQ(ending.code, 255);
  std::string screen;
  for (int row = 1; row <= ROWS; ++row) screen += terminal.row(row, 1, COLUMNS);
  EXPECT_NE(screen.find("kestuvan: standard input ended before the divisions were given: "),
            std::string::npos)
      << screen;
}

}  // namespace
}  // namespace kestuvan
