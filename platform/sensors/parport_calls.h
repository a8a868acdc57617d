#pragma once
// The kernel calls of the parallel-port source (ppdev); tests put a fake port behind them.

#include <cstdint>
#include <string>

namespace kestuvan {

class ParportCalls {
 public:
  virtual ~ParportCalls() = default;
  // Each gives a negative errno on failure.
  // A descriptor of the port, owned by the caller.
  virtual int open_port(const std::string& path) = 0;
  // No other program may claim the port (PPEXCL); only before the claim.
  virtual int take_exclusive(int fd) = 0;
  virtual int claim(int fd) = 0;  // PPCLAIM
  virtual void release(int fd) = 0;
  virtual int read_status(int fd, std::uint8_t& status) = 0;  // PPRSTATUS
};

// The calls to the running kernel.
ParportCalls& linux_parport_calls();

}  // namespace kestuvan
