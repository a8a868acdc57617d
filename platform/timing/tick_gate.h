#pragma once
// The timer ticks as a sensor that knows its edges' own times takes them. The tick thread
// raises each tick here and wakes the sensor's wait through an eventfd; the sensor lets a tick
// through to the periodic event once every queued edge before the tick's deadline has been
// handed out, so that each edge is counted in the interval in which it happened. A tick still
// held at the tick thread's next wake-up goes through from there, so none is late by more than
// one tick. No lock: atomics, and a claim that the side finding it taken skips.

#include <atomic>
#include <cstdint>

#include "platform/io/owned_fd.h"

namespace kestuvan {

struct PeriodicEvent;

inline constexpr std::int64_t NO_QUEUED_EDGE = INT64_MAX;

class TickGate {
 public:
  // SetupError when the kernel gives no eventfd.
  TickGate();

  // Readable after a tick has been raised; clear_wake makes it quiet again.
  int wake_fd() const { return wake_.get(); }

  // Tick thread. Ticks from `start_ns` (monotonic) on go to `event`.
  void open(PeriodicEvent& event, std::int64_t start_ns);
  // Ticks 1 to `ticks_due` since the start have fallen due.
  void raise(std::uint64_t ticks_due);
  // Lets through what the sensor still holds of the ticks 1 to `ticks`.
  void let_through_held(std::uint64_t ticks);
  // No tick goes through after it returns; the held ones are dropped.
  void close();

  // Sampling thread. Lets through every raised tick whose deadline is at or before the next
  // queued edge's time (NO_QUEUED_EDGE: all of them); true when one went through.
  bool let_through_before(std::int64_t next_edge_ns) {
    return holds_tick() && let_through(next_edge_ns, UINT64_MAX);
  }
  // A raised tick has not gone through yet, though its wake-up may have been cleared.
  bool holds_tick() const {
    return passed_.load(std::memory_order_relaxed) != raised_.load(std::memory_order_acquire);
  }
  void clear_wake();
  // The deadline of the latest tick let through since the gate opened; NO_QUEUED_EDGE before
  // the first of them, or while the gate is closed.
  std::int64_t latest_deadline_ns() const;

 private:
  bool let_through(std::int64_t next_edge_ns, std::uint64_t ticks);
  void claim();

  OwnedFd wake_;
  std::atomic<PeriodicEvent*> event_{nullptr};
  std::atomic<std::int64_t> start_ns_{0};
  std::atomic<std::uint64_t> raised_{0};  // ticks since the start that fell due
  std::atomic<std::uint64_t> passed_{0};  // ticks since the start let through
  std::atomic<bool> busy_{false};         // one side is letting ticks through
};

}  // namespace kestuvan
