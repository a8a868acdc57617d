// The real program on a recorded waveform and on the library's demo analyzer, as a user meets
// it: unattended with a log, and in a terminal.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/timing/real_tick_source.h"
#include "recorded_rotor.h"
#include "tests/pseudo_terminal.h"

namespace kestuvan {
namespace {

using namespace std::chrono_literals;

constexpr auto PATIENCE = 20s;  // a deadline for a broken program, never a measured time

std::string temporary(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          ("kestuvan-" + std::to_string(::getpid()) + "-" + name))
      .string();
}

std::vector<std::vector<std::string>> log_rows(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  const std::string all = text.str();
  std::vector<std::vector<std::string>> rows;
  std::size_t from = 0;
  for (std::size_t end; (end = all.find("\r\n", from)) != std::string::npos; from = end + 2) {
    std::vector<std::string> cells;
    std::stringstream row(all.substr(from, end - from));
    for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
    rows.push_back(cells);
  }
  EXPECT_EQ(from, all.size()) << "the log ends with a whole row";
  return rows;
}

std::size_t column(const std::vector<std::string>& header, const std::string& name) {
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (header[i] == name) return i;
  }
  ADD_FAILURE() << "no column " << name;
  return 0;
}

// Runs the program to its end, or kills it at the deadline: its exit status, -1 then.
int run_to_end(const std::vector<std::string>& arguments, const std::string& output) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::creat(output.c_str(), 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    std::vector<std::string> copy = arguments;
    std::vector<char*> argv;
    argv.reserve(copy.size() + 1);
    for (std::string& argument : copy) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::unsetenv("KESTUVAN_SENSOR");
    ::unsetenv("KESTUVAN_DISPLAY");
    ::execv(KESTUVAN_BINARY, argv.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

std::string file_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// 30 s of a rotor at 600 turns/min, reversing at 15 s, measured unattended much faster than it
// lasted (the deadline is shorter than the recording): exact turns each way in every row, the
// precise speed within 0.001 % on the recording's time base, and the run's end at its end.
TEST(KestuvanRecording, ARecordingIsMeasuredUnattendedOnItsOwnTimeToItsEnd) {
  const RecordedRotor rotor;
  for (const char* name : {"rotor.vcd", "rotor.sr"}) {
    const std::string path = temporary(name);
    const std::string log = temporary(std::string(name) + ".csv");
    const std::string output = temporary(std::string(name) + ".out");
    std::filesystem::remove(log);
    if (std::string(name).ends_with(".vcd")) {
      rotor.write_vcd(path);
    } else {
      rotor.write_session_file(path);
    }
    const int status = run_to_end({"kestuvan", "--sensor", "recording:" + path, "--display", "none",
                                   "--divisions", "12", "--log", log},
                                  output);
    EXPECT_EQ(status, 0) << name << ": " << file_text(output);
    EXPECT_EQ(file_text(output).find("POSSIBLE LOST"), std::string::npos) << file_text(output);

    const auto rows = log_rows(log);
    ASSERT_GT(rows.size(), 2U) << name;
    const auto& header = rows[0];
    const std::size_t seconds = column(header, "seconds");
    const std::size_t kind = column(header, "kind");
    const std::size_t turns_cw = column(header, "turns_clockwise");
    const std::size_t turns_ccw = column(header, "turns_counterclockwise");
    const std::size_t precise = column(header, "precise_speed");
    const std::size_t rate = column(header, "samples_per_second");
    const std::size_t loss = column(header, "possible_loss");
    std::uint64_t periodic = 0;
    double worst = 0.0;
    bool changed_direction = false;
    for (std::size_t i = 1; i < rows.size(); ++i) {
      const auto& row = rows[i];
      if (row[kind] == "change" && std::stod(row[seconds]) > 1.0) changed_direction = true;
      if (row[kind] != "periodic") continue;
      ++periodic;
      // Every 18 ticks of the recording's time.
      const std::int64_t deadline = tick_deadline(0, 18 * periodic);
      EXPECT_NEAR(std::stod(row[seconds]), static_cast<double>(deadline) * 1e-9, 1e-6) << i;
      const RecordedRotor::Counted counted = rotor.counted_before(deadline);
      EXPECT_EQ(std::stoull(row[turns_cw]), counted.clockwise / 12) << name << " row " << i;
      EXPECT_EQ(std::stoull(row[turns_ccw]), counted.counterclockwise / 12) << name << " row " << i;
      worst = std::max(worst, std::abs(std::stod(row[precise]) - 600.0) / 600.0);
      // Whole samples over an interval that is not a whole number of them.
      EXPECT_NEAR(std::stod(row[rate]), 1e6, 2.0) << name << " row " << i;
      EXPECT_EQ(row[loss], "0") << name << " row " << i;
    }
    EXPECT_TRUE(changed_direction) << name;
    EXPECT_LT(worst, 1e-5) << name << ": the precise speed's largest error";
    // The last row is the last refresh within the recording; the next one, after its end,
    // closed the run as "f" would.
    EXPECT_EQ(periodic, ticks_due(0, 30'000'000'000) / 18) << name;
    const RecordedRotor::Counted total = rotor.counted_before(INT64_MAX);
    EXPECT_GE(total.clockwise / 12, 150U - 1) << name;
    EXPECT_GE(total.counterclockwise / 12, 149U) << name;
    for (const std::string& file : {path, log, output}) std::filesystem::remove(file);
  }
}

std::vector<std::pair<std::string, std::string>> terminal_environment(const std::string& sensor) {
  return {{"KESTUVAN_SENSOR", sensor},
          {"KESTUVAN_DISPLAY", "terminal"},
          {"TERM", "xterm-256color"},
          {"LC_ALL", "C.UTF-8"}};
}

bool prompt_shown(const PseudoTerminal& terminal) {
  return terminal.row(7, 1, 43) == "Inserire il numero di divisioni del rotore ";
}

// Watched, a recording plays at its own pace; at its end the rotor stands still on the screen
// and the title says so, until the operator closes the program.
TEST(KestuvanRecording, WatchedItPlaysAtItsOwnPaceAndStaysAtItsEnd) {
  RecordedRotor rotor;
  rotor.seconds = 1.5;
  const std::string path = temporary("watched.vcd");
  rotor.write_vcd(path);
  PseudoTerminal terminal(30, 80);
  RunningProgram program(terminal, {KESTUVAN_BINARY}, terminal_environment("recording:" + path));
  ASSERT_TRUE(terminal.show_until([&] { return prompt_shown(terminal); }));
  terminal.type("12\r");
  ASSERT_TRUE(terminal.show_until([&] {
    return terminal.view.title.find(" - 600.000") != std::string::npos &&
           terminal.view.title.find(" turns/min, 1.00 M samples/s, longest gap 1 \u00b5s") !=
               std::string::npos;
  })) << terminal.view.title;
  EXPECT_EQ(terminal.view.title.find("KESTUVAN - recording " + path + " D1/D0 at 1 MHz"), 0U)
      << terminal.view.title;
  EXPECT_EQ(terminal.view.title.find("recording ended"), std::string::npos) << terminal.view.title;
  ASSERT_TRUE(terminal.show_until([&] {
    return terminal.view.title.ends_with(" - recording ended");
  })) << terminal.view.title;
  // Still, with the program still there: a refresh after the end shows no speed.
  ASSERT_TRUE(terminal.show_until([&] { return terminal.row(11, 60, 3) == " 0 "; }))
      << terminal.row(11, 60, 13);
  terminal.type("f");
  const Ending ending = program.wait_for_end();
  EXPECT_TRUE(ending.ended);
  EXPECT_EQ(ending.code, 0);
  std::filesystem::remove(path);
}

// The library's demo analyzer, live: in a terminal, and unattended with a log.
TEST(KestuvanRecording, TheDemoAnalyzerRunsInATerminalAndUnattended) {
  {
    PseudoTerminal terminal(30, 80);
    RunningProgram program(terminal, {KESTUVAN_BINARY},
                           terminal_environment("sigrok:demo:D1,D0,rate=10k"));
    ASSERT_TRUE(terminal.show_until([&] { return prompt_shown(terminal); }));
    terminal.type("12\r");
    ASSERT_TRUE(terminal.show_until([&] {
      return terminal.view.title.find(" k samples/s, longest gap 100 \u00b5s") != std::string::npos;
    })) << terminal.view.title;
    EXPECT_EQ(terminal.view.title.find("KESTUVAN - sigrok demo \"Demo device\" D1/D0 at 10 kHz"),
              0U)
        << terminal.view.title;
    terminal.type("f");
    const Ending ending = program.wait_for_end();
    EXPECT_EQ(ending.code, 0);
  }
  const std::string log = temporary("demo.csv");
  std::filesystem::remove(log);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    ::execl(KESTUVAN_BINARY, "kestuvan", "--sensor", "sigrok:demo:D1,D0,rate=10k", "--display",
            "none", "--divisions", "12", "--log", log.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::vector<std::vector<std::string>> rows;
  std::size_t periodic = 0;
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  while (periodic < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    rows = log_rows(log);
    periodic = 0;
    for (const auto& row : rows) periodic += row.size() > 2 && row[2] == "periodic" ? 1 : 0;
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_GE(periodic, 4U);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  // The demo's pattern reverses every few samples: its rows come in thousands a second, each
  // with the analyzer's own sample period as its longest gap.
  const std::size_t gap = column(rows[0], "longest_gap_us");
  for (const auto& row : rows) {
    if (row.size() > gap && row[2] == "periodic") {
      EXPECT_EQ(row[gap], "100.0");
    }
  }
  std::filesystem::remove(log);
}

}  // namespace
}  // namespace kestuvan
