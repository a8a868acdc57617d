#pragma once
// A GPIO chip in memory behind the GPIO source's kernel calls: lines with levels and names, the
// kernel's queue of edge events with their sequence numbers (as long as a test needs, or as
// long as the request asked, dropping the oldest when full), and the refusals a real chip
// gives. Its descriptors are real (of /dev/null), so OwnedFd may close them.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/sensors/gpio_calls.h"

namespace kestuvan {

struct FakeGpioLine {
  std::string name;
  bool level = false;
  std::string consumer;  // not empty: another program holds the line
};

struct FakeGpioChip {
  std::string path = "/dev/gpiochip0";
  std::string label = "fake-chip";
  std::vector<FakeGpioLine> lines = std::vector<FakeGpioLine>(8);
  bool detects_edges = true;
  int open_error = 0;  // errno of the open, 0: it opens
};

class FakeGpioCalls final : public GpioCalls {
 public:
  std::vector<FakeGpioChip> chips = {FakeGpioChip{}};
  int read_error = 0;  // errno of every read of the lines from now on, 0: none
  gpio_v2_line_request last_request{};
  int event_reads = 0;
  int batches = 0;  // the reads that found events queued
  int waits = 0;    // the waits for events that found none queued
  int wait_error = 0;
  int collects = 0;  // the waits that let more edges queue after the first
  // The queue holds what the request asked for and, full, drops its oldest event as the
  // kernel's does; otherwise it holds all a test makes.
  bool kernel_queue = false;
  // Runs at a wait that finds no event queued, as the world goes on while the pass sleeps;
  // the wait then meets what it queued or the wake-up it gave.
  std::function<void()> while_waiting;
  // Runs at each collection, as edges go on arriving; it ends early at the wake-up it gave.
  std::function<void()> while_collecting;

  // An edge on the line of chip 0 that the kernel queues, at `time_ns` (monotonic) or, by
  // default, 1 µs after the one before.
  void edge(std::uint32_t offset, bool rising, std::int64_t time_ns = 0) {
    if (kernel_queue && queue_.size() == last_request.event_buffer_size) queue_.pop_front();
    queue_.push_back(next_event(offset, rising, time_ns));
    chips[0].lines[offset].level = rising;
  }
  // An edge the kernel saw but dropped when its queue overflowed.
  void dropped_edge(std::uint32_t offset, bool rising) {
    next_event(offset, rising, 0);
    chips[0].lines[offset].level = rising;
  }
  // A change too fast for the interrupt: the level moves, no event.
  void unseen_change(std::uint32_t offset) {
    chips[0].lines[offset].level = !chips[0].lines[offset].level;
  }

  std::vector<std::string> chip_paths() override {
    std::vector<std::string> paths;
    for (const FakeGpioChip& chip : chips) paths.push_back(chip.path);
    return paths;
  }

  int open_chip(const std::string& path) override {
    for (std::size_t i = 0; i < chips.size(); ++i) {
      if (chips[i].path == path) {
        if (chips[i].open_error != 0) return -chips[i].open_error;
        const int fd = descriptor();
        chip_of_[fd] = i;
        return fd;
      }
    }
    return -ENOENT;
  }

  int chip_info(int chip_fd, gpiochip_info& info) override {
    const FakeGpioChip& chip = chips[chip_of_.at(chip_fd)];
    info = {};
    std::strncpy(info.name, chip.path.substr(5).c_str(), sizeof info.name - 1);
    std::strncpy(info.label, chip.label.c_str(), sizeof info.label - 1);
    info.lines = static_cast<std::uint32_t>(chip.lines.size());
    return 0;
  }

