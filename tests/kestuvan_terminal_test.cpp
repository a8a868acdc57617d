// The real program in a pseudo-terminal with the simulated rotor, read through a terminal
// emulator: the divisions typed, values changing once a second, "f", the terminal given back;
// every signal that ends it, job control, no terminal and no window, the locale's character set.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "tests/launcher.h"

namespace kestuvan {
namespace {

using namespace std::chrono_literals;

constexpr int ROWS = 30;
constexpr int COLUMNS = 80;

std::vector<std::pair<std::string, std::string>> program_environment(
    const char* sensor, std::vector<std::pair<std::string, std::string>> more = {}) {
  std::vector<std::pair<std::string, std::string>> set = {{"KESTUVAN_SENSOR", sensor},
                                                          {"KESTUVAN_DISPLAY", "terminal"},
                                                          {"TERM", "xterm-256color"},
                                                          {"COLORTERM", "truecolor"},
                                                          {"LC_ALL", "C.UTF-8"}};
  set.insert(set.end(), more.begin(), more.end());
  return set;
}

bool prompt_shown(const PseudoTerminal& terminal) {
  return terminal.row(7, 1, 43) == "Inserire il numero di divisioni del rotore ";
}
bool measuring(const PseudoTerminal& terminal) {
  return terminal.row(27, 52, 18) == "Minuti trascorsi :";
}

// The terminal as the program found it: modes, main screen, cursor shown.
void expect_given_back(const PseudoTerminal& terminal, const termios& before,
                       const std::string& context) {
  EXPECT_TRUE(same_modes(terminal.modes(), before)) << context;
  EXPECT_FALSE(terminal.view.alternate_screen) << context;
  EXPECT_TRUE(terminal.view.cursor_visible) << context;
}

TEST(KestuvanInATerminal, MeasuresTheSimulatedRotorAndGivesTheTerminalBack) {
  PseudoTerminal terminal(ROWS, COLUMNS);
  const termios before = terminal.modes();
  RunningProgram program(terminal, {KESTUVAN_BINARY},
                         program_environment("simulated:rpm=600,marks=12,reverse=0"));
  ASSERT_TRUE(program.wait_until([&] { return prompt_shown(terminal); }));
  EXPECT_EQ(terminal.row(3, 10, 9), "PROGRAMMA");
  EXPECT_EQ(terminal.view.text(11, 10, 9), U"Velocit\u00E0 ");
  EXPECT_EQ(terminal.view.text(13, 10, 2), U"N\u00B0");
  EXPECT_TRUE(terminal.view.alternate_screen);
  terminal.type("12\r");
  ASSERT_TRUE(program.wait_until([&] { return measuring(terminal); }));
  const std::string first_turns = terminal.row(19, 60, 13);
  ASSERT_TRUE(program.wait_until([&] { return terminal.row(19, 60, 13) != first_turns; }))
      << "the whole turns never changed: " << first_turns;
  EXPECT_EQ(terminal.row(9, 60, 6), "Orario");
  terminal.type("f");
  const Ending ending = program.wait_for_end();
  EXPECT_EQ(ending.code, 0);
  expect_given_back(terminal, before, "after f");
}

TEST(KestuvanInATerminal, EveryEndingSignalGivesTheTerminalBackAndEndsByThatSignal) {
  for (const int signal : {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                           SIGXCPU, SIGTRAP, SIGSYS, SIGSTKFLT, SIGPWR, SIGRTMIN, SIGRTMAX}) {
    const std::string name = std::string(strsignal(signal)) + " (" + std::to_string(signal) + ")";
    PseudoTerminal terminal(ROWS, COLUMNS);
    const termios before = terminal.modes();
    RunningProgram program(terminal, {KESTUVAN_BINARY}, program_environment("simulated"));
    ASSERT_TRUE(program.wait_until([&] { return terminal.row(28, 5, 6) == "CHIUDI"; })) << name;
    ASSERT_FALSE(same_modes(terminal.modes(), before)) << "raw mode expected; " << name;
    program.signal(signal);
    const Ending ending = program.wait_for_end();
    EXPECT_TRUE(ending.ended) << name;
    EXPECT_EQ(ending.signal, signal) << "exit code " << ending.code << "; " << name;
    expect_given_back(terminal, before, name);
  }
}

TEST(KestuvanInATerminal, InterruptFromOutsideIsIgnoredOnceTheBreakKeysAreTaken) {
  PseudoTerminal terminal(ROWS, COLUMNS);
  const termios before = terminal.modes();
  RunningProgram program(terminal, {KESTUVAN_BINARY}, program_environment("simulated"));
  ASSERT_TRUE(program.wait_until([&] { return prompt_shown(terminal); }));
  program.signal(SIGINT);
  // Signals are taken lowest number first: the redraw that SIGWINCH asks for shows that the
  // SIGINT before it was taken and left the program running.
  terminal.view.feed("\x1b[2J");  // cleared here: only a redraw shows the prompt again
  program.signal(SIGWINCH);
  ASSERT_TRUE(program.wait_until([&] { return prompt_shown(terminal); })) << "ended by SIGINT";
  terminal.type("\x03");  // the break key at the prompt ends with "*Break*" and an acknowledgement
  ASSERT_TRUE(program.wait_until(
      [&] { return terminal.row(8, 1, 31) == "Hit any key to return to system"; }));
  terminal.type(" ");
  EXPECT_EQ(program.wait_for_end().code, 0);
  expect_given_back(terminal, before, "after the break");
}

TEST(KestuvanInATerminal, ASignalFoundIgnoredStaysIgnored) {
  PseudoTerminal terminal(ROWS, COLUMNS);
  RunningProgram program(terminal, {KESTUVAN_BINARY}, program_environment("simulated"),
                         ControllingTerminal::Slave, {}, {SIGHUP, SIGUSR1});
  ASSERT_TRUE(program.wait_until([&] { return prompt_shown(terminal); }));
  program.signal(SIGHUP);
  program.signal(SIGUSR1);
  // Signals are taken lowest number first: ended by SIGTERM, the two before it were taken and
  // left the program running.
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_for_end().signal, SIGTERM);
}

// Ignored by choice: a file size limit must be a failed write of the log, not the end.
TEST(KestuvanInATerminal, SigxfszIsIgnored) {
  PseudoTerminal terminal(ROWS, COLUMNS);
  RunningProgram program(terminal, {KESTUVAN_BINARY}, program_environment("simulated"));
  ASSERT_TRUE(program.wait_until([&] { return prompt_shown(terminal); }));
  program.signal(SIGXFSZ);
  // An ending signal numbered above it: a SIGXFSZ taken or left to its default would end the
  // program first, as signals are taken lowest number first.
  program.signal(SIGVTALRM);
  EXPECT_EQ(program.wait_for_end().signal, SIGVTALRM);
}

TEST(KestuvanInATerminal, WithoutTerminalOrWindowTheReportEndsTheProgramAtOnce) {
  struct Case {
    const char* display;
    ControllingTerminal controlling;
  };
  for (const Case& given :
       {Case{"terminal", ControllingTerminal::None}, Case{"window", ControllingTerminal::Slave}}) {
    PseudoTerminal terminal(ROWS, COLUMNS);
    RunningProgram program(
        terminal, {KESTUVAN_BINARY},
        program_environment("simulated", {{"KESTUVAN_DISPLAY", given.display},
                                          {"SDL_VIDEODRIVER", "no-such-driver"}}),
        given.controlling);
    const Ending ending = program.wait_for_end();
    EXPECT_TRUE(ending.ended) << given.display << ": still waiting for a key";
    EXPECT_EQ(ending.code, 255) << given.display;
    EXPECT_NE(terminal.written.find("Illegal function call in module KVELDIR  at address "),
              std::string::npos)
        << given.display << ": " << terminal.written;
    EXPECT_EQ(terminal.written.find("Hit any key"), std::string::npos) << given.display;
  }
}

// The fault: with no X display SDL fell back to its offscreen driver; no window appeared, and
// neither f nor Ctrl+C could end the program.
TEST(KestuvanInATerminal, TheWindowWithNoDisplayFailsAtOnceWithOneLine) {
  const std::vector<std::vector<std::string>> starts = {
      {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "SDL_VIDEODRIVER"},
      {"/usr/bin/env", "-u", "WAYLAND_DISPLAY", "-u", "SDL_VIDEODRIVER", "DISPLAY=:99"},
      {"/usr/bin/env", "-u", "KESTUVAN_TEST_ALLOW_OFFSCREEN", "SDL_VIDEODRIVER=offscreen"},
  };
  for (std::vector<std::string> argv : starts) {
    const std::string name = argv.back();
    argv.insert(argv.end(), {KESTUVAN_BINARY, "--display", "window"});
    PseudoTerminal terminal(ROWS, COLUMNS);
    RunningProgram program(terminal, argv, program_environment("simulated"));
    const Ending ending = program.wait_for_end();
    EXPECT_TRUE(ending.ended) << name << ": still running with no window";
    EXPECT_EQ(ending.code, 255) << name;
    const std::string& said = terminal.written;
    const std::size_t line = said.find("kestuvan: no window can be opened: ");
    EXPECT_NE(line, std::string::npos) << name << ": " << said;
    EXPECT_EQ(said.find("kestuvan: ", line + 1), std::string::npos) << name << ": " << said;
    EXPECT_EQ(said.find("error:"), std::string::npos) << "no library's own line: " << said;
    EXPECT_NE(said.find("Illegal function call in module KVELDIR  at address "), std::string::npos)
        << name << ": " << said;
  }
}

// The fault: the title's "µs" was UTF-8 under the C locale, where the screen falls back to ASCII.
TEST(KestuvanInATerminal, TheTitleIsInTheLocalesCharacterSet) {
  PseudoTerminal terminal(ROWS, COLUMNS);
  RunningProgram program(terminal, {KESTUVAN_BINARY},
                         program_environment("simulated", {{"LC_ALL", "C"}}));
  ASSERT_TRUE(program.wait_until([&] { return prompt_shown(terminal); }));
  terminal.type("12\r");
  ASSERT_TRUE(program.wait_until(
      [&] { return terminal.written.find(", longest gap ") != std::string::npos; }));
  const std::string& written = terminal.written;
  for (std::size_t at = 0; (at = written.find("\x1b]0;", at)) != std::string::npos; ++at) {
    const std::string title = written.substr(at + 4, written.find('\x07', at) - at - 4);
    for (const char c : title) {
      EXPECT_LT(static_cast<unsigned char>(c), 0x80) << "not ASCII: " << title;
    }
  }
  terminal.type("f");
  EXPECT_EQ(program.wait_for_end().code, 0);
}

TEST(KestuvanInATerminal, AnOutsideValueIsEchoedOnceCutAndEscaped) {
  struct Case {
    const char* display;
    const char* variable;
    std::string value;
    int code;
    long shown;  // how many Z stand in one echo, cut at 80
  };
  const std::string attack = "\x1b]0;X\a\x1b[31mZZZZZZZZ";
  for (const Case& given : {Case{"", "KESTUVAN_DISPLAY", attack, 1, 8},
                            Case{"", "KESTUVAN_DISPLAY", std::string(100'000, 'Z'), 1, 80},
                            Case{"window", "SDL_VIDEODRIVER", attack, 255, 8}}) {
    PseudoTerminal terminal(ROWS, COLUMNS);
    std::vector<std::pair<std::string, std::string>> set = {{given.variable, given.value}};
    if (*given.display != 0) set.emplace_back("KESTUVAN_DISPLAY", given.display);
    RunningProgram program(terminal, {KESTUVAN_BINARY}, program_environment("simulated", set));
    EXPECT_EQ(program.wait_for_end().code, given.code) << given.variable;
    const std::string& said = terminal.written;
    EXPECT_LT(said.size(), 400U) << given.variable;
    EXPECT_EQ(said.find('\x1b'), std::string::npos) << given.variable << ": " << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), 'Z'), given.shown)
        << given.variable << ": not once; " << said;
  }
}

