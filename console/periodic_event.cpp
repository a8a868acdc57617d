/*
 * Counts timer ticks down to a periodic event and runs its handler at the flow's check points. A
 * tick raises `expired` and `due`; delivery turns `expired` into `pending`, then
 * `delivery_queued`, then the call. Only the atomics cross to the tick side, so the plain fields
 * must be touched by the flow alone.
 */
#include "console/periodic_event.h"

namespace kestuvan {

void on_timer_tick(PeriodicEvent& event) {
  if (!event.counting.load(std::memory_order_acquire)) {
    return;
  }
  // fetch_sub returns the count before the subtraction, so 1 marks the tick that reaches zero.
  if (event.countdown_ticks.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    event.countdown_ticks.store(event.interval_ticks.load(std::memory_order_relaxed),
                                std::memory_order_relaxed);
    event.expired.store(true, std::memory_order_release);
    event.due.store(1, std::memory_order_release);
  }
}

void deliver_periodic_event(PeriodicEvent& event) {
  const bool keep_due = event.check_hook != nullptr && event.check_hook(event.check_hook_context);
  // Cleared before `expired` is read, so a tick that comes later raises it again for the next
  // check point.
  event.due.store(0, std::memory_order_release);
  if (keep_due) {
    event.due.store(1, std::memory_order_relaxed);
  }
  if (event.counting.load(std::memory_order_acquire) &&
      event.expired.load(std::memory_order_acquire)) {
    event.expired.store(false, std::memory_order_release);
    // While Held, an expiry is only remembered, and several of them merge into one pending
    // delivery.
    if (event.state != EventState::Off && !event.pending) {
      event.pending = true;
      if (event.state == EventState::On && event.handler != nullptr) {
        event.delivery_queued = true;
      }
    }
  }
  if (!event.delivery_queued) {
    return;
  }
  event.delivery_queued = false;
  event.pending = false;
  // Held keeps a check point inside the handler from calling it again, unless the handler arms the
  // event anew.
  event.state = EventState::Held;
  event.handler(event.handler_context);
  // Any other state means the handler itself armed or disarmed the event, and that choice stands.
  if (event.state == EventState::Held) {
    event.state = EventState::On;
    if (event.pending) {
      event.delivery_queued = true;
      event.due.store(1, std::memory_order_release);
    }
  }
}

void arm_periodic_event(PeriodicEvent& event, std::int32_t interval_seconds, EventHandler handler,
                        void* handler_context) {
  if (!event.tick_source_installed && event.tick_source != nullptr) {
    event.tick_source->install(event);
    event.tick_source_installed = true;
  }
  // 3 seconds give 54 + 0 + 1 = 55 ticks.
  const std::uint32_t ticks = seconds_to_ticks(interval_seconds);
  event.interval_ticks.store(ticks, std::memory_order_relaxed);
  event.countdown_ticks.store(ticks, std::memory_order_relaxed);
  event.handler = handler;
  event.handler_context = handler_context;
  // Stored after the countdown, with release, so a tick that sees `counting` also sees the new
  // count.
  event.counting.store(true, std::memory_order_release);
  event.state = EventState::On;
  if (event.pending) {
    event.delivery_queued = true;
  }
  event.due.store(1, std::memory_order_release);
}

void disarm_periodic_event(PeriodicEvent& event) {
  // Counting stops before `expired` is cleared, so the tick source cannot raise it again.
  event.counting.store(false, std::memory_order_release);
  event.expired.store(false, std::memory_order_release);
  event.state = EventState::Off;
  event.pending = false;
  event.delivery_queued = false;
}

void shutdown_periodic_event(PeriodicEvent& event) {
  if (event.tick_source_installed) {
    event.tick_source->remove();
    event.tick_source_installed = false;
  }
}

}  // namespace kestuvan