  int line_info(int chip_fd, gpio_v2_line_info& info) override {
    const FakeGpioChip& chip = chips[chip_of_.at(chip_fd)];
    if (info.offset >= chip.lines.size()) return -EINVAL;
    const FakeGpioLine& line = chip.lines[info.offset];
    const std::uint32_t offset = info.offset;
    info = {};
    info.offset = offset;
    std::strncpy(info.name, line.name.c_str(), sizeof info.name - 1);
    std::strncpy(info.consumer, line.consumer.c_str(), sizeof info.consumer - 1);
    info.flags = GPIO_V2_LINE_FLAG_INPUT | (line.consumer.empty() ? 0 : GPIO_V2_LINE_FLAG_USED);
    return 0;
  }

  int request_lines(int chip_fd, gpio_v2_line_request& request) override {
    const std::size_t index = chip_of_.at(chip_fd);
    const FakeGpioChip& chip = chips[index];
    last_request = request;
    for (std::uint32_t i = 0; i < request.num_lines; ++i) {
      if (!chip.lines.at(request.offsets[i]).consumer.empty()) return -EBUSY;
    }
    const std::uint64_t edges = GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
    if ((request.config.flags & edges) != 0 && !chip.detects_edges) return -ENXIO;
    request.fd = descriptor();
    offsets_.assign(request.offsets, request.offsets + request.num_lines);
    return 0;
  }

  int get_values(int, gpio_v2_line_values& values) override {
    if (read_error != 0) return -read_error;
    values.bits = 0;
    for (std::size_t i = 0; i < offsets_.size(); ++i) {
      if (chips[0].lines[offsets_[i]].level) values.bits |= std::uint64_t{1} << i;
    }
    return 0;
  }

  long read_events(int, gpio_v2_line_event* events, std::size_t capacity) override {
    ++event_reads;
    if (read_error != 0) return -read_error;
    if (queue_.empty()) return -EAGAIN;
    ++batches;
    std::size_t taken = 0;
    for (; taken < capacity && !queue_.empty(); ++taken) {
      events[taken] = queue_.front();
      queue_.pop_front();
    }
    return static_cast<long>(taken);
  }

  // Never sleeps: what is ready after `while_waiting`, else the timeout at once.
  int wait_for_events(int, int wake_fd, long) override {
    if (wait_error != 0) return -wait_error;
    if (queue_.empty()) {
      ++waits;
      if (while_waiting) while_waiting();
    }
    pollfd wake{wake_fd, POLLIN, 0};
    const bool woken = wake_fd >= 0 && ::poll(&wake, 1, 0) == 1;
    return (queue_.empty() ? 0 : GPIO_LINES_READY) | (woken ? GPIO_WAKE_READY : 0);
  }

  // Never sleeps either: the wake-up if `while_collecting` gave one, else the timeout at once.
  int wait_for_wake(int wake_fd, long) override {
    if (wait_error != 0) return -wait_error;
    ++collects;
    if (while_collecting) while_collecting();
    pollfd wake{wake_fd, POLLIN, 0};
    return ::poll(&wake, 1, 0) == 1 ? GPIO_WAKE_READY : 0;
  }

 private:
  // The caller owns it; a number used again after its close is mapped afresh.
  static int descriptor() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

  gpio_v2_line_event next_event(std::uint32_t offset, bool rising, std::int64_t time_ns) {
    gpio_v2_line_event event{};
    ++seqno_;
    event.timestamp_ns = time_ns != 0 ? static_cast<std::uint64_t>(time_ns) : seqno_ * 1000;
    event.id = rising ? GPIO_V2_LINE_EVENT_RISING_EDGE : GPIO_V2_LINE_EVENT_FALLING_EDGE;
    event.offset = offset;
    event.seqno = static_cast<std::uint32_t>(seqno_);
    event.line_seqno = ++line_seqnos_[offset];
    return event;
  }

  std::map<int, std::size_t> chip_of_;
  std::vector<std::uint32_t> offsets_;
  std::deque<gpio_v2_line_event> queue_;
  std::uint64_t seqno_ = 0;
  std::map<std::uint32_t, std::uint32_t> line_seqnos_;
};

}  // namespace kestuvan
