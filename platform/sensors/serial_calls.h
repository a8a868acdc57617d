#pragma once
// The kernel calls of the serial source; tests put a fake port behind them.

#include <string>

namespace kestuvan {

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
};

// The calls to the running kernel.
SerialCalls& linux_serial_calls();

}  // namespace kestuvan