TEST(KestuvanInATerminal, AThreadThatCannotStartIsOneLineAndExitOneWithTheTerminalGivenBack) {
  const std::filesystem::path log = std::filesystem::temp_directory_path() /
                                    ("kestuvan-thread-log-" + std::to_string(::getpid()));
  struct Case {
    std::string option;
    int refused_start;  // the Nth thread start of the process fails
    const char* thread;
    bool screen_shown;  // the display's own threads start once it has taken the terminal
  };
  const Case cases[] = {
      {"", 1, "program thread", false},
      {"", 2, "signal thread", false},
      {"", 3, "standard error thread", false},
      {"", 4, "timer tick thread", false},
      {"--log=" + log.string(), 4, "log writer thread", false},
      {"", 5, "terminal display: presenter thread", true},
      {"", 6, "terminal display: key reader thread", true},
  };
  for (const Case& c : cases) {
    PseudoTerminal terminal(ROWS, COLUMNS);
    const termios before = terminal.modes();
    std::vector<std::string> command = {KESTUVAN_BINARY};
    if (!c.option.empty()) command.push_back(c.option);
    RunningProgram program(
        terminal, command,
        program_environment("simulated",
                            {{"LD_PRELOAD", KESTUVAN_THREAD_REFUSAL},
                             {"KESTUVAN_TEST_REFUSED_THREAD", std::to_string(c.refused_start)}}));
    const Ending ending = program.wait_for_end();
    EXPECT_EQ(ending.code, 1) << c.thread << ": " << terminal.written;
    const std::string line = "kestuvan: " + std::string(c.thread) +
                             ": cannot start: Resource temporarily unavailable; too many threads "
                             "or too little memory\r\n";
    const std::string& said = terminal.written;
    if (c.screen_shown) {
      EXPECT_NE(said.find(line), std::string::npos) << said;
    } else {
      EXPECT_EQ(said, line) << "nothing else, the screen untouched";
    }
    expect_given_back(terminal, before, c.thread);
    std::filesystem::remove(log);
  }
}

