#pragma once
// The PC timer tick on Linux: a thread that runs on_timer_tick at every multiple of
// 65536 / 1193182 s after its start. Deadlines are absolute, so a late wake-up never shifts
// the ticks after it.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "console/devices.h"

namespace kestuvan {

// Nanoseconds of the monotonic clock.
using MonotonicNanoseconds = std::int64_t;

// When tick `k` falls due: start + k * 65536 / 1193182 s, rounded down to the nanosecond.
MonotonicNanoseconds tick_deadline(MonotonicNanoseconds start, std::uint64_t k);
// The number of ticks due at `now`: the largest k with tick_deadline(start, k) <= now.
std::uint64_t ticks_due(MonotonicNanoseconds start, MonotonicNanoseconds now);

// The tick thread's clock and sleep.
class TickTimer {
 public:
  virtual ~TickTimer() = default;
  virtual MonotonicNanoseconds now() = 0;
  // Sleeps until `deadline`; false, at once, when a stop has been requested.
  virtual bool wait_until(MonotonicNanoseconds deadline) = 0;
  virtual void request_stop() = 0;
  virtual void clear_stop() = 0;
};

using TickRoutine = void (*)(void* context);

// The tick thread's work: `tick` once for each deadline k = 1, 2, ... after `start`, also for
// deadlines passed while it slept, until the timer is stopped.
void run_ticks(TickTimer& timer, MonotonicNanoseconds start, TickRoutine tick, void* context);

// CLOCK_MONOTONIC, with a sleep that a stop request cuts short.
class MonotonicTickTimer final : public TickTimer {
 public:
  MonotonicNanoseconds now() override;
  bool wait_until(MonotonicNanoseconds deadline) override;
  void request_stop() override;
  void clear_stop() override;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
};

class RealTickSource final : public TickSource {
 public:
  RealTickSource() = default;
  // A test's own timer; it must outlive the tick source.
  explicit RealTickSource(TickTimer& timer) : timer_(&timer) {}
  ~RealTickSource() override;
  RealTickSource(const RealTickSource&) = delete;
  RealTickSource& operator=(const RealTickSource&) = delete;

  // Starts the tick thread, with every signal blocked; SetupError when it cannot start.
  void install(PeriodicEvent& event) override;
  // Stops and joins the tick thread; does nothing when it is not running.
  void remove() override;

 private:
  MonotonicTickTimer own_timer_;
  TickTimer* timer_ = &own_timer_;
  std::thread thread_;
};

}  // namespace kestuvan
