#include "platform/none/none_display.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/io/fd_io.h"
#include "platform/io/setup_error.h"
#include "platform/process/emergency_restore.h"
#include "platform/process/standard_error.h"
#include "platform/process/thread_start.h"
#include "platform/terminal/terminal_info.h"

namespace kestuvan {
namespace {

constexpr std::uint8_t CARRIAGE_RETURN = 13;
constexpr std::uint8_t LINE_FEED = 10;
constexpr int IDLE_POLL_MS = 100;  // how often the reader looks again while it may not read

// A pipe or a socket can bring keys; a file or /dev/null would only bring its end at once.
bool brings_piped_keys(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

// A description of our own of the terminal on `fd`, so that it can be non-blocking without
// touching the one the shell shares; `fd` itself when it cannot be opened again.
OwnedFd own_terminal(int fd) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  OwnedFd own(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!own) own = OwnedFd(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
  return own;
}

bool in_foreground(int fd) {
  // A terminal that is not this process's controlling terminal has no foreground to wait for.
  const pid_t group = ::tcgetpgrp(fd);
  return group < 0 || group == ::getpgrp();
}

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Once its work is done a reader waits for its owner's stop, so that no thread of the program
// has ended unjoined when the process ends.
void wait_to_be_ended(int wake) {
  pollfd woken{wake, POLLIN, 0};
  while (::poll(&woken, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

struct NoneDisplay::Modes {
  termios start{};
  termios keys{};  // start's, read key by key: output and the line's settings as they were
};

NoneDisplay::NoneDisplay(int input_fd, TextEncoding encoding)
    : input_fd_(input_fd), terminal_(::isatty(input_fd) == 1), modes_(std::make_unique<Modes>()) {
  wake_ = OwnedFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_) {
    throw_setup_error("display none: cannot create its event descriptor", errno,
                      "raise the limit of open files (ulimit -n)");
  }
  if (terminal_) {
    terminal_fd_ = own_terminal(input_fd_);
    decoder_.set_encoding(encoding);
    for (const auto& [bytes, key] : read_terminfo(terminal_fd_.get()).key_sequences) {
      decoder_.add_sequence(bytes, key);
    }
    key_reader_ = start_thread("display none: key reader thread", OWN_THREAD_STACK,
                               [this] { read_terminal_keys(); });
  } else if (brings_piped_keys(input_fd_)) {
    key_reader_ = start_thread("display none: key reader thread", OWN_THREAD_STACK,
                               [this] { read_piped_keys(); });
  }
}

NoneDisplay::~NoneDisplay() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
  if (key_reader_.joinable()) key_reader_.join();
  restore_start_mode();
}

bool NoneDisplay::enter_graphics_mode(const ScreenGrid& /*grid*/) {
  const std::lock_guard session(session_mutex_);
  shown_ = true;
  stopped_ = false;
  if (terminal_ && in_foreground(terminal_fd_.get())) take_terminal();
  return true;
}

void NoneDisplay::restore_start_mode() {
  const std::lock_guard session(session_mutex_);
  shown_ = false;
  give_terminal_back();
}

void NoneDisplay::give_back_for_stop() {
  const std::lock_guard session(session_mutex_);
  stopped_ = true;
  give_terminal_back();
}

void NoneDisplay::continued() {
  const std::lock_guard session(session_mutex_);
  stopped_ = false;
  if (!terminal_ || !shown_) return;
  if (in_foreground(terminal_fd_.get())) {
    take_terminal();
  } else {
    // Another job has the terminal now: its modes are theirs, not even to be given back.
    taken_ = false;
    disarm_emergency_restore();
  }
}

void NoneDisplay::take_terminal() {
  const int fd = terminal_fd_.get();
  termios found{};
  if (::tcgetattr(fd, &found) != 0) return;
  // Modes other than ours are the ones to give back; ours are still set after a bare SIGSTOP.
  if (!same_modes(found, modes_->keys)) modes_->start = found;
  termios& keys = modes_->keys;
  keys = modes_->start;
  keys.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  // Ctrl+C, Ctrl+Z and Ctrl+\ arrive as bytes, as on the terminal display.
  keys.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  arm_emergency_restore(fd, modes_->start, "");
  // Only input changes: nothing written waits to be drained first.
  if (::tcsetattr(fd, TCSANOW, &keys) != 0) {
    disarm_emergency_restore();
    return;
  }
  taken_ = true;
}

void NoneDisplay::give_terminal_back() {
  if (!taken_) return;
  ::tcsetattr(terminal_fd_.get(), TCSANOW, &modes_->start);
  taken_ = false;
  disarm_emergency_restore();
}

void NoneDisplay::write_start_console(std::span<const std::uint8_t> bytes) {
  write_all(STDOUT_FILENO, bytes);
}

bool NoneDisplay::wait_for(PcKey& key) {
  if (type_ahead_.wait_for(key)) return true;
  say_on_standard_error_first(
      "kestuvan: standard input ended before the divisions were given: give them with "
      "--divisions N, or keep standard input open until they are typed\n");
  return false;
}

void NoneDisplay::read_piped_keys() {
  std::array<std::uint8_t, 256> bytes{};
  bool after_carriage_return = false;
  for (;;) {
    std::array<pollfd, 2> fds{{{wake_.get(), POLLIN, 0}, {input_fd_, POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    const ssize_t count = ::read(input_fd_, bytes.data(), bytes.size());
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count <= 0) {
      // From now on keys come from nowhere; a prompt still waiting for one fails.
      type_ahead_.end_keys();
      wait_to_be_ended(wake_.get());
      return;
    }
    for (ssize_t i = 0; i < count; ++i) {
      const std::uint8_t byte = bytes[static_cast<std::size_t>(i)];
      const bool ignored = byte == LINE_FEED && after_carriage_return;
      after_carriage_return = byte == CARRIAGE_RETURN;
      if (ignored) continue;
      type_ahead_.push(PcKey{byte == LINE_FEED ? CARRIAGE_RETURN : byte, 0});
    }
  }
}

void NoneDisplay::read_terminal_keys() {
  const int fd = terminal_fd_.get();
  std::vector<PcKey> keys;
  keys.reserve(512);
  std::array<std::uint8_t, 256> bytes{};
  for (;;) {
    keys.clear();
    if (!taken_) {
      // Brought to the foreground with no continue seen: the modes are set from here. Never
      // waits: the session lock may be held by one that is stopping this thread.
      std::unique_lock session(session_mutex_, std::try_to_lock);
      if (session.owns_lock() && shown_ && !stopped_ && in_foreground(fd)) take_terminal();
    }
    const bool taken = taken_;
    int timeout = taken ? -1 : IDLE_POLL_MS;
    if (const auto deadline = decoder_.deadline(); taken && deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - KeyClock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    std::array<pollfd, 2> fds{{{wake_.get(), POLLIN, 0}, {fd, POLLIN, 0}}};
    const int ready = ::poll(fds.data(), taken ? 2 : 1, timeout);
    if (ready < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
    if (taken && fds[1].revents != 0) {
      const ssize_t got = ::read(fd, bytes.data(), bytes.size());
      if (got > 0) {
        decoder_.feed(std::span(bytes.data(), static_cast<std::size_t>(got)), KeyClock::now(),
                      keys);
      } else if (got == 0 || errno == EIO) {
        if (in_foreground(fd)) {
          ::kill(::getpid(), SIGHUP);  // the terminal has gone away
          wait_to_be_ended(wake_.get());
          return;
        }
        // Sent to the background: the terminal is another job's until brought back.
        const std::lock_guard session(session_mutex_);
        taken_ = false;
        disarm_emergency_restore();
      } else if (errno != EINTR && errno != EAGAIN) {
        return;
      }
    } else {
      decoder_.expire(KeyClock::now(), keys);
    }
    for (const PcKey key : keys) type_ahead_.push(key);
  }
}

}  // namespace kestuvan