// The program as a job of kestuvan-job-shell, which acts as an interactive shell would.
class Job {
 public:
  Job(PseudoTerminal& terminal, const char* start) : requests_(make_pipe()), reports_(make_pipe()) {
    shell_.emplace(terminal, std::vector<std::string>{KESTUVAN_JOB_SHELL, start, KESTUVAN_BINARY},
                   program_environment("simulated"), ControllingTerminal::Slave,
                   std::vector<std::pair<int, int>>{{requests_[0], 3}, {reports_[1], 4}});
    ::close(requests_[0]);
    ::close(reports_[1]);
    ::fcntl(reports_[0], F_SETFL, O_NONBLOCK);
    const std::string first = report();
    if (first.rfind("job ", 0) == 0) pid_ = std::stoi(first.substr(4));
  }
  ~Job() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    ::close(requests_[1]);
    ::close(reports_[0]);
  }

  pid_t pid() const { return pid_; }
  void request(char command) const { ASSERT_EQ(::write(requests_[1], &command, 1), 1); }
  // The shell's next report line, the terminal's view fed meanwhile; empty when none comes.
  std::string report() {
    std::string line;
    shell_->wait_until([&] {
      char bytes[256];
      for (ssize_t got; (got = ::read(reports_[0], bytes, sizeof bytes)) > 0;) {
        buffer_.append(bytes, static_cast<std::size_t>(got));
      }
      const auto end = buffer_.find('\n');
      if (end == std::string::npos) return false;
      line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return true;
    });
    return line;
  }
  // Feeds the terminal's view until `done` holds.
  bool wait_until(const std::function<bool()>& done) { return shell_->wait_until(done); }
  // The shell's end, which follows its job's: all either wrote has come.
  Ending wait_for_end() { return shell_->wait_for_end(); }

 private:
  static std::array<int, 2> make_pipe() {
    std::array<int, 2> ends{-1, -1};
    EXPECT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
    return ends;
  }

  std::array<int, 2> requests_;
  std::array<int, 2> reports_;
  std::optional<RunningProgram> shell_;
  pid_t pid_ = -1;
  std::string buffer_;
};

