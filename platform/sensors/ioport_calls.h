#pragma once
// The kernel calls of the raw port I/O source (x86 only); tests put a fake port behind them.

#include <cstdint>

namespace kestuvan {

class IoPortCalls {
 public:
  virtual ~IoPortCalls() = default;
  // False where the machine has no port I/O at all (not x86).
  virtual bool machine_has_ports() const { return true; }
  // ioperm(address, 1, on): 0, or a negative errno.
  virtual int grant(std::uint16_t address, bool on) = 0;
  virtual std::uint8_t read(std::uint16_t address) = 0;  // inb
};

// The calls to the running kernel.
IoPortCalls& linux_ioport_calls();

}  // namespace kestuvan
