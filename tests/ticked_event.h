#pragma once

#include "console/periodic_event.h"

namespace kestuvan::testing {

// A periodic event whose every tick expires it, to see when a tick went through.
struct TickedEvent {
  PeriodicEvent event;
  TickedEvent() {
    event.interval_ticks.store(1);
    event.countdown_ticks.store(1);
    event.counting.store(true);
  }
  // True once for each tick that went through since the last call.
  bool ticked() { return event.due.exchange(0) != 0; }
};

}  // namespace kestuvan::testing
