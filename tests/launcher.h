#pragma once
// The one way the tests start a program, the real kestuvan above all: fork and exec in a
// session of its own, each standard descriptor as the test asks (a pseudo-terminal, a pipe,
// /dev/null, closed, a file), the program's own settings cleared from the environment and the
// test's set, the test's limits and ignored signals, no other descriptor of the test. Its
// waits end as soon as their event comes (a line, a file's rows, a stop, the end); PATIENCE
// only bounds them for a broken program.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/patience.h"
#include "tests/pseudo_terminal.h"

extern char** environ;

namespace kestuvan {

// What the program reads from its environment: cleared, so that only what the test sets counts.
inline constexpr std::array PROGRAM_VARIABLES = {"KESTUVAN_SENSOR",
                                                 "KESTUVAN_DISPLAY",
                                                 "KESTUVAN_LOG",
                                                 "KESTUVAN_REALTIME",
                                                 "KESTUVAN_DIVISIONS",
                                                 "KESTUVAN_SAMPLE_RATE",
                                                 "KESTUVAN_MQTT",
                                                 "KESTUVAN_MQTT_PASSWORD",
                                                 "KESTUVAN_MQTT_DISCOVERY",
                                                 "KESTUVAN_METRICS",
                                                 "KESTUVAN_TEST_ALLOW_OFFSCREEN",
                                                 "NOTIFY_SOCKET",
                                                 "WATCHDOG_USEC",
                                                 "WATCHDOG_PID"};

// How often a wait looks again at what no descriptor announces (a file, a stop): it ends
// that much after its event at most.
inline constexpr int RECHECK_MILLISECONDS = 10;

// What one standard descriptor of the program is.
struct Stream {
  enum class Kind : std::uint8_t { Null, Closed, Pipe, File, Terminal, Output, Descriptor };
  Kind kind = Kind::Null;
  std::string path;  // File: read as input; created or emptied as output
  int fd = -1;       // Descriptor

