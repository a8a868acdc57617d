/*
 * Reads the time of day a thousand times in a row and stops at the first field out of range;
 * seconds end at 59, so a leap second's 60 would fail.
 */
#include "platform/timing/linux_clock.h"

#include <gtest/gtest.h>

#include "console/periodic_event.h"

namespace kestuvan {
namespace {

TEST(LinuxClock, TimeOfDayFieldsStayInTheirRanges) {
  LinuxClock clock;
  for (int i = 0; i < 1000; ++i) {
    const TimeOfDay now = clock.time_of_day();
    ASSERT_GE(now.hours, 0);
    ASSERT_LE(now.hours, 23);
    ASSERT_GE(now.minutes, 0);
    ASSERT_LE(now.minutes, 59);
    ASSERT_GE(now.seconds, 0);
    ASSERT_LE(now.seconds, 59);
    ASSERT_GE(now.hundredths, 0);
    ASSERT_LE(now.hundredths, 99);
  }
}

}  // namespace
}  // namespace kestuvan
