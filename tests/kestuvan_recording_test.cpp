// The real program on a recorded waveform and on the library's demo analyzer, as a user meets
// it: unattended with a log, and in a terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/timing/real_tick_source.h"
#include "recorded_rotor.h"
#include "tests/launcher.h"
#include "tests/test_files.h"

namespace kestuvan {
namespace {

using namespace std::chrono_literals;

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

// Runs the program to its end, its standard output and error in `output`, for at most
// `limit`: its exit status as a shell shows it, -1 when it did not end in that time.
int run_within(std::vector<std::string> arguments, const std::string& output,
               std::chrono::steady_clock::duration limit) {
  Launch launch;
  launch.command = {KESTUVAN_BINARY};
  launch.command.insert(launch.command.end(), arguments.begin(), arguments.end());
  launch.output = Stream::file(output);
  launch.errors = Stream::output();
  RunningProgram program(std::move(launch));
  return program.wait_for_end(limit).status();
}

using testing::file_text;

// 30 s of a rotor at 600 turns/min, reversing at 15 s, measured unattended faster than it
// lasted: exact turns each way in every row, the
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
    // Measured on the recording's own time: it ends before the 30 s it lasted have passed.
    const int status = run_within(
        {"--sensor", "recording:" + path, "--display", "none", "--divisions", "12", "--log", log},
        output, 30s);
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
  ASSERT_TRUE(program.wait_until([&] { return prompt_shown(terminal); }));
  terminal.type("12\r");
  ASSERT_TRUE(program.wait_until([&] {
    return terminal.view.title.find(" - 600.000") != std::string::npos &&
           terminal.view.title.find(" turns/min, 1.00 M samples/s, longest gap 1 \u00b5s") !=
               std::string::npos;
  })) << terminal.view.title;
  EXPECT_EQ(terminal.view.title.find("KESTUVAN - recording " + path + " D1/D0 at 1 MHz"), 0U)
      << terminal.view.title;
  EXPECT_EQ(terminal.view.title.find("recording ended"), std::string::npos) << terminal.view.title;
  ASSERT_TRUE(program.wait_until([&] {
    return terminal.view.title.ends_with(" - recording ended");
  })) << terminal.view.title;
  // Still, with the program still there: a refresh after the end shows no speed.
  ASSERT_TRUE(program.wait_until([&] { return terminal.row(11, 60, 3) == " 0 "; }))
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
    ASSERT_TRUE(program.wait_until([&] { return prompt_shown(terminal); }));
    terminal.type("12\r");
    ASSERT_TRUE(program.wait_until([&] {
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
  Launch unattended;
  unattended.command = {KESTUVAN_BINARY,
                        "--sensor",
                        "sigrok:demo:D1,D0,rate=10k",
                        "--display",
                        "none",
                        "--divisions",
                        "12",
                        "--log",
                        log};
  RunningProgram program(std::move(unattended));
  ASSERT_TRUE(program.wait_for_rows(log, 4, ",periodic,"));
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_for_end().signal, SIGTERM);
  const std::vector<std::vector<std::string>> rows = log_rows(log);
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