  static Stream null() { return {}; }
  static Stream closed() { return {Kind::Closed, {}, -1}; }
  // The test's end is read while it waits (output), or written with type() (input).
  static Stream pipe() { return {Kind::Pipe, {}, -1}; }
  static Stream file(std::string path) { return {Kind::File, std::move(path), -1}; }
  // The slave of the launch's pseudo-terminal.
  static Stream terminal() { return {Kind::Terminal, {}, -1}; }
  // For standard error: wherever standard output goes.
  static Stream output() { return {Kind::Output, {}, -1}; }
  // A descriptor of the test's own, e.g. a pipe nobody reads.
  static Stream descriptor(int fd) { return {Kind::Descriptor, {}, fd}; }
};

enum class ControllingTerminal : std::uint8_t { Slave, None };

struct Launch {
  std::vector<std::string> command;  // the executable's path, then its arguments
  std::vector<std::pair<std::string, std::string>> environment;  // set over the test's own
  Stream input, output, errors;
  PseudoTerminal* terminal = nullptr;            // its view is fed while the test waits
  bool controlling_terminal = false;             // the terminal's slave becomes the session's
  std::vector<std::pair<int, int>> descriptors;  // each (the test's, the program's)
  std::vector<std::pair<int, rlim_t>> limits;    // a resource and its soft and hard limit
  std::vector<int> ignored_signals;              // as nohup leaves SIGHUP
  void (*last_step)() = nullptr;                 // in the child just before exec; system calls only
};

// A program on a terminal's slave: its standard descriptors and, unless None, its controlling
// terminal.
inline Launch on_terminal(PseudoTerminal& terminal, std::vector<std::string> command,
                          std::vector<std::pair<std::string, std::string>> environment,
                          ControllingTerminal controlling = ControllingTerminal::Slave) {
  Launch launch;
  launch.command = std::move(command);
  launch.environment = std::move(environment);
  launch.input = launch.output = launch.errors = Stream::terminal();
  launch.terminal = &terminal;
  launch.controlling_terminal = controlling == ControllingTerminal::Slave;
  return launch;
}

// A program with standard input from /dev/null and its output and errors on pipes.
inline Launch piped(std::vector<std::string> command,
                    std::vector<std::pair<std::string, std::string>> environment = {}) {
  Launch launch;
  launch.command = std::move(command);
  launch.environment = std::move(environment);
  launch.output = launch.errors = Stream::pipe();
  return launch;
}

// How a program ended: its exit code, or the signal that ended it.
struct Ending {
  bool ended = false;
  int code = -1;
  int signal = 0;
  // As a shell shows it: the code, or 128 + the signal; -1 while it runs.
  int status() const {
    if (!ended) return -1;
    return signal != 0 ? 128 + signal : code;
  }
};

class RunningProgram {
 public:
  explicit RunningProgram(Launch launch) : terminal_(launch.terminal) { start(launch); }
  // A program on the terminal's slave; the environment the test's without PROGRAM_VARIABLES,
  // plus `set`.
  RunningProgram(PseudoTerminal& terminal, std::vector<std::string> argv,
                 std::vector<std::pair<std::string, std::string>> set,
                 ControllingTerminal controlling = ControllingTerminal::Slave,
                 std::vector<std::pair<int, int>> passed_fds = {},
                 std::vector<int> ignored_signals = {})
      : terminal_(&terminal) {
    Launch launch = on_terminal(terminal, std::move(argv), std::move(set), controlling);
    launch.descriptors = std::move(passed_fds);
    launch.ignored_signals = std::move(ignored_signals);
    start(launch);
  }
  ~RunningProgram() {
    if (pid_ > 0 && !ending_.ended) {
      ::kill(pid_, SIGKILL);
      ::kill(pid_, SIGCONT);
      ::waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {pidfd_, input_, output_.fd, errors_.fd}) {
      if (fd >= 0) ::close(fd);
    }
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int number) const {
    if (!ending_.ended) ::kill(pid_, number);
  }
  // Whether it still runs, without waiting.
  bool running() {
    take(0);
    return !ending_.ended;
  }

