// The real program's log where the path is hostile or the file moves: a FIFO, a link, a device,
// a directory others may write to as root; standard output closed; the log moved away,
// deleted or rotated with SIGHUP mid-run; a file size limit. Run with --display none on the
// simulated rotor, standard error read back through a pipe.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/log_row.h"

namespace kestuvan {
namespace {

using namespace std::chrono_literals;

constexpr auto PATIENCE = 20s;  // a deadline for a broken program, never a measured time
const std::size_t CELLS = log_columns().size();

class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kestuvan-path-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TemporaryDirectory() { std::filesystem::remove_all(path); }
  std::string file(const char* name) const { return (path / name).string(); }
  std::filesystem::path path;
};

std::string contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Whole rows only: the text after the last CRLF, a row cut short, fails the test.
std::vector<std::string> rows_of(const std::string& path) {
  const std::string all = contents(path);
  std::vector<std::string> rows;
  std::size_t from = 0;
  for (std::size_t end; (end = all.find("\r\n", from)) != std::string::npos; from = end + 2) {
    rows.push_back(all.substr(from, end - from));
  }
  EXPECT_EQ(from, all.size()) << path << " ends in a row cut short: " << all.substr(from);
  return rows;
}

std::size_t cell_count(const std::string& row) {
  return static_cast<std::size_t>(std::count(row.begin(), row.end(), ',')) + 1;
}

std::size_t periodic_rows(const std::string& path) {
  std::size_t found = 0;
  for (const std::string& row : rows_of(path)) found += row.find(",periodic,") != std::string::npos;
  return found;
}

bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The program with --display none, its standard error on a pipe the test reads at the end.
class Program {
 public:
  enum class Output : std::uint8_t { DevNull, Closed };

