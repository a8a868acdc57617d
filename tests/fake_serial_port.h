#pragma once
// A serial port in memory behind the serial source's kernel calls: modem bits, outputs, and the
// refusals a real port gives. Its descriptors are real (of /dev/null), so OwnedFd may close them.

#include <fcntl.h>

#include <string>

#include "platform/sensors/serial_calls.h"

namespace kestuvan {

class FakeSerialCalls final : public SerialCalls {
 public:
  std::string path = "/dev/ttyUSB0";
  int open_error = 0;       // errno of the open
  int exclusive_error = 0;  // errno of TIOCEXCL (ENOTTY: not a terminal)
  int lines_error = 0;      // errno of TIOCMGET from now on
  int bits = 0;             // the modem bits TIOCMGET gives
  int raised = 0;           // the outputs raised
  bool exclusive = false;
  int modem_reads = 0;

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
};

}  // namespace kestuvan
