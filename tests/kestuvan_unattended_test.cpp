// The real program as a service runs it: --display none with the divisions typed ahead and a
// log, on the simulated rotor; ended by SIGTERM, or by "f" from a pipe with a disk that is full.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kestuvan {
namespace {

using namespace std::chrono_literals;

constexpr auto PATIENCE = 20s;  // a deadline for a broken program, never a measured time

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

// The exit status as a shell shows it (128 + N for signal N), or -1 when it does not end.
int wait_for(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

std::string temporary_path(const char* name) {
  return (std::filesystem::temp_directory_path() /
          (std::string(name) + "-" + std::to_string(::getpid()) + ".csv"))
      .string();
}

TEST(KestuvanUnattended, SigtermEndsTheRunWithEveryRefreshLoggedAndNothingOnTheTerminal) {
  const std::string log = temporary_path("kestuvan-unattended");
  std::filesystem::remove(log);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::unsetenv("KESTUVAN_DISPLAY");
    ::execl(KESTUVAN_BINARY, "kestuvan", "--display", "none", "--divisions", "4", "--log",
            log.c_str(), "--sensor", "simulated:rpm=30,marks=2,reverse=2",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Six refreshes of the event are six seconds of the simulated rotor. One pulse-line change a
  // second: only a gap of 0.25 s between reads would mark an interval and be said at the end.
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  std::size_t periodic_seen = 0;
  while (periodic_seen < 6 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    periodic_seen = 0;
    for (const std::string& row : log_rows(log))
      periodic_seen += row.find(",periodic,") != std::string::npos;
  }
  ASSERT_GE(periodic_seen, 6U) << "the log did not grow";
  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_for(pid), 128 + SIGTERM) << "the end by the signal itself";

  std::string written;
  for (;;) {
    pollfd in{master, POLLIN, 0};
    if (::poll(&in, 1, 100) <= 0) break;
    char buffer[512];
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    written.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(master);
  EXPECT_EQ(written,
            "kestuvan: measuring: sensor SIMULATED rotor 30 turns/min, 2 marks, reversing every "
            "2 s, 4 divisions, log " +
                log + ", exports none\r\n")
      << "nothing but the start-up line was written to the terminal";

  const std::vector<std::string> rows = log_rows(log);
  ASSERT_GE(rows.size(), 8U);
  EXPECT_EQ(rows[0].substr(0, 13), "time,seconds,");
  EXPECT_EQ(cells(rows[1])[2], "start");
  EXPECT_EQ(cells(rows[1])[3], "4");
  double previous_periodic = 0.0;
  bool reversed = false;
  for (std::size_t i = 2; i < rows.size(); ++i) {
    const std::vector<std::string> row = cells(rows[i]);
    ASSERT_EQ(row.size(), cells(rows[0]).size()) << rows[i];
    const double seconds = std::stod(row[1]);
    reversed = reversed || row[4] == "counterclockwise";
    if (row[2] != "periodic") continue;
    // The event refreshes every 18 ticks (0.99 s): a row missing leaves a gap of 1.98 s; a
    // loaded machine may delay a refresh, never by most of a second.
    EXPECT_LT(seconds - previous_periodic, 1.8) << "a refresh missing before " << rows[i];
    previous_periodic = seconds;
  }
  EXPECT_TRUE(reversed);
  std::filesystem::remove(log);
}

TEST(KestuvanUnattended, AFullDiskIsCountedAndSaidAtTheEndWhileTheMeasurementGoesOn) {
  const std::string log = temporary_path("kestuvan-full");
  std::filesystem::remove(log);
  int input[2];
  int errors[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(errors, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(input[0], STDIN_FILENO);
    ::dup2(errors[1], STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    // A file that may not hold even the header: every row fails as on a full disk (EFBIG,
    // SIGXFSZ being ignored), the first one after a short write; the log itself keeps only
    // regular files, so /dev/full is refused. Not 0: a sanitizer's runtime writes a file too.
    const rlimit little{100, 100};
    ::setrlimit(RLIMIT_FSIZE, &little);
    ::execl(KESTUVAN_BINARY, "kestuvan", "--display", "none", "--divisions", "4", "--log",
            log.c_str(), "--sensor", "simulated", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(errors[1]);
  // Typed now, "f" still waits behind the divisions typed ahead, for the first refresh.
  ASSERT_EQ(::write(input[1], "f", 1), 1);
  EXPECT_EQ(wait_for(pid), 0) << "f ends the run as always";
  std::string said;
  char buffer[512];
  for (ssize_t got; (got = ::read(errors[0], buffer, sizeof buffer)) > 0;) {
    said.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(input[1]);
  ::close(errors[0]);
  EXPECT_NE(said.find("kestuvan: log \"" + log + "\": "), std::string::npos) << said;
  EXPECT_NE(said.find(" rows not written (File too large)\n"), std::string::npos) << said;
  EXPECT_EQ(std::filesystem::file_size(log), 0U) << "the short row was cut back";
  std::filesystem::remove(log);
}

TEST(KestuvanUnattended, ARefusedDivisionsEntryWaitsForTheNextFromThePipe) {
  const std::string log = temporary_path("kestuvan-refused");
  std::filesystem::remove(log);
  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(input[0], STDIN_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execl(KESTUVAN_BINARY, "kestuvan", "--display", "none", "--divisions", "0", "--log",
            log.c_str(), "--sensor", "simulated", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(input[0]);
  // Behind the refused 0 typed ahead: the operator's 4 and a line feed, which is Enter.
  ASSERT_EQ(::write(input[1], "4\n", 2), 2);
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  std::vector<std::string> rows;
  while (rows.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    rows = log_rows(log);
  }
  ASSERT_GE(rows.size(), 3U) << "no refresh after the second entry";
  ASSERT_EQ(::write(input[1], "f", 1), 1);
  EXPECT_EQ(wait_for(pid), 0);
  ::close(input[1]);
  rows = log_rows(log);
  EXPECT_EQ(cells(rows[1])[2], "start");
  EXPECT_EQ(cells(rows[1])[3], "4") << "the refused 0 started nothing";
  for (std::size_t i = 2; i < rows.size(); ++i) EXPECT_NE(cells(rows[i])[2], "start");
  std::filesystem::remove(log);
}

}  // namespace
}  // namespace kestuvan
