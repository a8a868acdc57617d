/*
 * Serves program input one byte at a time from a 256-byte buffer and sends output in bounded
 * pieces, calling poll before each read or write so that the length of a wait is chosen here.
 * Failures are not thrown: input errors read as end of input, and output errors drop bytes. Two
 * flags carry history between calls: one silences output after a timeout, the other makes
 * exit_process explain an early end of input.
 */
#include "platform/terminal/linux_system_console.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/process/exit_steps.h"
#include "platform/process/standard_error.h"

namespace kestuvan {

bool counts_as_console(ConsoleRule rule, bool open, unsigned mode, bool terminal) {
  if (rule == ConsoleRule::Terminal) return terminal;
  if (!open) return true;
  return !S_ISREG(mode) && !S_ISFIFO(mode) && !S_ISSOCK(mode);
}

LinuxSystemConsole::LinuxSystemConsole(int input_fd, int output_fd, ConsoleRule rule)
    : input_fd_(input_fd), output_fd_(output_fd), rule_(rule) {}

bool LinuxSystemConsole::is_console(int fd) const {
  // Zeroed so that st_mode is defined when fstat fails.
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
  const int byte = next_input_byte(wait);
  // A NoWait read that meets the end leaves the flag clear, so exit_process stays silent about it.
  if (byte == END_OF_INPUT && wait == InputWait::Wait) ended_in_line_ = true;
  return byte;
}

int LinuxSystemConsole::next_input_byte(InputWait wait) {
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
    // POLLHUP still goes on to read: a pipe whose writer closed may hold unread bytes, and read
    // returns 0 once they are gone.
    if ((input.revents & (POLLIN | POLLHUP)) == 0) {
      return END_OF_INPUT;  // POLLERR or POLLNVAL
    }
    const ssize_t count = ::read(input_fd_, buffer_.data(), buffer_.size());
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      // A non-blocking descriptor can be empty despite poll, for instance when another reader took
      // the bytes first.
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
  // A failure leaves nowhere to report to. Each piece is no longer than a pipe takes at once
  // once it has room, so no write waits; once the reader gave up, nothing more is tried.
  while (!bytes.empty() && !output_given_up_) {
    pollfd output{output_fd_, POLLOUT, 0};
    const int ready = ::poll(&output, 1, OUTPUT_PATIENCE_MS);
    if (ready < 0 && errno == EINTR) continue;
    // ready is 0 when a whole OUTPUT_PATIENCE_MS passed without room; later calls then return at
    // once.
    if (ready <= 0 || (output.revents & POLLOUT) == 0) {
      output_given_up_ = true;
      return;
    }
    // With a PIPE_BUF of 4096, 10000 bytes go out as 4096, 4096 and 1808 if each write is taken
    // whole.
    const ssize_t written =
        ::write(output_fd_, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
}

void LinuxSystemConsole::exit_process(int code) {
  if (ended_in_line_) {
    say_on_standard_error(
        "kestuvan: standard input ended before the divisions were given: run the program with "
        "its standard input on the terminal to type them, or give --display none with "
        "--divisions N\n");
  }
  // Must come before _exit, which runs no atexit handlers or destructors.
  run_exit_steps();
  ::_exit(code);
}

}  // namespace kestuvan
