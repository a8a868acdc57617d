#pragma once
// The failed reads of one source: the pass writes them, another thread reads them through
// SensorPort::fault(). One writer, so plain loads and stores of atomics suffice.

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "console/devices.h"

namespace kestuvan {

class ReadFaults {
 public:
  void note(int error_number, bool device_gone) noexcept {
    failed_.store(failed_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    error_.store(error_number, std::memory_order_relaxed);
    if (device_gone) gone_.store(true, std::memory_order_relaxed);
  }
  SensorFault read() const noexcept {
    return SensorFault{failed_.load(std::memory_order_relaxed),
                       error_.load(std::memory_order_relaxed),
                       gone_.load(std::memory_order_relaxed)};
  }

 private:
  std::atomic<std::uint64_t> failed_{0};
  std::atomic<int> error_{0};
  std::atomic<bool> gone_{false};
};

// The errors after which a character device does not come back: it was unplugged or unbound.
constexpr bool device_is_gone(int error_number) {
  return error_number == ENODEV || error_number == ENXIO;
}

}  // namespace kestuvan
