// The real program as a service runs it: --display none with the divisions typed ahead and a
// log, on the simulated rotor; ended by SIGTERM, or by "f" from a pipe with a disk that is full.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/launcher.h"

namespace kestuvan {
namespace {

std::vector<std::string> log_rows(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  const std::string all = text.str();
  std::vector<std::string> rows;
  std::size_t from = 0;
  for (std::size_t end; (end = all.find("\r\n", from)) != std::string::npos; from = end + 2) {
    rows.push_back(all.substr(from, end - from));
  }
  EXPECT_EQ(from, all.size()) << "the file ends with a whole row";
  return rows;
}

std::vector<std::string> cells(const std::string& row) {
  std::vector<std::string> found;
  std::stringstream stream(row);
  for (std::string cell; std::getline(stream, cell, ',');) found.push_back(cell);
  if (!row.empty() && row.back() == ',') found.emplace_back();
  return found;
}

std::string temporary_path(const char* name) {
  return (std::filesystem::temp_directory_path() /
          (std::string(name) + "-" + std::to_string(::getpid()) + ".csv"))
      .string();
}

TEST(KestuvanUnattended, SigtermEndsTheRunWithEveryRefreshLoggedAndNothingOnTheTerminal) {
  const std::string log = temporary_path("kestuvan-unattended");
  std::filesystem::remove(log);
  // A terminal on every standard descriptor, the program's controlling terminal.
  PseudoTerminal terminal(24, 80);
  RunningProgram program(
      on_terminal(terminal,
                  {KESTUVAN_BINARY, "--display", "none", "--divisions", "4", "--log", log,
                   "--sensor", "simulated:rpm=30,marks=2,reverse=2"},
                  {}));
  // Six refreshes of the event are six seconds of the simulated rotor. One pulse-line change a
  // second: only a gap of 0.25 s between reads would mark an interval and be said at the end.
  ASSERT_TRUE(program.wait_for_rows(log, 6, ",periodic,")) << "the log did not grow";
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_for_end().status(), 128 + SIGTERM) << "the end by the signal itself";
  EXPECT_EQ(terminal.written,
            "kestuvan: measuring: sensor SIMULATED rotor 30 turns/min, 2 marks, reversing every "
            "2 s, 4 divisions, log " +
                log + ", exports none\r\n")
      << "nothing but the start-up line was written to the terminal";

  const std::vector<std::string> rows = log_rows(log);
  ASSERT_GE(rows.size(), 8U);
  EXPECT_EQ(rows[0].substr(0, 13), "time,seconds,");
  EXPECT_EQ(cells(rows[1])[2], "start");
  EXPECT_EQ(cells(rows[1])[3], "4");
  const std::vector<std::string> names = cells(rows[0]);
  const auto interval = static_cast<std::size_t>(
      std::find(names.begin(), names.end(), "interval_seconds") - names.begin());
  ASSERT_LT(interval, names.size());
  double previous = 0.0;
  bool reversed = false;
  for (std::size_t i = 2; i < rows.size(); ++i) {
    const std::vector<std::string> row = cells(rows[i]);
    ASSERT_EQ(row.size(), names.size()) << rows[i];
    const double seconds = std::stod(row[1]);
    reversed = reversed || row[4] == "counterclockwise";
    // Each row's interval begins at the row before it: a row missing leaves its interval
    // between the two, 0.99 s for a periodic one, where a late refresh lengthens both alike.
    EXPECT_LT(seconds - previous - std::stod(row[interval]), 0.5)
        << "a refresh missing before " << rows[i];
    previous = seconds;
  }
  EXPECT_TRUE(reversed);
  std::filesystem::remove(log);
}

TEST(KestuvanUnattended, AFullDiskIsCountedAndSaidAtTheEndWhileTheMeasurementGoesOn) {
  const std::string log = temporary_path("kestuvan-full");
  std::filesystem::remove(log);
  Launch launch;
  launch.command = {KESTUVAN_BINARY, "--display", "none",     "--divisions", "4",
                    "--log",         log,         "--sensor", "simulated"};
  launch.input = Stream::pipe();
  launch.errors = Stream::pipe();
  // A file that may not hold even the header: every row fails as on a full disk (EFBIG,
  // SIGXFSZ being ignored), the first one after a short write; the log itself keeps only
  // regular files, so /dev/full is refused. Not 0: a sanitizer's runtime writes a file too.
  launch.limits = {{RLIMIT_FSIZE, 100}};
  RunningProgram program(std::move(launch));
  // Typed now, "f" still waits behind the divisions typed ahead, for the first refresh.
  program.type("f");
  EXPECT_EQ(program.wait_for_end().status(), 0) << "f ends the run as always";
  const std::string said = program.errors();
  EXPECT_NE(said.find("kestuvan: log \"" + log + "\": "), std::string::npos) << said;
  EXPECT_NE(said.find(" rows not written (File too large)\n"), std::string::npos) << said;
  EXPECT_EQ(std::filesystem::file_size(log), 0U) << "the short row was cut back";
  std::filesystem::remove(log);
}

TEST(KestuvanUnattended, ARefusedDivisionsEntryWaitsForTheNextFromThePipe) {
  const std::string log = temporary_path("kestuvan-refused");
  std::filesystem::remove(log);
  Launch launch;
  launch.command = {KESTUVAN_BINARY, "--display", "none",     "--divisions", "0",
                    "--log",         log,         "--sensor", "simulated"};
  launch.input = Stream::pipe();
  RunningProgram program(std::move(launch));
  // Behind the refused 0 typed ahead: the operator's 4 and a line feed, which is Enter.
  program.type("4\n");
  ASSERT_TRUE(program.wait_for_rows(log, 3)) << "no refresh after the second entry";
  program.type("f");
  EXPECT_EQ(program.wait_for_end().status(), 0);
  const std::vector<std::string> rows = log_rows(log);
  EXPECT_EQ(cells(rows[1])[2], "start");
  EXPECT_EQ(cells(rows[1])[3], "4") << "the refused 0 started nothing";
  for (std::size_t i = 2; i < rows.size(); ++i) EXPECT_NE(cells(rows[i])[2], "start");
  std::filesystem::remove(log);
}

}  // namespace
}  // namespace kestuvan
