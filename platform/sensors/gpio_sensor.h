#pragma once
// Two GPIO lines as the sensor: the direction line and the pulse line of one chip, read through
// the character device (the `gpio` group, or a udev rule, gives access to it).
//
// Poll mode reads both lines at the same instant on every pass. Events mode has the kernel
// timestamp every edge and queue it; each queued event is one sample, so an edge is counted
// however long the program was descheduled, and the edges the queue dropped are recovered from
// the sequence numbers where their order is known. With no edge queued the pass waits in the
// kernel for an edge or for the tick gate's wake-up, at most one tick.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "console/devices.h"
#include "platform/io/owned_fd.h"
#include "platform/sensors/gpio_calls.h"
#include "platform/sensors/gpio_events.h"
#include "platform/sensors/gpio_setting.h"
#include "platform/sensors/read_faults.h"
#include "platform/sensors/sensor_details.h"
#include "platform/timing/tick_gate.h"

namespace kestuvan {

// Events taken from the kernel in one read.
inline constexpr std::size_t GPIO_EVENT_RING = 256;
// The kernel's own queue of edge events: the most it grants.
inline constexpr std::uint32_t GPIO_KERNEL_QUEUE = GPIO_V2_LINES_MAX * 16;
// The longest wait for an edge: one timer tick, so that a check point is never further away.
inline constexpr long GPIO_WAIT_NS = 54'925'000;

class GpioSensor final : public SensorPort, public SensorDetails {
 public:
  // Finds the chip and the lines and requests them; SetupError, naming the chip, the line and
  // what to do, when that fails.
  GpioSensor(const GpioSetting& setting, GpioCalls& calls);

  // Poll: the levels now. Events: the levels just after the next edge (queued, or recovered
  // from a gap), or, after a wait that met no edge, the levels after the last one; a tick the
  // gate let through ends a pass too. UNACCEPTED_SAMPLE when the read fails.
  std::uint8_t read_status_port() override;
  // Read from another thread than the pass: atomics the pass alone writes.
  std::uint64_t known_losses() override { return losses_.load(std::memory_order_relaxed); }
  SensorFault fault() override { return faults_.read(); }
  SampleKind sample_kind() const override {
    return mode_ == GpioMode::Events ? SampleKind::Queued : SampleKind::Polled;
  }
  std::int64_t delivered_edge_time_ns() override { return edge_time_; }

  std::string details() const override;
  TickGate* tick_gate() override { return gate_.get(); }

  // Poll or Events, as granted.
  GpioMode mode() const { return mode_; }

 private:
  std::uint8_t read_polled();
  std::uint8_t read_event();
  std::uint8_t failed(int error);

  GpioCalls& calls_;
  OwnedFd lines_;
  GpioMode mode_ = GpioMode::Poll;
  bool fell_back_ = false;  // the setting let the source choose, and edges were refused
  std::unique_ptr<TickGate> gate_;
  std::int64_t edge_time_ = NO_EDGE_TIME;
  ReadFaults faults_;
  GpioEventDecoder decoder_;
  std::size_t next_ = 0;   // the next event of the ring to take
  std::size_t count_ = 0;  // events in the ring
  std::atomic<std::uint64_t> losses_{0};
  std::array<gpio_v2_line_event, GPIO_EVENT_RING> ring_{};
};

}  // namespace kestuvan
