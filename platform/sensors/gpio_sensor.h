#pragma once
// Two GPIO lines as the sensor: the direction line and the pulse line of one chip, read through
// the character device (the `gpio` group, or a udev rule, gives access to it).
//
// Poll mode reads both lines at the same instant on every pass. Events mode has the kernel
// timestamp every edge and queue it; each queued event is one sample, so an edge is counted
// however long the program was descheduled, and the edges the queue dropped are recovered from
// the sequence numbers where their order is known. With no edge queued the pass waits in the
// kernel for an edge or for the tick gate's wake-up, at most one tick; once an edge has woken
// it, it lets the kernel collect more for GPIO_COLLECT_NS (or until the tick) and drains the
// queue in one read. While edges keep coming (the last read found some), the collection
// begins as soon as the ring is empty, with no wait for the first edge: a turning rotor costs
// one wake-up and one read per collection, not per edge.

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

// The kernel's own queue of edge events: the most it grants.
inline constexpr std::uint32_t GPIO_KERNEL_QUEUE = GPIO_V2_LINES_MAX * 16;
// Events taken from the kernel in one read: all it can hold.
inline constexpr std::size_t GPIO_EVENT_RING = GPIO_KERNEL_QUEUE;
// The longest wait for an edge: one timer tick, so that a check point is never further away.
inline constexpr long GPIO_WAIT_NS = 54'925'000;
// How long the edges after the first are left to queue before the read that drains them. Each
// edge carries the kernel's timestamp, so the wait costs no precision, only that much delay.
inline constexpr long GPIO_COLLECT_NS = 5'000'000;
// The fastest edges at which one collection fills at most half the kernel's queue, the other
// half left for a late wake-up. Faster, the queue can overflow (about twice as fast, it does at
// every collection); the sequence numbers then recover what it dropped, or count it as lost.
inline constexpr long GPIO_FASTEST_EDGES_PER_SECOND = 100'000;
static_assert(2 * GPIO_FASTEST_EDGES_PER_SECOND * GPIO_COLLECT_NS / 1'000'000'000 <=
              GPIO_KERNEL_QUEUE);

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
  // Waits for the first edge or the tick (or, `for_the_first` false, takes it as come) and,
  // after an edge, lets more queue for GPIO_COLLECT_NS; 0 or the errno of a failure.
  int wait_for_edges(bool for_the_first);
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
  bool flowing_ = false;   // the last read found events
  std::atomic<std::uint64_t> losses_{0};
  std::array<gpio_v2_line_event, GPIO_EVENT_RING> ring_{};
};

}  // namespace kestuvan
