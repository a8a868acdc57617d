/*
 * Closes an interval's tally of read gaps and reads quantiles and counts from a histogram of gaps.
 * Bucket n above 0 starts at 2^(n-1), so a quantile comes out as a bucket edge.
 */
#include "measurement/sampling_gaps.h"

#include <cmath>

namespace kestuvan {

bool irregular_interval(double seconds) {
  // Negated so that a NaN length counts as irregular.
  return !(std::fabs(seconds - NOMINAL_INTERVAL_SECONDS) <=
           IRREGULAR_SHARE * NOMINAL_INTERVAL_SECONDS);
}

GapInterval close_gap_interval(GapTally& tally, std::uint64_t interval_start, std::uint64_t now,
                               double level_changes) {
  // The gap still open at the close counts too; a stamp later than now gives 0 instead of
  // wrapping.
  const std::uint64_t since_stamp = now > tally.last_read ? now - tally.last_read : 0;
  const GapInterval interval{tally.reads, now > interval_start ? now - interval_start : 0,
                             since_stamp > tally.longest ? since_stamp : tally.longest,
                             level_changes};
  tally.reads = 0;
  tally.longest = 0;
  return interval;
}

std::uint64_t bucket_floor(int bucket) {
  return bucket <= 0 ? 0 : std::uint64_t{1} << (bucket - 1);
}

std::uint64_t gap_quantile_bound(const GapHistogram& histogram, double share) {
  std::uint64_t total = 0;
  for (const std::uint64_t count : histogram) total += count;
  if (total == 0) return 0;
  const auto wanted = static_cast<double>(total) * share;
  std::uint64_t seen = 0;
  for (int bucket = 0; bucket < GAP_BUCKETS; ++bucket) {
    seen += histogram[bucket];
    // With 90 gaps in bucket 3 and 10 in bucket 6, a share of 0.95 wants 95 and gives 64, the
    // floor of bucket 7.
    if (static_cast<double>(seen) >= wanted && histogram[bucket] != 0) {
      return bucket == GAP_BUCKETS - 1 ? UINT64_MAX : bucket_floor(bucket + 1);
    }
  }
  return UINT64_MAX;
}

std::uint64_t gaps_from(const GapHistogram& histogram, std::uint64_t floor) {
  std::uint64_t count = 0;
  for (int bucket = 0; bucket < GAP_BUCKETS; ++bucket) {
    // A bucket straddling the floor is left out: from 10, counting starts at bucket 5, which
    // begins at 16.
    if (bucket_floor(bucket) >= floor) count += histogram[bucket];
  }
  return count;
}

}  // namespace kestuvan