  // `input`: standard input, from a pipe; none: /dev/null.
  // `user`: the user and group the program runs as (the test being root); none: the test's.
  Program(std::vector<std::string> arguments, Output output = Output::DevNull,
          rlim_t file_size_limit = RLIM_INFINITY, const std::string& input = "",
          std::optional<uid_t> user = std::nullopt) {
    int errors[2];
    int keys[2];
    if (::pipe2(errors, O_CLOEXEC) != 0 || ::pipe2(keys, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(errors[1], STDERR_FILENO);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(input.empty() ? null : keys[0], STDIN_FILENO);
      if (output == Output::Closed) {
        ::close(STDOUT_FILENO);
      } else {
        ::dup2(null, STDOUT_FILENO);
      }
      const rlimit limit{file_size_limit, file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      if (user && (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0)) {
        ::_exit(126);
      }
      std::vector<char*> argv{const_cast<char*>("kestuvan")};
      for (std::string& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      ::unsetenv("KESTUVAN_DISPLAY");
      ::execv(KESTUVAN_BINARY, argv.data());
      ::_exit(127);
    }
    ::close(errors[1]);
    errors_ = errors[0];
    ::close(keys[0]);
    if (!input.empty() &&
        ::write(keys[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
      ADD_FAILURE() << "input not written";
    }
    ::close(keys[1]);
  }
  ~Program() {
    if (pid_ > 0 && code_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (errors_ >= 0) ::close(errors_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  void signal(int number) const { ::kill(pid_, number); }

  // The exit status as a shell shows it (128 + N for signal N), -1 when it does not end.
  int wait_for_end() {
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return code_;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  // Everything written on standard error; call after the end.
  std::string said() const {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(errors_, buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }

 private:
  pid_t pid_ = -1;
  int errors_ = -1;
  int code_ = -1;
};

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
    Program program(logged_run(c.path));
    EXPECT_EQ(program.wait_for_end(), 1) << c.path;
    const std::string said = program.said();
    EXPECT_EQ(said.find("kestuvan: log \"" + c.path + "\": "), 0U) << said;
    EXPECT_NE(said.find(c.why), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
  }
  EXPECT_EQ(contents(target), "") << "nothing reached the file behind the link";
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
    Program program(logged_run(c.path), Program::Output::DevNull, RLIM_INFINITY, "", RUNNER);
    EXPECT_EQ(program.wait_for_end(), 1) << c.path;
    const std::string said = program.said();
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
    Program program(logged_run(log));
    if (c.code == 1) {
      EXPECT_EQ(program.wait_for_end(), 1);
      const std::string said = program.said();
      EXPECT_NE(said.find("may be written by other users and is not sticky"), std::string::npos)
          << said;
      EXPECT_FALSE(std::filesystem::exists(log));
    } else {
      ASSERT_TRUE(eventually([&] { return std::filesystem::exists(log); }));
      program.signal(SIGTERM);
      EXPECT_EQ(program.wait_for_end(), c.code);
    }
  }
}

// The fault: with standard output closed the log became descriptor 1, and the "*Break*" report
// landed inside the CSV.
TEST(KestuvanLogPath, WithStandardOutputClosedNoReportReachesTheLog) {
  TemporaryDirectory directory;
  const std::string log = directory.file("run.csv");
  // A digit and then the break key at the prompt: "*Break*" on standard output.
  Program program({"--display", "none", "--sensor", "simulated", "--log", log},
                  Program::Output::Closed, RLIM_INFINITY, "1\x03");
  EXPECT_EQ(program.wait_for_end(), 0) << "the break end";
  EXPECT_EQ(contents(log).find("Break"), std::string::npos) << contents(log);
  for (const std::string& row : rows_of(log)) EXPECT_EQ(cell_count(row), CELLS) << row;
}

// The fault: a log moved away or deleted kept receiving the rows, and nothing was said.
TEST(KestuvanLogPath, ALogMovedAwayOrDeletedGoesOnInANewFileAndIsSaidOnce) {
  TemporaryDirectory directory;
  const std::string log = directory.file("run.csv");
  const std::string moved = directory.file("moved.csv");
  Program program(logged_run(log));
  ASSERT_TRUE(eventually([&] { return periodic_rows(log) >= 1; }));
  std::filesystem::rename(log, moved);
  ASSERT_TRUE(eventually([&] { return periodic_rows(log) >= 1; })) << "no new file at the path";
  std::filesystem::remove(log);
  ASSERT_TRUE(eventually([&] { return periodic_rows(log) >= 2; })) << "no file after the delete";
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_for_end(), 128 + SIGTERM);
  for (const std::string& path : {moved, log}) {
    const std::vector<std::string> rows = rows_of(path);
    ASSERT_FALSE(rows.empty()) << path;
    EXPECT_EQ(rows[0] + "\r\n", log_header()) << "each file starts with the header: " << path;
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(cell_count(rows[i]), CELLS) << rows[i];
  }
  const std::string said = program.said();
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
  Program program(logged_run(log));
  std::vector<std::string> rotated;
  for (int rotation = 0; rotation < 3; ++rotation) {
    ASSERT_TRUE(eventually([&] { return periodic_rows(log) >= 2; }));
    rotated.push_back(directory.file(("run.csv." + std::to_string(rotation)).c_str()));
    std::filesystem::rename(log, rotated.back());
    program.signal(SIGHUP);
  }
  ASSERT_TRUE(eventually([&] { return periodic_rows(log) >= 1; }));
  program.signal(SIGHUP);  // without a rename: the same file again, no second header
  ASSERT_TRUE(eventually([&] { return periodic_rows(log) >= 3; }));
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_for_end(), 128 + SIGTERM) << "SIGHUP did not end the run";
  rotated.push_back(log);
  double previous = -1.0;
  for (const std::string& path : rotated) {
    const std::vector<std::string> rows = rows_of(path);
    ASSERT_GE(rows.size(), 2U) << path;
    EXPECT_EQ(rows[0] + "\r\n", log_header()) << path;
    for (std::size_t i = 1; i < rows.size(); ++i) {
      ASSERT_EQ(cell_count(rows[i]), CELLS) << rows[i];
      EXPECT_NE(rows[i].substr(0, 5), "time,") << "one header only: " << path;
      if (rows[i].find(",periodic,") == std::string::npos) continue;
      const double seconds = std::stod(rows[i].substr(rows[i].find(',') + 1));
      // A row missing leaves a gap of two periods (1.98 s); a loaded machine never adds one.
      if (previous >= 0.0) {
        EXPECT_LT(seconds - previous, 1.8) << "a row lost before " << rows[i];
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
  Program program(logged_run(log), Program::Output::DevNull,
                  log_header().size() + start_row.size() + 12);
  // Three changes of the file: the start row, the periodic row stopped short, its cut back.
  int changes = 0;
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  while (changes < 3 && std::chrono::steady_clock::now() < deadline) {
    pollfd in{watch, POLLIN, 0};
    if (::poll(&in, 1, 100) <= 0) continue;
    alignas(inotify_event) char buffer[4096];
    const ssize_t got = ::read(watch, buffer, sizeof buffer);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      changes += event->len > 0 && std::string(event->name) == "run.csv";
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  ASSERT_EQ(changes, 3);
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_for_end(), 128 + SIGTERM) << "not ended by SIGXFSZ";
  const std::vector<std::string> rows = rows_of(log);
  ASSERT_EQ(rows.size(), 2U) << contents(log);
  EXPECT_NE(rows[1].find(",start,4,"), std::string::npos) << rows[1];
  const std::string said = program.said();
  EXPECT_NE(said.find("kestuvan: log \"" + log + "\": "), std::string::npos) << said;
  EXPECT_NE(said.find(" rows not written (File too large)"), std::string::npos) << said;
}

}  // namespace
}  // namespace kestuvan
