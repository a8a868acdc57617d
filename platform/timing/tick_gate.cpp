/*
 * Decides when raised timer ticks reach the periodic event. Two running totals, raised_ and
 * passed_, describe the backlog, and busy_ keeps two threads from running the event at once. open
 * and close spin until they hold busy_, whereas let_through gives up when it is taken and leaves
 * the backlog to its holder or a later call.
 */
#include "platform/timing/tick_gate.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "console/periodic_event.h"
#include "platform/io/setup_error.h"
#include "platform/timing/real_tick_source.h"

namespace kestuvan {

TickGate::TickGate() : wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (!wake_) {
    throw_setup_error("timer tick wake-up: eventfd", errno,
                      "too many open files or too little "
                      "memory");
  }
}

void TickGate::claim() {
  // The sampling side holds the claim for a few loads at a time.
  while (busy_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
}

void TickGate::open(PeriodicEvent& event, std::int64_t start_ns) {
  claim();
  start_ns_.store(start_ns, std::memory_order_relaxed);
  // Both totals restart under the claim, so that tick 1 is again the first one after start_ns.
  passed_.store(0, std::memory_order_relaxed);
  raised_.store(0, std::memory_order_relaxed);
  event_.store(&event, std::memory_order_relaxed);
  busy_.store(false, std::memory_order_release);
}

void TickGate::raise(std::uint64_t ticks_due) {
  // A running total, not an increment: raise(5) after raise(3) makes two more ticks due. It is
  // stored before the eventfd write so that a thread woken by the write finds the new total.
  raised_.store(ticks_due, std::memory_order_release);
  const std::uint64_t one = 1;
  // A full counter is already a wake-up.
  [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
}

void TickGate::let_through_held(std::uint64_t ticks) { let_through(NO_QUEUED_EDGE, ticks); }

void TickGate::close() {
  claim();
  event_.store(nullptr, std::memory_order_relaxed);
  // Levelling the totals drops the backlog and makes holds_tick false: with 7 raised and 5 passed,
  // ticks 6 and 7 never run.
  passed_.store(raised_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  busy_.store(false, std::memory_order_release);
}

void TickGate::clear_wake() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = ::read(wake_.get(), &count, sizeof count);
}

std::int64_t TickGate::latest_deadline_ns() const {
  const std::uint64_t passed = passed_.load(std::memory_order_relaxed);
  if (event_.load(std::memory_order_relaxed) == nullptr || passed == 0) return NO_QUEUED_EDGE;
  return tick_deadline(start_ns_.load(std::memory_order_relaxed), passed);
}

bool TickGate::let_through(std::int64_t next_edge_ns, std::uint64_t ticks) {
  if (busy_.exchange(true, std::memory_order_acquire)) {
    // This call has left passed_ alone, so whatever the holder does not let through still counts
    // as held.
    return false;
  }
  PeriodicEvent* const event = event_.load(std::memory_order_relaxed);
  const std::int64_t start = start_ns_.load(std::memory_order_relaxed);
  const std::uint64_t raised = raised_.load(std::memory_order_acquire);
  // With 5 raised, 3 passed and a limit of 4, only tick 4 can go through here.
  const std::uint64_t last = raised < ticks ? raised : ticks;
  std::uint64_t passed = passed_.load(std::memory_order_relaxed);
  const std::uint64_t before = passed;
  // An edge exactly at a tick's deadline happened when the tick fell due: after it.
  while (event != nullptr && passed < last && tick_deadline(start, passed + 1) <= next_edge_ns) {
    // Runs with the claim held, so close waits for it to finish. The handler must not open or
    // close this gate itself, as claim would then spin forever.
    on_timer_tick(*event);
    ++passed;
  }
  passed_.store(passed, std::memory_order_relaxed);
  busy_.store(false, std::memory_order_release);
  return passed != before;
}

}  // namespace kestuvan
