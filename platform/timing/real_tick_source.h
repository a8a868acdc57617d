#pragma once
// The PC timer tick on Linux: a thread that runs on_timer_tick at every multiple of
// TIMER_TICK_SECONDS after its start. Deadlines are absolute, so a late wake-up never shifts
// the ticks after it.

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "console/devices.h"
#include "platform/process/thread_start.h"
#include "platform/timing/tick_gate.h"

namespace kestuvan {

// Nanoseconds of the monotonic clock.
using MonotonicNanoseconds = std::int64_t;

// When tick `k` falls due: start + k * TIMER_COUNTS_PER_TICK / TIMER_INPUT_HZ s, rounded down
// to the nanosecond.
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
// The same through a sensor's gate: each wake-up raises the ticks due and lets through those
// the sensor still holds from the wake-up before.
void run_gated_ticks(TickTimer& timer, MonotonicNanoseconds start, TickGate& gate);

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

// The tick thread is made when the source is, at set-up, with every signal blocked, so that a
// failure to make it is a set-up failure; install only switches it on, from the current time,
// and remove switches it off again.
class RealTickSource final : public TickSource {
 public:
  // SetupError when the tick thread cannot start.
  // With a gate, the ticks go through the sensor that owns it; it must outlive the source.
  explicit RealTickSource(TickGate* gate = nullptr);
  // A test's own timer; it must outlive the tick source.
  explicit RealTickSource(TickTimer& timer, TickGate* gate = nullptr);
  ~RealTickSource() override;
  RealTickSource(const RealTickSource&) = delete;
  RealTickSource& operator=(const RealTickSource&) = delete;

  // Ticks for `event` from now on; does nothing while already ticking.
  void install(PeriodicEvent& event) override;
  // Cuts the tick thread's sleep short; once it returns no tick runs until the next install.
  void remove() override;

 private:
  void start_thread();
  void serve();

  MonotonicTickTimer own_timer_;
  TickTimer* timer_ = &own_timer_;
  TickGate* gate_ = nullptr;

  std::mutex mutex_;
  std::condition_variable changed_;
  PeriodicEvent* event_ = nullptr;  // set while switched on
  MonotonicNanoseconds start_ = 0;
  bool ticking_ = false;  // the thread is inside run_ticks
  bool quit_ = false;
  std::uint64_t installs_ = 0;  // each install's number, so that none is missed
  StartedThread thread_;
};

}  // namespace kestuvan
