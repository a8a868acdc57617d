/*
 * Makes the GPIO source's system calls on Linux: listing the chips under /dev, opening and
 * querying them, requesting lines, reading levels and edge events, and sleeping until an edge or a
 * wake-up. A chip descriptor from open_chip leads to a lines descriptor from request_lines, which
 * the reads and waits then use. The class keeps no state of its own, and failures come back as
 * negative errno values, except that chip_paths gives an empty list when /dev cannot be opened.
 */
#include "platform/sensors/gpio_calls.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>

namespace kestuvan {
namespace {

int result(int value) { return value < 0 ? -errno : value; }

// gpiochip10 after gpiochip9.
bool chip_order(const std::string& a, const std::string& b) {
  // Without leading zeros the shorter path has the smaller number; paths of equal length compare
  // digit by digit.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

class LinuxGpioCalls final : public GpioCalls {
 public:
  std::vector<std::string> chip_paths() override {
    std::vector<std::string> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
      const std::string name = entry.path().filename().string();
      if (std::string_view(name).starts_with("gpiochip")) {
        paths.push_back(entry.path().string());
      }
    }
    std::sort(paths.begin(), paths.end(), chip_order);
    return paths;
  }

  int open_chip(const std::string& path) override {
    return result(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  }

  int chip_info(int chip_fd, gpiochip_info& info) override {
    return result(::ioctl(chip_fd, GPIO_GET_CHIPINFO_IOCTL, &info));
  }

  int line_info(int chip_fd, gpio_v2_line_info& info) override {
    return result(::ioctl(chip_fd, GPIO_V2_GET_LINEINFO_IOCTL, &info));
  }

  int request_lines(int chip_fd, gpio_v2_line_request& request) override {
    if (::ioctl(chip_fd, GPIO_V2_GET_LINE_IOCTL, &request) < 0) {
      return -errno;
    }
    // Without O_NONBLOCK a read of the lines waits for the next edge.
    if (::fcntl(request.fd, F_SETFL, O_NONBLOCK) < 0) {
      // Kept before close, which may overwrite errno.
      const int error = errno;
      ::close(request.fd);
      // The number is closed and may be reused, so the caller must not find it in the request.
      request.fd = -1;
      return -error;
    }
    return 0;
  }

  int get_values(int lines_fd, gpio_v2_line_values& values) override {
    return result(::ioctl(lines_fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &values));
  }

  long read_events(int lines_fd, gpio_v2_line_event* events, std::size_t capacity) override {
    const ssize_t bytes = ::read(lines_fd, events, capacity * sizeof(gpio_v2_line_event));
    if (bytes < 0) {
      return -errno;
    }
    return static_cast<long>(static_cast<std::size_t>(bytes) / sizeof(gpio_v2_line_event));
  }

  int wait_for_events(int lines_fd, int wake_fd, long timeout_ns) override {
    // poll ignores a negative descriptor and leaves its revents 0, so a wake_fd of -1 adds no
    // wake-up.
    pollfd fds[2] = {{lines_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    // ppoll refuses a nanosecond part of a second or more: 1'500'000'000 becomes 1 s and
    // 500'000'000 ns.
    const timespec timeout{timeout_ns / 1'000'000'000L, timeout_ns % 1'000'000'000L};
    const int ready = ::ppoll(fds, 2, &timeout, nullptr);
    if (ready < 0) {
      return -errno;
    }
    // An error or a hang-up on the lines is met by the read that follows.
    constexpr short READABLE = POLLIN | POLLERR | POLLHUP | POLLNVAL;
    return ((fds[0].revents & READABLE) != 0 ? GPIO_LINES_READY : 0) |
           ((fds[1].revents & POLLIN) != 0 ? GPIO_WAKE_READY : 0);
  }

  int wait_for_wake(int wake_fd, long timeout_ns) override {
    pollfd wake{wake_fd, POLLIN, 0};
    const timespec timeout{timeout_ns / 1'000'000'000L, timeout_ns % 1'000'000'000L};
    const int ready = ::ppoll(&wake, 1, &timeout, nullptr);
    if (ready < 0) {
      return -errno;
    }
    return (wake.revents & POLLIN) != 0 ? GPIO_WAKE_READY : 0;
  }
};

}  // namespace

GpioCalls& linux_gpio_calls() {
  static LinuxGpioCalls calls;
  return calls;
}

}  // namespace kestuvan
