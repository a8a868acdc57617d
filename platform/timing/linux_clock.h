#pragma once
// The machine's local time of day and its monotonic clock.

#include "console/devices.h"

namespace kestuvan {

class LinuxClock final : public Clock {
 public:
  LinuxClock();
  // Local time, hundredths truncated.
  TimeOfDay time_of_day() override;
  // CLOCK_MONOTONIC.
  double monotonic_seconds() override;
};

}  // namespace kestuvan
