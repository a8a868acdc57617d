#include "platform/timing/cycle_clock.h"

#include <time.h>

namespace kestuvan {
namespace {

constexpr double CALIBRATION_SECONDS = 0.002;
constexpr double SHORTEST_SPAN_SECONDS = 0.001;

double monotonic_now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

ClockPair read_clock_pair() {
  // The counter read between two clock reads, the clock taken as their middle.
  const double before = monotonic_now();
  const std::uint64_t cycles = read_cycle_clock();
  const double after = monotonic_now();
  return ClockPair{cycles, (before + after) * 0.5};
}

double cycle_clock_rate(const ClockPair& from, const ClockPair& to) {
  const double span = to.seconds - from.seconds;
  if (span < SHORTEST_SPAN_SECONDS || to.cycles <= from.cycles) {
    return 1e9;  // nanoseconds off x86, and the right order for a time-stamp counter
  }
  return static_cast<double>(to.cycles - from.cycles) / span;
}

double calibrate_cycle_clock() {
  const ClockPair start = read_clock_pair();
  ClockPair now = start;
  while (now.seconds - start.seconds < CALIBRATION_SECONDS) now = read_clock_pair();
  return cycle_clock_rate(start, now);
}

}  // namespace kestuvan
