#pragma once
// The one pseudo-terminal fixture of the tests: the test holds the master end and reads what
// is written to the terminal back through libvterm; a display opens the slave by its path, or
// a real program runs with the slave as its controlling terminal (or with none).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/vterm_view.h"

namespace kestuvan {

inline constexpr auto TERMINAL_PATIENCE = std::chrono::seconds(20);  // for a broken program only

inline bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// How the terminal decodes the bytes it is sent, as a terminal set to that character set does.
enum class TerminalCharset : std::uint8_t { Utf8, Latin1 };

class PseudoTerminal {
 public:
  PseudoTerminal(int rows, int columns) : view(rows, columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, &size) != 0) {
      ADD_FAILURE() << "openpty: " << std::strerror(errno);
      return;
    }
    path_ = name;
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  }
  ~PseudoTerminal() {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& path() const { return path_; }
  int slave() const { return slave_; }

  // The terminal goes away, as when its window is closed: the master end is closed.
  void hang_up() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // Fills what the terminal holds for its reader, as a terminal nobody reads does once it is
  // full: every later write to the slave waits (or fails with EAGAIN).
  void fill_unread() {
    const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(writer, 0) << std::strerror(errno);
    const std::string junk(4096, '.');
    const auto fill = [&] {
      while (::write(writer, junk.data(), junk.size()) > 0) {
      }
    };
    fill();
    // The line discipline of the master takes what it holds from the queue behind it: once its
    // own buffer is full, the queue is filled again and stays full.
    int held = 0;
    const auto deadline = std::chrono::steady_clock::now() + TERMINAL_PATIENCE;
    while (::ioctl(master_, FIONREAD, &held) == 0 && held < 4095 &&
           std::chrono::steady_clock::now() < deadline) {
      fill();
      pollfd in{master_, POLLIN, 0};
      ::poll(&in, 1, 10);
    }
    fill();
    ::close(writer);
  }

  // The slave can take no byte now.
  bool full() const {
    pollfd out{slave_, POLLOUT, 0};
    return ::poll(&out, 1, 0) == 0;
  }

  // Feeds the view with what arrives until `done` holds; false when it never does.
  bool show_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + TERMINAL_PATIENCE;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd in{master_, POLLIN, 0};
      ::poll(&in, 1, 100);
      drain();
    }
    return true;
  }

  // Feeds the view with what has been written so far.
  void drain() {
    char bytes[4096];
    for (ssize_t got; (got = ::read(master_, bytes, sizeof bytes)) > 0;) {
      const std::string_view text(bytes, static_cast<std::size_t>(got));
      written += text;
      if (charset == TerminalCharset::Latin1) {
        std::string utf8;
        for (const char c : text) {
          const auto byte = static_cast<unsigned char>(c);
          if (byte < 0x80) {
            utf8 += c;
          } else {
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
          }
        }
        view.feed(utf8);
      } else {
        view.feed(text);
      }
    }
  }

  // Waits a little for more, then drains.
  void settle(std::chrono::milliseconds time = std::chrono::milliseconds(300)) {
    const auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until) {
      pollfd in{master_, POLLIN, 0};
      ::poll(&in, 1, 20);
      drain();
    }
  }

  void type(std::string_view bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  void resize(int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ::ioctl(master_, TIOCSWINSZ, &size);
    view.resize(rows, columns);
  }

  termios modes() const {
    termios modes{};
    ::tcgetattr(slave_, &modes);
    return modes;
  }

  // The text of a row as ASCII, '?' for anything else.
  std::string row(int row, int column, int length) const {
    std::string text;
    for (const char32_t c : view.text(row, column, length)) {
      text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return text;
  }

  VTermView view;
  TerminalCharset charset = TerminalCharset::Utf8;
  std::string written;  // every byte read from the terminal

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

enum class ControllingTerminal : std::uint8_t { Slave, None };

// How a program ended: its exit code, or the signal that ended it.
struct Ending {
  bool ended = false;
  int code = -1;
  int signal = 0;
};

// A real program on the slave end: its standard input, output and error, and (unless None) its
// controlling terminal, in a session of its own. The environment is the test's plus `set`.
class RunningProgram {
 public:
  RunningProgram(PseudoTerminal& terminal, std::vector<std::string> argv,
                 std::vector<std::pair<std::string, std::string>> set,
                 ControllingTerminal controlling = ControllingTerminal::Slave,
                 std::vector<std::pair<int, int>> passed_fds = {},
                 std::vector<int> ignored_signals = {})
      : terminal_(terminal) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    ::setsid();
    if (controlling == ControllingTerminal::Slave) ::ioctl(terminal.slave(), TIOCSCTTY, 0);
    for (int fd = 0; fd < 3; ++fd) ::dup2(terminal.slave(), fd);
    for (const auto& [name, value] : set) ::setenv(name.c_str(), value.c_str(), 1);
    // Each (from, to): the descriptor `from` of the test is `to` in the program.
    for (auto& [from, to] : passed_fds) from = ::fcntl(from, F_DUPFD_CLOEXEC, 100);
    for (const auto& [from, to] : passed_fds) ::dup2(from, to);
    const rlimit no_core{0, 0};  // the ending signals that dump core must not leave files
    ::setrlimit(RLIMIT_CORE, &no_core);
    for (const int ignored : ignored_signals) ::signal(ignored, SIG_IGN);  // as nohup does
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ~RunningProgram() {
    if (pid_ > 0 && !ending_.ended) {
      ::kill(pid_, SIGKILL);
      ::kill(pid_, SIGCONT);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int number) const { ::kill(pid_, number); }

  // Waits for the end, feeding the terminal's view meanwhile (unless `reading` says to leave it
  // unread); `ended` false when it never comes.
  enum class Reading : std::uint8_t { Read, LeaveUnread };
  Ending wait_for_end(std::chrono::steady_clock::duration patience = TERMINAL_PATIENCE,
                      Reading reading = Reading::Read) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!ending_.ended && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ending_.ended = true;
        if (WIFEXITED(status)) ending_.code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) ending_.signal = WTERMSIG(status);
      } else if (reading == Reading::LeaveUnread) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (reading == Reading::Read) terminal_.settle(std::chrono::milliseconds(50));
    }
    return ending_;
  }

 private:
  PseudoTerminal& terminal_;
  pid_t pid_ = -1;
  Ending ending_;
};

}  // namespace kestuvan
