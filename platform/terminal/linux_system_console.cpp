#include "platform/terminal/linux_system_console.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/io/fd_io.h"
#include "platform/process/exit_steps.h"

namespace kestuvan {

bool counts_as_console(ConsoleRule rule, bool open, unsigned mode, bool terminal) {
  if (rule == ConsoleRule::Terminal) return terminal;
  if (!open) return true;
  return !S_ISREG(mode) && !S_ISFIFO(mode) && !S_ISSOCK(mode);
}

LinuxSystemConsole::LinuxSystemConsole(int input_fd, int output_fd, ConsoleRule rule)
    : input_fd_(input_fd), output_fd_(output_fd), rule_(rule) {}

bool LinuxSystemConsole::is_console(int fd) const {
  struct stat status {};
  const bool open = ::fstat(fd, &status) == 0;
  return counts_as_console(rule_, open, status.st_mode, ::isatty(fd) == 1);
}

bool LinuxSystemConsole::input_is_console() { return is_console(input_fd_); }

bool LinuxSystemConsole::output_is_console() { return is_console(output_fd_); }

void LinuxSystemConsole::take_break_keys() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGINT, &ignore, nullptr);
}

bool LinuxSystemConsole::break_checking() { return break_checking_; }

void LinuxSystemConsole::set_break_checking(bool on) { break_checking_ = on; }

int LinuxSystemConsole::read_input_byte(InputWait wait) {
  while (next_ == buffered_) {
    pollfd input{input_fd_, POLLIN, 0};
    const int ready = ::poll(&input, 1, wait == InputWait::Wait ? -1 : 0);
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      return END_OF_INPUT;
    }
    if (ready == 0) {
      return NO_INPUT_YET;
    }
    if ((input.revents & (POLLIN | POLLHUP)) == 0) {
      return END_OF_INPUT;  // POLLERR or POLLNVAL
    }
    const ssize_t count = ::read(input_fd_, buffer_.data(), buffer_.size());
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (wait == InputWait::NoWait) {
          return NO_INPUT_YET;
        }
        continue;
      }
      return END_OF_INPUT;
    }
    if (count == 0) {
      return END_OF_INPUT;
    }
    buffered_ = static_cast<std::size_t>(count);
    next_ = 0;
  }
  return buffer_[next_++];
}

void LinuxSystemConsole::write_output(std::span<const std::uint8_t> bytes) {
  write_all(output_fd_, bytes);  // a failure leaves nowhere to report to
}

void LinuxSystemConsole::exit_process(int code) {
  run_exit_steps();
  ::_exit(code);
}

}  // namespace kestuvan
