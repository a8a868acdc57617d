#pragma once
// What the sampling thread keeps of the reads between two refreshes: the stamps and the gaps,
// the edges' windows, the gaps' verdicts and the estimate of what they hid. The part of every
// read, every stamp and every counted change is inline and cheap and reads no clock; what must
// wait for the next stamp (an edge's window closing, a gap's verdict once the reads after it
// have shown its parity) is done there, out of line, once.
//
// A stamp is taken just before the read it belongs to, one read in READS_PER_STAMP. A change
// seen at a read came after the read before it, so it lies between the latest stamp before that
// read and the first stamp after its own: its window. A gap is a stretch between two stamps long
// enough to hide a change; the changes of the stretch from the read before its first stamp to
// the read after its last are those seen at the reads within it plus an even number hidden.
// Pure: every time is a count of the caller's clock.

#include <cstdint>

#include "measurement/loss_estimate.h"
#include "measurement/precise_speed.h"
#include "measurement/sample_timing.h"
#include "measurement/sampling_gaps.h"

namespace kestuvan {

// Kept by the sampling thread alone, no lock.
struct SamplingTally {
  GapTally gaps;
  SampleTiming timing;
  bool read_windows = true;        // the edges' windows come from the stamps
  std::int64_t sample_period = 0;  // a clocked source's, in its nanoseconds
  // Stretches between stamps this long or longer are gaps to judge: half the rotor's period,
  // within floor_min (twice the stamps' own spacing) and floor_cap.
  std::uint64_t floor = 0;
  std::uint64_t floor_cap = 0;
  std::uint64_t floor_min = 0;
  std::uint64_t sharp_limit = 0;   // an edge's window this short holds no gap
  bool spacing_known = false;      // floor_min comes from the stamps' own spacing
  std::uint64_t local_period = 0;  // a running mean of the spacings of consecutive sharp edges
  GapLimits limits;                // the gaps a run goes on across
  bool attention = false;          // the next stamp has an edge or a gap to finish
  // Changes seen since the measurement began, and their number at the latest stamp looked at.
  std::uint64_t changes = 0;
  std::uint64_t marked = 0;
  bool first_read_changed = false;  // the read just after the latest gap's end saw a change
  // The latest change, whose window closes at the next stamp.
  bool edge_open = false;
  std::uint64_t open_from = 0;
  std::uint64_t open_index = 0;
  // An edge within a gap, held until the gap's verdict says whether it can end a span.
  bool edge_held = false;
  EdgeWindow held_window;
  std::uint64_t held_index = 0;
  // The latest gap, until the reads after it have shown its parity.
  bool gap_open = false;
  std::uint64_t gap_start = 0;
  std::uint64_t gap_end = 0;
  std::uint64_t gap_before = 0;  // its changes may have come this early
  std::uint64_t gap_seen = 0;
  std::uint64_t split = 0;             // the latest refresh: no gap reaches back past it
  std::uint64_t hiding_gap_end = 0;    // the end of the latest gap that may have hidden changes
  std::uint64_t latest_gap_end = 0;    // of any gap: the rotor was watched since
  std::uint64_t unjudged_longest = 0;  // the longest gap judged without a rate since an edge
  // A change handed out at the read after another's (a counted source's burst) may be as old as
  // the first of them.
  std::uint64_t burst_read = 0;
  std::uint64_t burst_from = 0;
  // A change of direction takes its read; a pulse change with it is taken at the next one.
  bool after_reversal = false;
  std::uint64_t reversal_read = 0;
  std::uint64_t reversal_from = 0;
  RateRange known_rate;              // the latest local rate found, for a run too young for its own
  std::uint64_t started = 0;         // when the measurement began
  std::uint64_t direction_from = 0;  // when the current direction began
  double possibly_lost = 0.0;
  std::uint64_t gap_time = 0;  // the interval's time in gaps: the stamps' own spacing leaves it out
  EdgeRun edges;
};

// A new measurement at `now`: gaps of `floor_cap` or longer are judged while no rate is known,
// never shorter than `floor_min` (until the stamps' own spacing is known); a run goes on across the
// gaps `limits` allow.
void begin_sampling_tally(SamplingTally& tally, std::uint64_t now, const SampleTiming& timing,
                          std::uint64_t floor_cap, std::uint64_t floor_min,
                          const GapLimits& limits);

// The stamps' own spacing (the mean stretch between two, gaps left out) is known once this many
// reads were made; below twice it no stretch is a gap, and an edge's window up to four times it
// holds none.
inline constexpr std::uint64_t FEWEST_READS_FOR_SPACING = 64;
// The reads are outrun where the rotor changes at least once in this many: four stamps, so
// that a gap's floor can no longer be half its period.
inline constexpr std::uint64_t FEWEST_READS_PER_CHANGE = 16;

// The floor and the sharp windows from the stamps' mean spacing.
void set_stamp_spacing(SamplingTally& tally, std::uint64_t stamp_window);

// The stamp's part that waits for it: an edge or a gap to finish, or a gap that ends here.
void look_at_stamp(SamplingTally& tally, std::uint64_t now, std::uint64_t previous,
                   std::uint64_t earlier);

// A stamp at `now`, taken just before its read.
inline void note_read_stamp(SamplingTally& tally, std::uint64_t now) {
  const std::uint64_t earlier = tally.gaps.before_last;
  const std::uint64_t previous = tally.gaps.last_read;
  const std::uint64_t gap = note_stamp(tally.gaps, now);
  if ((gap >= tally.floor) | tally.attention) [[unlikely]] {
    look_at_stamp(tally, now, previous, earlier);
  }
}

// The window's start of a change in a burst or just after a change of direction.
std::uint64_t earliest_from(SamplingTally& tally, std::uint64_t from);

// A counted change of the pulse line, seen at the read just made; `stamped`: a stamp was taken
// just before that read.
inline void note_pulse(SamplingTally& tally, bool stamped) {
  ++tally.changes;
  if (stamped) tally.first_read_changed = true;
  if (!tally.read_windows) return;
  std::uint64_t from = stamped ? tally.gaps.before_last : tally.gaps.last_read;
  if (tally.timing.delivered_in_bursts | tally.after_reversal) [[unlikely]] {
    from = earliest_from(tally, from);
  }
  tally.open_from = from;
  tally.open_index = tally.changes;
  tally.edge_open = true;
  tally.attention = true;
}

// The latest change's time as the source stamped it, or as its own sample came, in the
// source's nanoseconds.
void note_source_edge(SamplingTally& tally, std::int64_t time_ns);

// A change of direction seen at the read just made: the new direction starts afresh.
void note_direction_change(SamplingTally& tally, bool stamped);

struct SampledInterval {
  double possibly_lost = 0.0;
  std::uint64_t gap_time = 0;
  PreciseSpeed speed;
};

// The interval ends at `now` (a count of the stamps' clock; `edge_now` of the edges', at
// `edge_ticks_per_second`): every gap in it judged, one that reaches the end split there and
// judged on its own, the precise speed taken; the next interval begins.
SampledInterval close_sampling_interval(SamplingTally& tally, std::uint64_t now,
                                        std::int64_t edge_now, double edge_ticks_per_second,
                                        double divisions, std::uint64_t known_lost = 0);

}  // namespace kestuvan
