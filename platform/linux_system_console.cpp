/*
 * Gives byte-wise input and complete output over two file descriptors. Input is read in blocks
 * into a buffer and handed out one byte per call, so the kernel is asked again only when the
 * buffer is used up. Interrupted calls are repeated in both directions.
 */
#include "platform/linux_system_console.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace kestuvan {

LinuxSystemConsole::LinuxSystemConsole(int input_fd, int output_fd)
    : input_fd_(input_fd), output_fd_(output_fd) {}

bool LinuxSystemConsole::input_is_console() { return ::isatty(input_fd_) == 1; }

bool LinuxSystemConsole::output_is_console() { return ::isatty(output_fd_) == 1; }

void LinuxSystemConsole::take_break_keys() {
  struct sigaction ignore {};
  // An ignored SIGINT no longer ends the process when the terminal sends it for Ctrl+C.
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
    // A hang-up still goes on to read, since bytes sent before it may be waiting; read returns 0
    // once they are gone.
    if ((input.revents & (POLLIN | POLLHUP)) == 0) {
      return END_OF_INPUT;  // POLLERR or POLLNVAL
    }
    const ssize_t count = ::read(input_fd_, buffer_.data(), buffer_.size());
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      // A non-blocking descriptor can be empty despite poll, for instance when another reader was
      // faster; a waiting caller goes back to poll.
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
  while (!bytes.empty()) {
    const ssize_t written = ::write(output_fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A full non-blocking output is waited for here instead of being retried in a busy loop.
        pollfd output{output_fd_, POLLOUT, 0};
        ::poll(&output, 1, -1);
        continue;
      }
      return;  // nowhere left to report to
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
}

// _exit runs no destructors or atexit handlers and flushes no stdio buffers.
void LinuxSystemConsole::exit_process(int code) { ::_exit(code); }

}  // namespace kestuvan