  // Onto the standard input's pipe.
  void type(std::string_view bytes) const {
    ASSERT_EQ(::write(input_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  // What has come on the pipes of standard output and standard error so far.
  const std::string& output() {
    take(0);
    return output_.text;
  }
  const std::string& errors() {
    take(0);
    return errors_.text;
  }

  // Reads what comes (and feeds the terminal's view) until `done` holds; false at the limit,
  // or when the program has ended and all it wrote has come without `done` holding.
  bool wait_until(const std::function<bool()>& done,
                  std::chrono::steady_clock::duration limit = PATIENCE) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      take(0);
      if (done()) return true;
      if (ending_.ended || std::chrono::steady_clock::now() >= deadline) return false;
      take(RECHECK_MILLISECONDS);
    }
  }
  bool wait_for_output(std::string_view text) {
    return wait_until([&] { return output_.text.find(text) != std::string::npos; });
  }
  bool wait_for_errors(std::string_view text) {
    return wait_until([&] { return errors_.text.find(text) != std::string::npos; });
  }
  // Until the file holds `rows` whole rows (CRLF-ended) that contain `part`.
  bool wait_for_rows(const std::string& path, std::size_t rows, std::string_view part = {}) {
    return wait_until([&] { return rows_in(path, part) >= rows; });
  }

  // Until a signal has stopped it; false when it ended instead.
  bool wait_for_stop(std::chrono::steady_clock::duration limit = PATIENCE) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ending_.ended && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WUNTRACED | WNOHANG) == pid_) {
        if (WIFSTOPPED(status)) return true;
        record(status);
        return false;
      }
      take(RECHECK_MILLISECONDS);
    }
    return false;
  }

  // Until it has ended and its pipes have given all it wrote; `ended` false at the limit.
  // LeaveUnread leaves the terminal as nobody reads it, full or not.
  enum class Reading : std::uint8_t { Read, LeaveUnread };
  Ending wait_for_end(std::chrono::steady_clock::duration limit = PATIENCE,
                      Reading reading = Reading::Read) {
    const bool read_terminal = reading == Reading::Read;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    take(0, read_terminal);
    while (!(ending_.ended && output_.fd < 0 && errors_.fd < 0) &&
           std::chrono::steady_clock::now() < deadline) {
      take(RECHECK_MILLISECONDS, read_terminal);
    }
    if (terminal_ != nullptr && read_terminal) terminal_->drain();
    return ending_;
  }

  // The whole rows of a file (CRLF-ended) that contain `part`.
  static std::size_t rows_in(const std::string& path, std::string_view part = {}) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    const std::string all = text.str();
    std::size_t found = 0;
    for (std::size_t from = 0, end; (end = all.find("\r\n", from)) != std::string::npos;
         from = end + 2) {
      found += std::string_view(all).substr(from, end - from).find(part) != std::string::npos;
    }
    return found;
  }

 private:
  static constexpr std::size_t MOST_PASSED = 8;  // the child allocates nothing

  struct Reader {
    int fd = -1;
    std::string text;
  };

  void start(const Launch& launch) {
    std::vector<std::string> words = launch.command;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    const auto set_by_test = [&](std::string_view name) {
      return std::ranges::any_of(launch.environment,
                                 [&](const auto& variable) { return variable.first == name; }) ||
             std::ranges::any_of(PROGRAM_VARIABLES,
                                 [&](const char* variable) { return name == variable; });
    };
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      if (!set_by_test(text.substr(0, text.find('=')))) variables.emplace_back(text);
    }
    for (const auto& variable : launch.environment) {
      // A name set twice: the later value, as with setenv.
      const std::string assignment = variable.first + "=";
      std::erase_if(variables, [&](const std::string& set) { return set.starts_with(assignment); });
      variables.push_back(assignment + variable.second);
    }
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    // Each end the child keeps, by standard descriptor; the test's ends are its own.
    std::array<int, 3> child_ends{-1, -1, -1};
    const std::array<const Stream*, 3> streams{&launch.input, &launch.output, &launch.errors};
    for (int fd = 0; fd < 3; ++fd) {
      if (streams[fd]->kind != Stream::Kind::Pipe) continue;
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
      }
      const bool is_input = fd == 0;
      child_ends[fd] = ends[is_input ? 0 : 1];
      const int own = ends[is_input ? 1 : 0];
      if (is_input) {
        input_ = own;
      } else {
        ::fcntl(own, F_SETFL, O_NONBLOCK);
        (fd == 1 ? output_ : errors_).fd = own;
      }
    }
    if (launch.descriptors.size() > MOST_PASSED) {
      ADD_FAILURE() << "more than " << MOST_PASSED << " descriptors to pass";
      return;
    }
    const int slave = launch.terminal != nullptr ? launch.terminal->slave() : -1;
    pid_ = ::fork();
    if (pid_ == 0) run_child(launch, streams, child_ends, slave, argv.data(), envp.data());
    for (const int end : child_ends) {
      if (end >= 0) ::close(end);
    }
    if (pid_ < 0) {
      ADD_FAILURE() << "fork: " << std::strerror(errno);
      return;
    }
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  }

  // After fork: system calls only, on what the parent prepared.
  [[noreturn]] static void run_child(const Launch& launch,
                                     const std::array<const Stream*, 3>& streams,
                                     const std::array<int, 3>& child_ends, int slave,
                                     char* const* argv, char* const* envp) {
    ::setsid();
    if (launch.controlling_terminal && slave >= 0) ::ioctl(slave, TIOCSCTTY, 0);
    // Every source first moved above the standard descriptors and the passed ones, then put
    // in place; everything else of the test's is closed by the exec.
    constexpr int ABOVE = 100;
    std::array<int, 3> sources{-1, -1, -1};
    for (int fd = 0; fd < 3; ++fd) {
      const Stream& stream = *streams[fd];
      int source = -1;
      switch (stream.kind) {
        case Stream::Kind::Null:
          source = ::open("/dev/null", O_RDWR | O_CLOEXEC);
          break;
        case Stream::Kind::Closed:
          break;
        case Stream::Kind::Pipe:
          source = child_ends[fd];
          break;
        case Stream::Kind::File:
          source =
              fd == 0 ? ::open(stream.path.c_str(), O_RDONLY | O_CLOEXEC)
                      : ::open(stream.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
          break;
        case Stream::Kind::Terminal:
          source = slave;
          break;
        case Stream::Kind::Output:
          source = sources[1];
          break;
        case Stream::Kind::Descriptor:
          source = stream.fd;
          break;
      }
      sources[fd] = source < 0 ? -1 : ::fcntl(source, F_DUPFD_CLOEXEC, ABOVE);
    }
    std::array<int, MOST_PASSED> passed{};
    for (std::size_t i = 0; i < launch.descriptors.size(); ++i) {
      passed[i] = ::fcntl(launch.descriptors[i].first, F_DUPFD_CLOEXEC, ABOVE);
    }
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    for (int fd = 0; fd < 3; ++fd) {
      if (sources[fd] >= 0) {
        ::dup2(sources[fd], fd);
      } else {
        ::close(fd);
      }
    }
    for (std::size_t i = 0; i < launch.descriptors.size(); ++i) {
      ::dup2(passed[i], launch.descriptors[i].second);
    }
    const rlimit no_core{0, 0};  // the ending signals that dump core must not leave files
    ::setrlimit(RLIMIT_CORE, &no_core);
    for (const auto& [resource, value] : launch.limits) {
      const rlimit limit{value, value};
      ::setrlimit(static_cast<__rlimit_resource>(resource), &limit);
    }
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);
    for (const int ignored : launch.ignored_signals) ::signal(ignored, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (launch.last_step != nullptr) launch.last_step();
    ::execve(argv[0], argv, envp);
    ::_exit(127);
  }

  void record(int status) {
    ending_.ended = true;
    if (WIFEXITED(status)) ending_.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) ending_.signal = WTERMSIG(status);
  }

  static void read_from(Reader& reader) {
    if (reader.fd < 0) return;
    char bytes[4096];
    for (;;) {
      const ssize_t got = ::read(reader.fd, bytes, sizeof bytes);
      if (got > 0) {
        reader.text.append(bytes, static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got == 0 || errno != EAGAIN) {
        ::close(reader.fd);
        reader.fd = -1;
      }
      return;
    }
  }

  // Waits up to `timeout_ms` for something to come or the end, then takes all there is.
  void take(int timeout_ms, bool read_terminal = true) {
    if (pid_ <= 0) return;
    const bool terminal = terminal_ != nullptr && read_terminal;
    std::vector<pollfd> watched;
    for (const int fd : {ending_.ended ? -1 : pidfd_, output_.fd, errors_.fd,
                         terminal ? terminal_->master() : -1}) {
      if (fd >= 0) watched.push_back({fd, POLLIN, 0});
    }
    if (timeout_ms > 0) ::poll(watched.data(), watched.size(), timeout_ms);
    // The end first: what it wrote before it ended is in the pipes by then.
    if (!ending_.ended) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) record(status);
    }
    read_from(output_);
    read_from(errors_);
    if (terminal) terminal_->drain();
  }

  PseudoTerminal* terminal_ = nullptr;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int input_ = -1;
  Reader output_;
  Reader errors_;
  Ending ending_;
};

// A program run to its end, with what it wrote on the launch's pipes.
struct Finished {
  Ending ending;
  std::string output;
  std::string errors;
};

inline Finished run_to_end(Launch launch) {
  RunningProgram program(std::move(launch));
  Finished finished;
  finished.ending = program.wait_for_end();
  finished.output = program.output();
  finished.errors = program.errors();
  return finished;
}

}  // namespace kestuvan