// What a take-over writes first: the title pushed as the terminal is entered, or the screen
// taken again after a bare SIGSTOP. Anything before it was written from the background.
bool begins_with_take_over(std::string_view written) {
  return written.starts_with("\x1b[22;0t") || written.starts_with("\x1b[?1049h");
}

TEST(KestuvanJobControl, StartedInTheBackgroundItTouchesNothingUntilBroughtToTheForeground) {
  PseudoTerminal terminal(ROWS, COLUMNS);
  const termios before = terminal.modes();
  Job job(terminal, "bg");
  ASSERT_GT(job.pid(), 0);
  EXPECT_TRUE(same_modes(terminal.modes(), before));

  job.request('f');
  EXPECT_EQ(job.report(), "fg");
  ASSERT_TRUE(job.wait_until([&] { return prompt_shown(terminal); }));
  EXPECT_TRUE(begins_with_take_over(terminal.written)) << "written from the background";
  EXPECT_TRUE(terminal.view.alternate_screen);
  terminal.type("12\r");
  ASSERT_TRUE(job.wait_until([&] { return measuring(terminal); })) << "keys are not read";
  terminal.type("f");
  EXPECT_EQ(job.report(), "exit 0");
  job.wait_for_end();
  expect_given_back(terminal, before, "after f");
}

