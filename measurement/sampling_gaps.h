#pragma once
// The gaps between consecutive sensor reads, and the length of an interval that is irregular.
// Pure: every time is a count of some monotonic cycle clock, given by the caller.

#include <array>
#include <bit>
#include <cstdint>

#include "measurement/refresh_period.h"

namespace kestuvan {

// Bucket b holds the gaps of bit width b: 0, 1, 2-3, 4-7, ... cycles.
inline constexpr int GAP_BUCKETS = 65;
using GapHistogram = std::array<std::uint64_t, GAP_BUCKETS>;

// Every this many reads one is timestamped: a clock read costs more than the 10 ns a pass may
// spend on the monitor (the TSC 18 ns on this AMD EPYC guest). A gap is then measured over
// that many reads, so it is never shorter than the longest gap between two of them.
inline constexpr std::uint64_t READS_PER_STAMP = 4;

// Kept by the sampling thread alone, no lock.
struct GapTally {
  std::uint64_t last_read = 0;    // the clock at the latest timestamped read
  std::uint64_t before_last = 0;  // at the timestamped read before it
  std::uint64_t reads = 0;        // reads since the interval began
  std::uint64_t longest = 0;      // the longest gap since the interval began
  GapHistogram histogram{};       // every gap since the tally was made
};

// One read; true when it is to be timestamped.
inline bool count_read(GapTally& tally) { return ++tally.reads % READS_PER_STAMP == 0; }

// A timestamped read at `now`, and the gap since the one before. A clock that stepped back
// between two CPUs gives a gap of 0.
inline std::uint64_t note_stamp(GapTally& tally, std::uint64_t now) {
  const std::uint64_t gap = now > tally.last_read ? now - tally.last_read : 0;
  tally.before_last = tally.last_read;
  tally.last_read = now;
  tally.longest = gap > tally.longest ? gap : tally.longest;
  tally.histogram[std::bit_width(gap)] += 1;
  return gap;
}

// What one interval saw, in clock counts.
struct GapInterval {
  std::uint64_t reads = 0;
  std::uint64_t length = 0;   // from the previous interval's end to this one's
  std::uint64_t longest = 0;  // the longest gap between two reads
  double level_changes = 0;   // pulse-line changes counted in the interval
};

// The interval as the tally holds it now, ending at `now`; the tally begins the next interval.
// The time since the latest timestamp counts as a gap of this interval too (it holds the reads
// not yet timestamped), and again in the next one when its first timestamp comes: a gap just
// before a refresh may hide pulses on either side of it.
GapInterval close_gap_interval(GapTally& tally, std::uint64_t interval_start, std::uint64_t now,
                               double level_changes);

// How far an interval's measured length may stray from the refresh period (its nominal length)
// before the interval is irregular (a late refresh, or the short one after it).
inline constexpr double NOMINAL_INTERVAL_SECONDS = REFRESH_PERIOD_SECONDS;
inline constexpr double IRREGULAR_SHARE = 0.02;
bool irregular_interval(double seconds);

// The smallest gap, in clock counts, that the histogram's bucket `bucket` can hold.
std::uint64_t bucket_floor(int bucket);
// The upper bound of the bucket that holds the gap at `share` (0 to 1) of all gaps, from the
// shortest; 0 for an empty histogram.
std::uint64_t gap_quantile_bound(const GapHistogram& histogram, double share);
// Gaps in buckets whose floor is at least `floor`.
std::uint64_t gaps_from(const GapHistogram& histogram, std::uint64_t floor);

}  // namespace kestuvan
