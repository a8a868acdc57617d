#pragma once
// The precise speed by reciprocal counting: the pulse-line edges of one direction divided by
// the time between the first and the last of them, so that its resolution is set by the edges'
// times and not by the count. Pure: every time is a count of one monotonic clock whose rate the
// caller gives.

#include <cstdint>

namespace kestuvan {

// The edges of the current direction, kept by the sampling thread alone.
struct EdgeRun {
  std::uint64_t in_interval = 0;   // since the later of the interval's start and the reversal
  std::uint64_t in_direction = 0;  // since the reversal, in any interval
  std::int64_t first = 0;          // the interval's first edge
  std::int64_t latest = 0;
  std::int64_t before_latest = 0;
};

inline void note_edge(EdgeRun& run, std::int64_t time) {
  if (run.in_interval == 0) run.first = time;
  ++run.in_interval;
  ++run.in_direction;
  run.before_latest = run.latest;
  run.latest = time;
}

// The new direction starts afresh: no edge of the old one enters its speed.
inline void note_reversal(EdgeRun& run) { run = EdgeRun{}; }

// The next interval's span starts; the latest two edges stay for a slow rotor.
inline void begin_edge_interval(EdgeRun& run) { run.in_interval = 0; }

// Turns per minute at `now`: from the interval's span of edges when it holds two or more;
// else the period of the latest two edges while the time since the latest is shorter than it;
// else the bound 60 / (divisions × time since the latest), falling toward 0 while the rotor
// stays still; 0 before two edges of the direction. `hidden_in_span`: changes the span's gaps
// hid from the count, which the span's time holds all the same.
double precise_speed(const EdgeRun& run, std::int64_t now, double ticks_per_second,
                     double divisions, double hidden_in_span = 0.0);

}  // namespace kestuvan