TEST(KestuvanJobControl, StoppedItGivesTheTerminalBackAndTakesItAgainOnlyInTheForeground) {
  for (const int stop : {SIGTSTP, SIGSTOP}) {
    const std::string name = strsignal(stop);
    PseudoTerminal terminal(ROWS, COLUMNS);
    const termios before = terminal.modes();
    Job job(terminal, "fg");
    ASSERT_TRUE(job.wait_until([&] { return prompt_shown(terminal); })) << name;

    ::kill(job.pid(), stop);
    EXPECT_EQ(job.report(), "stopped " + std::to_string(SIGSTOP)) << name;
    terminal.drain();  // all it wrote before it stopped
    EXPECT_TRUE(same_modes(terminal.modes(), before)) << name;
    if (stop == SIGTSTP) expect_given_back(terminal, before, name);
    const std::size_t written = terminal.written.size();

    job.request('b');
    EXPECT_EQ(job.report(), "bg") << name;
    EXPECT_TRUE(same_modes(terminal.modes(), before)) << name;

    terminal.view.feed("\x1b[2J");  // what the terminal shows meanwhile is not the program's
    job.request('f');
    EXPECT_EQ(job.report(), "fg") << name;
    ASSERT_TRUE(job.wait_until([&] { return prompt_shown(terminal); })) << "no redraw; " << name;
    EXPECT_TRUE(begins_with_take_over(std::string_view(terminal.written).substr(written)))
        << "written from the background; " << name;
    EXPECT_EQ(terminal.row(3, 10, 9), "PROGRAMMA") << name;
    EXPECT_TRUE(terminal.view.alternate_screen) << name;
    terminal.type("12\r");
    ASSERT_TRUE(job.wait_until([&] { return measuring(terminal); })) << name;
    terminal.type("f");
    EXPECT_EQ(job.report(), "exit 0") << name;
    job.wait_for_end();
    expect_given_back(terminal, before, name);
  }
}

// A locale of the given character set, made for the test; empty when it cannot be made.
std::string make_locale(const std::string& directory, const char* charmap) {
  const std::string name = std::string("it_IT.") + charmap;
  const std::string command = "localedef -i it_IT -f " + std::string(charmap) + " " + directory +
                              "/" + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 ? name : std::string();
}

TEST(KestuvanInATerminal, WritesTheLocalesCharacterSet) {
  const std::string directory =
      (std::filesystem::temp_directory_path() / ("kestuvan-locales-" + std::to_string(getpid())))
          .string();
  std::filesystem::create_directories(directory);
  struct Case {
    std::string locale;
    TerminalCharset charset;
    std::u32string speed;   // row 11 from column 10
    std::u32string number;  // row 13 from column 10
  };
  const std::string latin1 = make_locale(directory, "ISO-8859-1");
  const std::string latin9 = make_locale(directory, "ISO-8859-15");
  if (latin1.empty() || latin9.empty()) {
    std::filesystem::remove_all(directory);
    GTEST_SKIP() << "localedef cannot make it_IT locales (the Debian package locales is missing)";
  }
  for (const Case& given : {Case{"C.UTF-8", TerminalCharset::Utf8, U"Velocit\u00E0", U"N\u00B0"},
                            Case{latin1, TerminalCharset::Latin1, U"Velocit\u00E0", U"N\u00B0"},
                            Case{latin9, TerminalCharset::Latin1, U"Velocit\u00E0", U"N\u00B0"},
                            Case{"C", TerminalCharset::Utf8, U"Velocita", U"No"},
                            Case{"POSIX", TerminalCharset::Utf8, U"Velocita", U"No"}}) {
    PseudoTerminal terminal(ROWS, COLUMNS);
    terminal.charset = given.charset;
    RunningProgram program(
        terminal, {KESTUVAN_BINARY},
        program_environment("simulated", {{"LC_ALL", given.locale}, {"LOCPATH", directory}}));
    ASSERT_TRUE(program.wait_until([&] { return prompt_shown(terminal); })) << given.locale;
    EXPECT_EQ(terminal.view.text(11, 10, 8), given.speed) << given.locale;
    EXPECT_EQ(terminal.view.text(13, 10, 2), given.number) << given.locale;
    EXPECT_EQ(terminal.view.text(11, 18, 9), U" attuale ") << given.locale << ": one cell each";
    if (given.charset == TerminalCharset::Latin1 || given.locale == "C") {
      bool utf8_seen = false;
      for (std::size_t i = 0; i + 1 < terminal.written.size(); ++i) {
        utf8_seen |= static_cast<unsigned char>(terminal.written[i]) == 0xC3;
      }
      EXPECT_FALSE(utf8_seen) << given.locale << ": UTF-8 written";
    }
    program.signal(SIGTERM);
    program.wait_for_end();
  }
  std::filesystem::remove_all(directory);
}

