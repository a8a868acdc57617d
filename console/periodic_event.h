#pragma once
// The clock and the one periodic event. The tick source only raises flags;
// the handler runs at check points of the flow, never inside a step.

#include <atomic>
#include <cstdint>

#include "console/devices.h"

namespace kestuvan {

// The PC timer: its input counts at TIMER_INPUT_HZ, and a tick is TIMER_COUNTS_PER_TICK counts.
inline constexpr std::uint64_t TIMER_INPUT_HZ = 1'193'182;
inline constexpr std::uint64_t TIMER_COUNTS_PER_TICK = 65'536;
inline constexpr double TIMER_TICK_SECONDS =
    static_cast<double>(TIMER_COUNTS_PER_TICK) / static_cast<double>(TIMER_INPUT_HZ);

enum class EventState : std::uint8_t { Off, On, Held };

using EventHandler = void (*)(void* context);
// Run first at every check point that finds `due` raised; true keeps `due` raised.
using CheckHook = bool (*)(void* context);

struct PeriodicEvent {
  // Flow side.
  EventState state = EventState::Off;
  bool pending = false;
  bool delivery_queued = false;
  EventHandler handler = nullptr;
  void* handler_context = nullptr;
  TickSource* tick_source = nullptr;
  bool tick_source_installed = false;
  CheckHook check_hook = nullptr;
  void* check_hook_context = nullptr;

  // Shared with the tick source; each flag is one indivisible store.
  std::atomic<std::uint32_t> interval_ticks{0};
  std::atomic<std::uint32_t> countdown_ticks{0};
  std::atomic<bool> counting{false};
  std::atomic<bool> expired{false};
  std::atomic<std::uint16_t> due{0};
};

// The ticks of an interval of n whole seconds: 18.2 × n, rounded.
constexpr std::uint32_t seconds_to_ticks(std::int32_t interval_seconds) {
  const auto n = static_cast<std::uint32_t>(interval_seconds);
  const std::uint32_t q = n / 5;
  const std::uint32_t r = n % 5;
  return 18 * n + q + (r > 2 ? 1 : 0);
}

void arm_periodic_event(PeriodicEvent& event, std::int32_t interval_seconds, EventHandler handler,
                        void* handler_context);
void disarm_periodic_event(PeriodicEvent& event);
void shutdown_periodic_event(PeriodicEvent& event);

// The tick source's routine, once per timer tick, on whatever thread counts them.
void on_timer_tick(PeriodicEvent& event);

void deliver_periodic_event(PeriodicEvent& event);

// The check point: with nothing due, one load and one branch.
inline void check_periodic_event(PeriodicEvent& event) {
  if (event.due.load(std::memory_order_acquire) == 0) [[likely]] {
    return;
  }
  deliver_periodic_event(event);
}

}  // namespace kestuvan
