/*
 * Runs a periodic event at absolute deadlines on a dedicated thread that other threads switch on
 * and off. install hands serve an event and a start time under mutex_; serve then stays in
 * run_ticks or run_gated_ticks, which sleep in the timer and work out from the clock how many
 * ticks are due. The thread waits on changed_ between runs and in the timer during one, so ending
 * it has to wake both.
 */
#include "platform/timing/real_tick_source.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <numeric>
#include <string>
#include <system_error>

#include "console/periodic_event.h"
#include "platform/io/setup_error.h"
#include "platform/timing/realtime.h"

namespace kestuvan {
namespace {

// A tick, TIMER_COUNTS_PER_TICK / TIMER_INPUT_HZ s, as TICK_COUNTS / TICK_DENOMINATOR in lowest
// terms (32768 / 596591 s).
constexpr std::uint64_t TICK_COMMON = std::gcd(TIMER_COUNTS_PER_TICK, TIMER_INPUT_HZ);
constexpr std::uint64_t TICK_COUNTS = TIMER_COUNTS_PER_TICK / TICK_COMMON;
constexpr std::uint64_t TICK_DENOMINATOR = TIMER_INPUT_HZ / TICK_COMMON;
constexpr std::uint64_t NANOSECONDS = 1'000'000'000ULL;
constexpr std::uint64_t TICK_NUMERATOR_NS = TICK_COUNTS * NANOSECONDS;

// floor(k * TICK_NUMERATOR_NS / TICK_DENOMINATOR) without a 128-bit product:
// k = q * TICK_DENOMINATOR + r and r * TICK_COUNTS = u * TICK_DENOMINATOR + v, so the product
// splits into parts that fit in 64 bits.
std::uint64_t tick_offset(std::uint64_t k) {
  // For k = 1, q and u are 0 and v is 32768, which gives 54,925,401 ns. For k = 596591, q is 1 and
  // the rest is 0: exactly 32768 s.
  const std::uint64_t q = k / TICK_DENOMINATOR;
  const std::uint64_t r = k % TICK_DENOMINATOR;
  const std::uint64_t x = r * TICK_COUNTS;
  const std::uint64_t u = x / TICK_DENOMINATOR;
  const std::uint64_t v = x % TICK_DENOMINATOR;
  return q * TICK_NUMERATOR_NS + u * NANOSECONDS + v * NANOSECONDS / TICK_DENOMINATOR;
}

void run_on_timer_tick(void* event) { on_timer_tick(*static_cast<PeriodicEvent*>(event)); }

}  // namespace

MonotonicNanoseconds tick_deadline(MonotonicNanoseconds start, std::uint64_t k) {
  return start + static_cast<MonotonicNanoseconds>(tick_offset(k));
}

std::uint64_t ticks_due(MonotonicNanoseconds start, MonotonicNanoseconds now) {
  // Keeps the difference from going negative, which the unsigned cast below would turn into a huge
  // tick count.
  if (now <= start) {
    return 0;
  }
  const auto elapsed = static_cast<std::uint64_t>(now - start);
  // A close guess in floating point, made exact against the deadlines themselves.
  auto k = static_cast<std::uint64_t>(
      static_cast<double>(elapsed) /
      (static_cast<double>(TICK_NUMERATOR_NS) / static_cast<double>(TICK_DENOMINATOR)));
  while (k > 0 && tick_offset(k) > elapsed) {
    --k;
  }
  while (tick_offset(k + 1) <= elapsed) {
    ++k;
  }
  return k;
}

void run_ticks(TickTimer& timer, MonotonicNanoseconds start, TickRoutine tick, void* context) {
  std::uint64_t done = 0;
  while (timer.wait_until(tick_deadline(start, done + 1))) {
    // A wake-up that finds three deadlines passed runs three ticks in a row. A stop is noticed
    // only at the next wait, after the whole batch.
    const std::uint64_t due = ticks_due(start, timer.now());
    for (; done < due; ++done) {
      tick(context);
    }
  }
}

void run_gated_ticks(TickTimer& timer, MonotonicNanoseconds start, TickGate& gate) {
  std::uint64_t done = 0;
  while (timer.wait_until(tick_deadline(start, done + 1))) {
    // Comes before the raise, while done is still the count raised last.
    gate.let_through_held(done);
    const std::uint64_t due = ticks_due(start, timer.now());
    if (due > done) {
      done = due;
      gate.raise(done);
    }
  }
}

MonotonicNanoseconds MonotonicTickTimer::now() {
  // steady_clock is CLOCK_MONOTONIC on Linux.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool MonotonicTickTimer::wait_until(MonotonicNanoseconds deadline) {
  const std::chrono::steady_clock::time_point when{std::chrono::nanoseconds(deadline)};
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping, so a stop requested earlier gives false even when the
  // deadline has already passed.
  return !wake_.wait_until(lock, when, [this] { return stop_; });
}

void MonotonicTickTimer::request_stop() {
  {
    // Set under the lock, or a waiter that has just tested stop_ but is not yet asleep would miss
    // the notification.
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
}

void MonotonicTickTimer::clear_stop() {
  const std::lock_guard lock(mutex_);
  stop_ = false;
}

RealTickSource::RealTickSource(TickGate* gate) : gate_(gate) { start_thread(); }

RealTickSource::RealTickSource(TickTimer& timer, TickGate* gate) : timer_(&timer), gate_(gate) {
  start_thread();
}

void RealTickSource::start_thread() {
  thread_ = kestuvan::start_thread("timer tick thread", OWN_THREAD_STACK, [this] { serve(); });
}

RealTickSource::~RealTickSource() {
  {
    const std::lock_guard lock(mutex_);
    quit_ = true;
    event_ = nullptr;
  }
  timer_->request_stop();
  changed_.notify_all();
  thread_.join();
}

void RealTickSource::serve() {
  std::uint64_t served = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    // The install number keeps a finished run from starting again for the same install while
    // event_ is still set.
    changed_.wait(lock, [&] { return quit_ || (event_ != nullptr && installs_ != served); });
    if (quit_) return;
    served = installs_;
    PeriodicEvent* const event = event_;
    const MonotonicNanoseconds start = start_;
    // Set under the same lock that read event_, so remove either sees a run to wait for or clears
    // event_ before the thread takes it.
    ticking_ = true;
    lock.unlock();
    if (gate_ != nullptr) {
      gate_->open(*event, start);
      run_gated_ticks(*timer_, start, *gate_);
      gate_->close();
    } else {
      run_ticks(*timer_, start, run_on_timer_tick, event);
    }
    lock.lock();
    ticking_ = false;
    changed_.notify_all();
  }
}

void RealTickSource::install(PeriodicEvent& event) {
  // On the sampling thread once the display's threads exist, so that only this one is pinned.
  realtime_ticks_switched_on(thread_.native_handle());
  const std::lock_guard lock(mutex_);
  if (event_ != nullptr) return;
  // The stop left by the last remove persists until cleared here; otherwise the new run would end
  // at its first wait.
  timer_->clear_stop();
  start_ = timer_->now();
  event_ = &event;
  ++installs_;
  changed_.notify_all();
}

void RealTickSource::remove() {
  std::unique_lock lock(mutex_);
  if (event_ == nullptr) return;
  event_ = nullptr;
  timer_->request_stop();
  // Waiting releases mutex_, which serve needs to clear ticking_. Called from within a tick, this
  // would wait for itself.
  changed_.wait(lock, [this] { return !ticking_; });
}

}  // namespace kestuvan
