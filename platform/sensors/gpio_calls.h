#pragma once
// The kernel calls of the GPIO source, through the character device's v2 uAPI: libgpiod 1.6 in
// Debian 12 speaks only the v1 uAPI, so the source talks to the kernel itself. Tests put a fake
// chip behind the same calls.

#include <linux/gpio.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kestuvan {

class GpioCalls {
 public:
  virtual ~GpioCalls() = default;
  // The character devices of the chips present, e.g. "/dev/gpiochip0", in the order of N.
  virtual std::vector<std::string> chip_paths() = 0;
  // Each of the calls below gives a negative errno on failure.
  // A descriptor of the chip, owned by the caller.
  virtual int open_chip(const std::string& path) = 0;
  virtual int chip_info(int chip_fd, gpiochip_info& info) = 0;
  // `info.offset` names the line.
  virtual int line_info(int chip_fd, gpio_v2_line_info& info) = 0;
  // On success `request.fd` is the lines' descriptor, owned by the caller; reading it never
  // waits.
  virtual int request_lines(int chip_fd, gpio_v2_line_request& request) = 0;
  virtual int get_values(int lines_fd, gpio_v2_line_values& values) = 0;
  // Up to `capacity` queued edge events, oldest first: their number, or -EAGAIN when none is
  // queued.
  virtual long read_events(int lines_fd, gpio_v2_line_event* events, std::size_t capacity) = 0;
  // Waits at most `timeout_ns` for an event queued on the lines or for `wake_fd` (-1: none) to
  // become readable: GPIO_LINES_READY and GPIO_WAKE_READY as they are, 0 after the timeout.
  virtual int wait_for_events(int lines_fd, int wake_fd, long timeout_ns) = 0;
  // Sleeps `timeout_ns` while the kernel queues more edges, cut short when `wake_fd` becomes
  // readable: GPIO_WAKE_READY then, 0 after the timeout.
  virtual int wait_for_wake(int wake_fd, long timeout_ns) = 0;
};

inline constexpr int GPIO_LINES_READY = 1;
inline constexpr int GPIO_WAKE_READY = 2;

// The calls to the running kernel.
GpioCalls& linux_gpio_calls();

}  // namespace kestuvan
