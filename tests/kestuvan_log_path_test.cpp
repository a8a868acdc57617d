// The real program's log where the path is hostile or the file moves: a FIFO, a link, a device,
// a directory others may write to as root; standard output closed; the log moved away,
// deleted or rotated with SIGHUP mid-run; a file size limit. Run with --display none on the
// simulated rotor, standard error read back through a pipe.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/log/log_row.h"
#include "tests/launcher.h"
#include "tests/test_files.h"

namespace kestuvan {
namespace {

const std::size_t CELLS = log_columns().size();

using testing::file_text;
using testing::TemporaryDirectory;
using testing::whole_rows_of;

std::vector<std::string> cells_of(const std::string& row) {
  std::vector<std::string> cells;
  std::size_t from = 0;
  for (std::size_t end; (end = row.find(',', from)) != std::string::npos; from = end + 1) {
    cells.push_back(row.substr(from, end - from));
  }
  cells.push_back(row.substr(from));
  return cells;
}

std::size_t cell_count(const std::string& row) {
  return static_cast<std::size_t>(std::count(row.begin(), row.end(), ',')) + 1;
}

enum class Output : std::uint8_t { DevNull, Closed };

// The program with --display none, its standard error on a pipe; standard input a pipe the
// test types on when `input`, else /dev/null.
Launch log_launch(std::vector<std::string> arguments, Output output = Output::DevNull,
                  rlim_t file_size_limit = RLIM_INFINITY, bool input = false) {
  Launch launch;
  launch.command = {KESTUVAN_BINARY};
  launch.command.insert(launch.command.end(), arguments.begin(), arguments.end());
  launch.input = input ? Stream::pipe() : Stream::null();
  launch.output = output == Output::Closed ? Stream::closed() : Stream::null();
  launch.errors = Stream::pipe();
  if (file_size_limit != RLIM_INFINITY) launch.limits = {{RLIMIT_FSIZE, file_size_limit}};
  return launch;
}

std::vector<std::string> logged_run(const std::string& log) {
  return {"--display", "none", "--divisions", "4", "--sensor", "simulated:rpm=30,marks=2",
          "--log",     log};
}

TEST(KestuvanLogPath, PathsThatAreNoRegularFileAreRefusedAtOnceWithOneLine) {
  TemporaryDirectory directory;
  const std::string fifo = directory.file("fifo.csv");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string target = directory.file("target.csv");
  std::ofstream(target) << "";
  const std::string link = directory.file("link.csv");
  std::filesystem::create_symlink(target, link);
  const std::string dangling = directory.file("dangling.csv");
  std::filesystem::create_symlink(directory.file("nowhere.csv"), dangling);
  struct Case {
    std::string path;
    const char* why;
  };
  // The FIFO: the open used to wait for a reader for ever, with every signal but SIGKILL blocked.
  const Case cases[] = {
      {fifo, "is a FIFO (named pipe), not a regular file"},
      {link, "is a symbolic link, which the log never follows"},
      {dangling, "is a symbolic link, which the log never follows"},
      {"/dev/null", "is a character device, not a regular file"},
      {directory.path.string(), "Is a directory"},
      // The kernel's own file systems: /proc/self/comm took the rows as the thread's name.
      {"/proc/self/comm", "is on proc, a file system of the kernel's own"},
      {"/sys/run.csv", "is on sysfs, a file system of the kernel's own"},
  };
  for (const Case& c : cases) {
    RunningProgram program(log_launch(logged_run(c.path)));
    EXPECT_EQ(program.wait_for_end().status(), 1) << c.path;
    const std::string said = program.errors();
    EXPECT_EQ(said.find("kestuvan: log \"" + c.path + "\": "), 0U) << said;
    EXPECT_NE(said.find(c.why), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
  }
  EXPECT_EQ(file_text(target), "") << "nothing reached the file behind the link";
  EXPECT_FALSE(std::filesystem::exists(directory.file("nowhere.csv")))
      << "the dangling link made no file";
}

// What another user put in a sticky directory (as in /tmp) and keeps from this one: the kernel
// refuses the open (Permission denied) before the program could see what it is, so the path is
// looked at first and the line names it, not the user's rights.
TEST(KestuvanLogPath, WhatAnotherUserPlantedIsNamedAsWhatItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: to plant files of another user";
  constexpr uid_t PLANTER = 65534;
  constexpr uid_t RUNNER = 65533;
  TemporaryDirectory directory;
  ASSERT_EQ(::chmod(directory.path.c_str(), 01777), 0);
  const std::string fifo = directory.file("fifo.csv");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string device = directory.file("device.csv");
  ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0);
  const std::string link = directory.file("link.csv");
  std::filesystem::create_symlink("/etc/hostname", link);
  for (const std::string& planted : {fifo, device, link}) {
    ASSERT_EQ(::lchown(planted.c_str(), PLANTER, PLANTER), 0);
  }
  struct Case {
    std::string path;
    const char* why;
  };
  const Case cases[] = {
      {fifo, "is a FIFO (named pipe), not a regular file"},
      {device, "is a character device, not a regular file"},
      {link, "is a symbolic link, which the log never follows"},
  };
  for (const Case& c : cases) {
    Launch launch = log_launch(logged_run(c.path));
    launch.last_step = [] {
      if (::setgroups(0, nullptr) != 0 || ::setgid(RUNNER) != 0 || ::setuid(RUNNER) != 0) {
        ::_exit(126);
      }
    };
    RunningProgram program(std::move(launch));
    EXPECT_EQ(program.wait_for_end().status(), 1) << c.path;
    const std::string said = program.errors();
    EXPECT_EQ(said, "kestuvan: log \"" + c.path + "\": " + c.why + "; " +
                        (c.path == link ? "name the file itself"
                                        : "the log is kept only in a regular file") +
                        "\n");
  }
}

TEST(KestuvanLogPath, AsRootADirectoryOthersMayWriteIsRefusedUnlessSticky) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the check applies only to a run as root";
  TemporaryDirectory directory;
  struct Case {
    const char* name;
    mode_t mode;
    int code;
  };
  const Case cases[] = {{"open", 0777, 1},
                        {"group", 0770, 1},
                        {"sticky", 01777, 128 + SIGTERM},
                        {"own", 0755, 128 + SIGTERM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path inner = directory.path / c.name;
    std::filesystem::create_directory(inner);
    ASSERT_EQ(::chmod(inner.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(inner.c_str(), 0, c.mode == 0770 ? 100 : 0), 0);
    const std::string log = (inner / "run.csv").string();
    RunningProgram program(log_launch(logged_run(log)));
    if (c.code == 1) {
      EXPECT_EQ(program.wait_for_end().status(), 1);
      const std::string said = program.errors();
      EXPECT_NE(said.find("may be written by other users and is not sticky"), std::string::npos)
          << said;
      EXPECT_FALSE(std::filesystem::exists(log));
    } else {
      ASSERT_TRUE(program.wait_until([&] { return std::filesystem::exists(log); }));
      program.signal(SIGTERM);
      EXPECT_EQ(program.wait_for_end().status(), c.code);
    }
  }
}

// The fault: with standard output closed the log became descriptor 1, and the "*Break*" report
// landed inside the CSV.
TEST(KestuvanLogPath, WithStandardOutputClosedNoReportReachesTheLog) {
  TemporaryDirectory directory;
  const std::string log = directory.file("run.csv");
  // A digit and then the break key at the prompt: "*Break*" on standard output.
  RunningProgram program(log_launch({"--display", "none", "--sensor", "simulated", "--log", log},
                                    Output::Closed, RLIM_INFINITY, true));
  program.type("1\x03");
  program.close_input();
  EXPECT_EQ(program.wait_for_end().status(), 0) << "the break end";
  EXPECT_EQ(file_text(log).find("Break"), std::string::npos) << file_text(log);
  for (const std::string& row : whole_rows_of(log)) EXPECT_EQ(cell_count(row), CELLS) << row;
}

// The fault: a log moved away or deleted kept receiving the rows, and nothing was said.
TEST(KestuvanLogPath, ALogMovedAwayOrDeletedGoesOnInANewFileAndIsSaidOnce) {
  TemporaryDirectory directory;
  const std::string log = directory.file("run.csv");
  const std::string moved = directory.file("moved.csv");
  RunningProgram program(log_launch(logged_run(log)));
  ASSERT_TRUE(program.wait_for_rows(log, 1, ",periodic,"));
  std::filesystem::rename(log, moved);
  ASSERT_TRUE(program.wait_for_rows(log, 1, ",periodic,")) << "no new file at the path";
  std::filesystem::remove(log);
  ASSERT_TRUE(program.wait_for_rows(log, 2, ",periodic,")) << "no file after the delete";
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_for_end().status(), 128 + SIGTERM);
  for (const std::string& path : {moved, log}) {
    const std::vector<std::string> rows = whole_rows_of(path);
    ASSERT_FALSE(rows.empty()) << path;
    EXPECT_EQ(rows[0] + "\r\n", log_header()) << "each file starts with the header: " << path;
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(cell_count(rows[i]), CELLS) << rows[i];
  }
  const std::string said = program.errors();
  const std::string notice = "kestuvan: log \"" + log +
                             "\": the file was moved away or deleted; the rows go on in a new "
                             "file at its path\n";
  const std::size_t first = said.find(notice);
  ASSERT_NE(first, std::string::npos) << said;
  const std::size_t second = said.find(notice, first + notice.size());
  EXPECT_NE(second, std::string::npos) << "the delete is said too: " << said;
  EXPECT_EQ(said.find(notice, second + notice.size()), std::string::npos) << "said once each";
}

// logrotate's way: rename, then SIGHUP. No row is lost or split between the two files.
TEST(KestuvanLogPath, SighupWithNobodyWatchingReopensTheLogWithNothingLostOrSplit) {
  TemporaryDirectory directory;
  const std::string log = directory.file("run.csv");
  RunningProgram program(log_launch(logged_run(log)));
  std::vector<std::string> rotated;
  for (int rotation = 0; rotation < 3; ++rotation) {
    ASSERT_TRUE(program.wait_for_rows(log, 2, ",periodic,"));
    rotated.push_back(directory.file(("run.csv." + std::to_string(rotation)).c_str()));
    std::filesystem::rename(log, rotated.back());
    program.signal(SIGHUP);
  }
  ASSERT_TRUE(program.wait_for_rows(log, 1, ",periodic,"));
  program.signal(SIGHUP);  // without a rename: the same file again, no second header
  ASSERT_TRUE(program.wait_for_rows(log, 3, ",periodic,"));
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_for_end().status(), 128 + SIGTERM) << "SIGHUP did not end the run";
  rotated.push_back(log);
  double previous = -1.0;
  for (const std::string& path : rotated) {
    const std::vector<std::string> rows = whole_rows_of(path);
    ASSERT_GE(rows.size(), 2U) << path;
    EXPECT_EQ(rows[0] + "\r\n", log_header()) << path;
    const std::vector<std::string> names = cells_of(rows[0]);
    const auto interval = static_cast<std::size_t>(
        std::find(names.begin(), names.end(), "interval_seconds") - names.begin());
    ASSERT_LT(interval, names.size());
    for (std::size_t i = 1; i < rows.size(); ++i) {
      ASSERT_EQ(cell_count(rows[i]), CELLS) << rows[i];
      EXPECT_NE(rows[i].substr(0, 5), "time,") << "one header only: " << path;
      const std::vector<std::string> cells = cells_of(rows[i]);
      const double seconds = std::stod(cells[1]);
      // Each row's interval begins at the row before it, across the files too: a row missing
      // leaves its interval between the two, 0.99 s for a periodic one, where a late refresh
      // lengthens both alike.
      if (previous >= 0.0 && !cells[interval].empty()) {
        EXPECT_LT(seconds - previous - std::stod(cells[interval]), 0.5)
            << "a row lost before " << rows[i];
      }
      previous = seconds;
    }
  }
}

// The fault: `ulimit -f` left the file ending in a row cut short; SIGXFSZ is ignored, so the
// limit is a failed write, cut back and counted like a full disk.
TEST(KestuvanLogPath, AFileSizeLimitLeavesWholeRowsAndIsCountedAtTheEnd) {
  TemporaryDirectory directory;
  const std::string log = directory.file("run.csv");
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, directory.path.c_str(), IN_MODIFY), 0);
  // Room for the header, the start row and a tenth of the first periodic row.
  RefreshRecord start;
  start.kind = RefreshKind::Start;
  start.divisions = 4;
  std::string start_row;
  append_log_row(start, LocalTime{}, start_row);
  RunningProgram program(
      log_launch(logged_run(log), Output::DevNull, log_header().size() + start_row.size() + 12));
  // At least three changes of the file: the header with the start row, the periodic row
  // stopped short, its cut back. Never an exact count: the kernel merges a change into one
  // not yet read, and each later row changes the file twice more.
  int changes = 0;
  ASSERT_TRUE(program.wait_until([&] {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        changes += event->len > 0 && std::string(event->name) == "run.csv";
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return changes >= 3;
  })) << changes
      << " changes";
  ::close(watch);
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_for_end().status(), 128 + SIGTERM) << "not ended by SIGXFSZ";
  const std::vector<std::string> rows = whole_rows_of(log);
  ASSERT_EQ(rows.size(), 2U) << file_text(log);
  EXPECT_NE(rows[1].find(",start,4,"), std::string::npos) << rows[1];
  const std::string said = program.errors();
  EXPECT_NE(said.find("kestuvan: log \"" + log + "\": "), std::string::npos) << said;
  EXPECT_NE(said.find(" rows not written (File too large)"), std::string::npos) << said;
}

}  // namespace
}  // namespace kestuvan
