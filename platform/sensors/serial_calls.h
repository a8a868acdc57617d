#pragma once
// The kernel calls of the serial source; tests put a fake port behind them.

#include <linux/serial.h>
#include <pthread.h>

#include <string>

namespace kestuvan {

struct SerialPortKind {
  std::string driver;  // e.g. "serial8250", "ftdi_sio"; empty where sysfs does not say
  bool usb = false;    // an adapter on the USB, whose lines come in status packets
};

class SerialCalls {
 public:
  virtual ~SerialCalls() = default;
  // Each gives a negative errno on failure.
  // A descriptor of the port, owned by the caller: read and write, no controlling terminal,
  // opened without waiting for a carrier.
  virtual int open_port(const std::string& path) = 0;
  // No other open of the port succeeds until it is closed (TIOCEXCL).
  virtual int take_exclusive(int fd) = 0;
  // The modem-status bits now (TIOCMGET: TIOCM_CTS, TIOCM_DSR, TIOCM_CAR, TIOCM_RNG, ...).
  virtual int modem_bits(int fd, int& bits) = 0;
  // Raises the given outputs (TIOCMBIS: TIOCM_DTR, TIOCM_RTS).
  virtual int raise_outputs(int fd, int bits) = 0;
  // The changes of CTS, DSR, DCD and RI that the port's interrupt counted (TIOCGICOUNT);
  // drivers without the count refuse it.
  virtual int interrupt_counts(int fd, serial_icounter_struct& counts) = 0;
  // Waits at most `timeout_ns` for `wake_fd` or `change_fd` (-1: none) to become readable:
  // SERIAL_WAKE_READY and SERIAL_CHANGE_READY as they are, 0 after the timeout.
  virtual int wait(int wake_fd, int change_fd, long timeout_ns) = 0;
  // Sleeps until one of the inputs in `lines` (TIOCM_CTS, ...) changes, as the interrupt counts
  // it (TIOCMIWAIT): 0 then, -EINTR once wake_change_wait reached `waiter`, the thread in it.
  virtual int wait_for_change(int fd, int lines) = 0;
  // Cuts short the wait_for_change that `waiter` is in; one that it has not yet begun is not.
  virtual void wake_change_wait(pthread_t waiter) = 0;
  // What the device is, from sysfs (/sys/class/tty/NAME/device).
  virtual SerialPortKind port_kind(const std::string& path) = 0;
};

inline constexpr int SERIAL_WAKE_READY = 1;
inline constexpr int SERIAL_CHANGE_READY = 2;

// The calls to the running kernel.
SerialCalls& linux_serial_calls();

}  // namespace kestuvan
