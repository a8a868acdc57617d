#pragma once
// The level changes a gap between polled reads may have hidden, and what the gap does to the
// precise speed's runs. A steady rotor makes floor(L × r) or one more changes in a stretch of
// length L at a rate of r; the reads around the gap see their parity (an odd number shows as one
// change), and all but those seen are lost. Pure: lengths are counts of one clock, rates changes
// per count, given by the caller.

#include <cstdint>

#include "measurement/precise_speed.h"

namespace kestuvan {

// The changes a gap hid: at the least and at the most its length and rate allow.
struct HiddenRange {
  std::uint64_t least = 0;
  std::uint64_t most = 0;
};

// The changes hidden in a stretch between `shortest` and `longest` long, at a rate within
// `rate`, in which the reads saw `seen` changes. With `parity_known` (the reads just after the
// stretch have come) the stretch held as many as were seen, plus an even number; without, the
// read that ends it is still to come and shows one more or none.
HiddenRange hidden_changes(double shortest, double longest, const RateRange& rate,
                           std::uint64_t seen, bool parity_known = true);

// What a gap does to the run it falls in.
enum class GapVerdict : std::uint8_t {
  Harmless,  // even at twice the rate it could not hold two changes
  Bridged,   // short, and its count is one number: the run goes on with it counted in
  Breaks,    // the run ends before it
  Unknown,   // no rate is known yet: the spacing of the edges around it will tell
};

// Over a stretch this short no rotor changes its speed enough to change a count by two: a gap
// up to BRIDGED_GAP_SECONDS long is bridged at the run's own rate where its count is one number,
// and one up to HARMLESS_GAP_SECONDS long hid nothing where even at twice the run's rate it
// could hold no more changes than the reads showed.
inline constexpr double BRIDGED_GAP_SECONDS = 100e-6;
inline constexpr double HARMLESS_GAP_SECONDS = 20e-3;

// The two limits in counts of the clock.
struct GapLimits {
  double bridged = 0.0;
  double harmless = 0.0;
};

struct JudgedGap {
  GapVerdict verdict = GapVerdict::Unknown;
  HiddenRange hidden;  // at the rate
};

// A gap's verdict: `rate` is the run's local one (0 where none is known).
JudgedGap judge_gap(double shortest, double longest, const RateRange& rate, std::uint64_t seen,
                    bool parity_known, const GapLimits& limits);

// Where no rate of the rotor is known, a gap left unjudged is checked by the spacing of the two
// edges around it: whole when the gap is under a quarter of it, so that even at twice the rate
// it shows no gap could have hidden two changes.
inline constexpr double UNJUDGED_GAP_SHARE = 0.25;

}  // namespace kestuvan