// A steady slow rotor is never marked; the process stopped for 0.4 s makes a gap that could
// hold pulses, which the title then shows and the end of the run says on standard error.
TEST(KestuvanInATerminal, TheTitleShowsTheSamplingAndTheEndSaysAPossibleLoss) {
  PseudoTerminal terminal(ROWS, COLUMNS);
  const termios before = terminal.modes();
  RunningProgram program(terminal, {KESTUVAN_BINARY},
                         program_environment("simulated:rpm=30,marks=12,reverse=0"));
  ASSERT_TRUE(program.wait_until([&] { return prompt_shown(terminal); }));
  terminal.type("12\r");
  ASSERT_TRUE(program.wait_until([&] {
    return terminal.view.title.find(" samples/s, longest gap ") != std::string::npos;
  })) << terminal.view.title;
  EXPECT_EQ(terminal.view.title.find("KESTUVAN - SIMULATED rotor"), 0U) << terminal.view.title;
  EXPECT_EQ(terminal.view.title.find("possibly lost"), std::string::npos) << terminal.view.title;
  // The precise speed of the steady rotor, to the digits its bound supports: "30.0000 ± ...".
  ASSERT_TRUE(program.wait_until([&] {
    const std::size_t at = terminal.view.title.find(" - 30.0");
    const std::size_t sign = terminal.view.title.find(" \u00b1 ", at);
    return at != std::string::npos && sign != std::string::npos &&
           terminal.view.title.find(" turns/min, ", sign) != std::string::npos;
  })) << "the precise speed of the steady rotor: "
      << terminal.view.title;
  program.signal(SIGSTOP);
  ASSERT_TRUE(program.wait_for_stop());
  std::this_thread::sleep_for(400ms);  // the gap itself, not a wait for the program
  program.signal(SIGCONT);
  ASSERT_TRUE(program.wait_until([&] {
    return terminal.view.title.find(" changes possibly lost in ") != std::string::npos;
  })) << terminal.view.title;
  terminal.type("f");
  const Ending ending = program.wait_for_end();
  EXPECT_EQ(ending.code, 0);
  expect_given_back(terminal, before, "after f");
  // The line is written where the terminal's cursor stands, and wraps at 80 columns.
  std::string screen;
  for (int row = 1; row <= ROWS; ++row) screen += terminal.row(row, 1, COLUMNS);
  // The late refresh and the short interval after it may both be irregular.
  const bool one = screen.find(
                       "kestuvan: POSSIBLE LOST PULSES in 1 interval of the measurement; "
                       "the longest gap between") != std::string::npos;
  const bool two = screen.find(
                       "kestuvan: POSSIBLE LOST PULSES in 2 intervals of the "
                       "measurement; the longest gap between") != std::string::npos;
  EXPECT_TRUE(one || two) << "one line on standard error after the terminal is given back";
  EXPECT_NE(screen.find(" changes possibly lost; "), std::string::npos) << screen;
}

}  // namespace
}  // namespace kestuvan
