#include "platform/none/none_display.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "platform/io/fd_io.h"
#include "platform/io/setup_error.h"

namespace kestuvan {
namespace {

constexpr std::uint8_t CARRIAGE_RETURN = 13;
constexpr std::uint8_t LINE_FEED = 10;

// A terminal or a pipe can bring keys; a file or /dev/null would only bring its end at once.
bool brings_keys(int fd) {
  if (::isatty(fd) == 1) return true;
  struct stat status {};
  return ::fstat(fd, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

}  // namespace

NoneDisplay::NoneDisplay(int input_fd) : input_fd_(input_fd) {
  wake_ = OwnedFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_) {
    throw_setup_error("display none: cannot create its event descriptor", errno,
                      "raise the limit of open files (ulimit -n)");
  }
  if (brings_keys(input_fd_)) {
    key_reader_ =
        start_thread("display none: key reader thread", OWN_THREAD_STACK, [this] { read_keys(); });
  }
}

NoneDisplay::~NoneDisplay() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
  if (key_reader_.joinable()) key_reader_.join();
}

bool NoneDisplay::enter_graphics_mode(const ScreenGrid& /*grid*/) { return true; }

void NoneDisplay::write_start_console(std::span<const std::uint8_t> bytes) {
  write_all(STDOUT_FILENO, bytes);
}

void NoneDisplay::read_keys() {
  std::array<std::uint8_t, 256> bytes{};
  bool after_carriage_return = false;
  bool input_open = true;  // after its end, keys come from nowhere; the thread waits to be ended
  for (;;) {
    std::array<pollfd, 2> fds{{{wake_.get(), POLLIN, 0}, {input_fd_, POLLIN, 0}}};
    if (::poll(fds.data(), input_open ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    const ssize_t count = ::read(input_fd_, bytes.data(), bytes.size());
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count <= 0) {
      input_open = false;
      continue;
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

}  // namespace kestuvan
