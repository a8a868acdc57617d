#include "platform/timing/linux_clock.h"

#include <time.h>

namespace kestuvan {

LinuxClock::LinuxClock() {
  // localtime_r need not read TZ itself.
  ::tzset();
}

TimeOfDay LinuxClock::time_of_day() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  if (::localtime_r(&now.tv_sec, &local) == nullptr) {
    return TimeOfDay{};
  }
  // A leap second (second 60) would read as a whole day.
  const int seconds = local.tm_sec < 59 ? local.tm_sec : 59;
  return TimeOfDay{local.tm_hour, local.tm_min, seconds,
                   static_cast<int>(now.tv_nsec / 10'000'000)};
}

double LinuxClock::monotonic_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace kestuvan
