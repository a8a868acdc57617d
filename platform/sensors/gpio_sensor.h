#pragma once
// Two GPIO lines as the sensor: the direction line and the pulse line of one chip, read through
// the character device (the `gpio` group, or a udev rule, gives access to it).
//
// Poll mode reads both lines at the same instant on every pass. Events mode has the kernel
// timestamp every edge and queue it; each queued event is one sample, so an edge is counted
// however long the program was descheduled, as long as the kernel's queue did not overflow.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "console/devices.h"
#include "platform/io/owned_fd.h"
#include "platform/sensors/gpio_calls.h"
#include "platform/sensors/gpio_events.h"
#include "platform/sensors/gpio_setting.h"

namespace kestuvan {

// Events taken from the kernel in one read.
inline constexpr std::size_t GPIO_EVENT_RING = 256;

class GpioSensor final : public SensorPort {
 public:
  // Finds the chip and the lines and requests them; SetupError, naming the chip, the line and
  // what to do, when that fails.
  GpioSensor(const GpioSetting& setting, GpioCalls& calls);

  // Poll: the levels now. Events: the levels just after the next queued edge, or the levels
  // after the last edge when none is queued. UNACCEPTED_SAMPLE when the read fails.
  std::uint8_t read_status_port() override;
  // Read from another thread than the pass: an atomic the pass alone writes.
  std::uint64_t known_losses() override { return losses_.load(std::memory_order_relaxed); }

  // Poll or Events, as granted.
  GpioMode mode() const { return mode_; }

 private:
  std::uint8_t read_polled();
  std::uint8_t read_event();

  GpioCalls& calls_;
  OwnedFd lines_;
  GpioMode mode_ = GpioMode::Poll;
  GpioEventDecoder decoder_;
  std::size_t next_ = 0;   // the next event of the ring to take
  std::size_t count_ = 0;  // events in the ring
  std::atomic<std::uint64_t> losses_{0};
  std::array<gpio_v2_line_event, GPIO_EVENT_RING> ring_{};
};

}  // namespace kestuvan
