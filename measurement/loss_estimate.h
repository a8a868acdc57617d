#pragma once
// The estimate of the level changes that the gaps between polled reads may have hidden. A gap
// g at a rate r holds g × r changes, of which polling sees the parity only; a gap is judged at
// the faster of the interval's rate and the rate just before it, so that a rotor that speeds
// up within the interval is judged by the rate it has where the gap is. Pure: every time is a
// count of one monotonic cycle clock, given by the caller.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kestuvan {

// Whether the first read after a gap saw the pulse line changed: then an odd number of changes
// fell in the gap, else an even one. Unseen while that read has not come, or where the read
// that ended the gap saw a change that may have come before it (a change after that one, close
// behind, then says Changed).
enum class GapEnd : std::uint8_t { Unseen, Same, Changed };

// A gap long enough to be judged, with the clean period between the two edges seen just
// before it (0 where those edges are too far behind it to say the rate at the gap).
struct HiddenGap {
  std::uint64_t length = 0;
  std::uint64_t local_period = 0;
  GapEnd end = GapEnd::Unseen;
  std::uint64_t ended = 0;  // when the first read after it came
};

// Gaps kept one by one in an interval, judged at its end; one that finds them full is judged
// when its parity is known, at the fastest of its local rate, the interval's so far and the
// previous interval's.
inline constexpr std::size_t KEPT_GAPS = 128;
// Spacings between edges without a long gap that an interval needs for its own rate.
inline constexpr std::uint64_t FEWEST_CLEAN_SPACINGS = 2;

// Kept by the sampling thread alone, no lock.
struct LossTally {
  std::uint64_t floor = 0;      // gaps this long or longer are judged
  std::uint64_t floor_cap = 0;  // the floor where no rate is known
  std::uint64_t floor_min = 0;  // a few times the time between two reads: never below
  std::uint64_t latest_edge = 0;
  bool edge_seen = false;
  bool gap_since_edge = false;     // the spacing now open holds a judged gap
  bool edge_after_gap = false;     // the latest edge came after one: its time is anywhere in it
  std::uint64_t local_period = 0;  // the mean of the latest clean spacings
  std::uint64_t clean_spacings = 0;
  std::uint64_t clean_time = 0;
  std::size_t kept = 0;
  std::array<HiddenGap, KEPT_GAPS> gaps{};
  // The latest gap, until the reads just after it have said its parity.
  bool has_pending = false;
  HiddenGap pending;
  std::uint64_t pending_end = 0;
  double beyond_kept = 0.0;    // the estimate of the gaps past the kept ones
  double previous_rate = 0.0;  // the previous interval's clean rate, for the gaps past them
};

// The changes that polling may have missed in a gap of `length` at `rate` changes per count.
// A steady rotor makes g × r of them, rounded down or up; the read after the gap tells which
// (an odd number shows as one change), and all but the one shown are lost. The most that fits
// (with a margin for the measured rate and gap) of the parity seen is taken, so a steady
// rotor's true loss is this or, where g × r is within the margin of a whole number, 2 less.
double hidden_changes(double length, double rate, GapEnd end);

// A tally with no rate known; gaps of `floor_cap` or longer are judged, and never gaps
// shorter than `floor_min` (until the caller knows the reads' own spacing).
void begin_loss_tally(LossTally& tally, std::uint64_t floor_cap, std::uint64_t floor_min = 0);
// A gap at least tally.floor long that ended at `end`; it is judged in the interval it ends in.
void note_long_gap(LossTally& tally, std::uint64_t length, std::uint64_t end);
// A counted pulse-line change at `time`; a spacing without a judged gap gives the rate.
void note_counted_change(LossTally& tally, std::uint64_t time);

// Changes per count from the interval's clean spacings; 0 with fewer than FEWEST_CLEAN_SPACINGS.
double clean_rate(const LossTally& tally);
// The sum over `gaps` of hidden_changes at the faster of `rate` and the gap's local rate.
double estimate_loss(std::span<const HiddenGap> gaps, double rate);

struct LossInterval {
  double possibly_lost = 0.0;
  double rate = 0.0;         // the interval's own clean rate, 0 where too few edges gave none
  double lost_within = 0.0;  // of possibly_lost, in the kept gaps that ended within the span
};

// Ends the interval, judged at its own rate or, with too few edges, at `previous_rate`; the
// tally begins the next interval. `span_from` to `span_to` is the span of edges whose lost
// changes are counted apart (lost_within).
LossInterval close_loss_interval(LossTally& tally, double previous_rate,
                                 std::uint64_t span_from = 0, std::uint64_t span_to = 0);

}  // namespace kestuvan
