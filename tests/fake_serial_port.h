#pragma once
// A serial port in memory behind the serial source's kernel calls: modem bits, outputs, the
// refusals a real port gives, and the counts of line changes that a UART's interrupt keeps,
// which see a pulse too narrow for any poll of the bits. The wait for a change blocks its
// thread as TIOCMIWAIT does, until a change or the wake-up; it touches only atomics, since it
// runs on a thread of its own. Its descriptors are real (of /dev/null), so OwnedFd may close
// them.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>

#include "platform/sensors/serial_calls.h"

namespace kestuvan {

class FakeSerialCalls final : public SerialCalls {
 public:
  std::string path = "/dev/ttyUSB0";
  int open_error = 0;         // errno of the open
  int exclusive_error = 0;    // errno of TIOCEXCL (ENOTTY: not a terminal)
  int lines_error = 0;        // errno of TIOCMGET from now on
  int counts_error = EINVAL;  // errno of TIOCGICOUNT: refused unless the test makes a UART
  int bits = 0;               // the modem bits TIOCMGET gives
  int raised = 0;             // the outputs raised
  bool exclusive = false;
  int modem_reads = 0;
  int count_reads = 0;
  int waits = 0;
  bool real_sleep = false;  // the waits sleep as the kernel's do, until ready or the timeout
  int last_ready = 0;       // what the last wait gave
  serial_icounter_struct counts{};
  SerialPortKind kind{"ftdi_sio", true};
  // Runs at each wait, as the world goes on while the pass sleeps.
  std::function<void()> while_waiting;
  // errno of every wait for a change (a driver without TIOCMIWAIT), 0: it waits.
  std::atomic<int> change_wait_error{0};
  std::atomic<int> change_waits{0};       // begun
  std::atomic<int> change_wait_wakes{0};  // wake_change_wait calls

  // A native UART: the interrupt counts every change.
  void make_uart() {
    counts_error = 0;
    kind = SerialPortKind{"serial8250", false};
  }
  // A change of one input, as the interrupt counts it.
  void change(int bit) {
    bits ^= bit;
    ++count_of(bit);
    moved();
  }
  // A pulse and its return, between two reads: the bits show nothing, the count shows both.
  void narrow_pulse(int bit) {
    count_of(bit) += 2;
    moved();
  }

  int open_port(const std::string& device) override {
    if (device != path) return -ENOENT;
    if (open_error != 0) return -open_error;
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  int take_exclusive(int) override {
    if (exclusive_error != 0) return -exclusive_error;
    exclusive = true;
    return 0;
  }
  int modem_bits(int, int& out) override {
    ++modem_reads;
    if (lines_error != 0) return -lines_error;
    out = bits;
    return 0;
  }
  int raise_outputs(int, int outputs) override {
    raised |= outputs;
    return 0;
  }
  int interrupt_counts(int, serial_icounter_struct& out) override {
    ++count_reads;
    if (counts_error != 0) return -counts_error;
    out = counts;
    return 0;
  }
  int wait(int wake_fd, int change_fd, long timeout_ns) override {
    ++waits;
    if (while_waiting) while_waiting();
    pollfd fds[2] = {{wake_fd, POLLIN, 0}, {change_fd, POLLIN, 0}};
    const int timeout_ms = real_sleep ? static_cast<int>(timeout_ns / 1'000'000) : 0;
    last_ready = ::poll(fds, 2, timeout_ms) <= 0
                     ? 0
                     : ((fds[0].revents & POLLIN) != 0 ? SERIAL_WAKE_READY : 0) |
                           ((fds[1].revents & POLLIN) != 0 ? SERIAL_CHANGE_READY : 0);
    return last_ready;
  }
  // As TIOCMIWAIT: what has moved before it begins does not end it.
  int wait_for_change(int, int) override {
    const unsigned before = moves_.load(std::memory_order_acquire);
    const unsigned wakes = wakes_.load(std::memory_order_acquire);
    change_waits.fetch_add(1, std::memory_order_release);
    if (const int error = change_wait_error.load(); error != 0) return -error;
    moves_.wait(before, std::memory_order_acquire);
    return wakes_.load(std::memory_order_acquire) != wakes ? -EINTR : 0;
  }
  void wake_change_wait(pthread_t) override {
    change_wait_wakes.fetch_add(1, std::memory_order_relaxed);
    wakes_.fetch_add(1, std::memory_order_release);
    moves_.fetch_add(1, std::memory_order_release);
    moves_.notify_all();
  }
  SerialPortKind port_kind(const std::string&) override { return kind; }

 private:
  void moved() {
    moves_.fetch_add(1, std::memory_order_release);
    moves_.notify_all();
  }

  int& count_of(int bit) {
    switch (bit) {
      case TIOCM_CTS:
        return counts.cts;
      case TIOCM_DSR:
        return counts.dsr;
      case TIOCM_CAR:
        return counts.dcd;
      default:
        return counts.rng;
    }
  }

  std::atomic<unsigned> moves_{0};  // each change and each wake-up
  std::atomic<unsigned> wakes_{0};
};

}  // namespace kestuvan
