#include "measurement/loss_estimate.h"

#include <algorithm>
#include <cmath>

namespace kestuvan {
namespace {

// The edges before a gap say its rate only when the gap began within this many of their
// periods after the latest of them; later, the rotor has slowed.
constexpr std::uint64_t LOCAL_PERIODS_BEFORE_GAP = 2;
// The margin of g × r for the errors of the measured rate and gap.
constexpr double MARGIN_CHANGES = 0.01;
constexpr double MARGIN_SHARE = 1e-4;

double rate_of(std::uint64_t period) {
  return period == 0 ? 0.0 : 1.0 / static_cast<double>(period);
}

}  // namespace

double hidden_changes(double length, double rate, GapEnd end) {
  const double changes = length * rate;
  if (!(changes > 0.0)) return 0.0;
  const double most = std::ceil(changes + MARGIN_CHANGES + MARGIN_SHARE * changes);
  const double even_most = 2.0 * std::floor(most / 2.0);
  if (end != GapEnd::Changed) return even_most;
  const double odd_most = even_most == most ? most - 1.0 : most;
  return odd_most - 1.0;
}

void begin_loss_tally(LossTally& tally, std::uint64_t floor_cap, std::uint64_t floor_min) {
  tally = LossTally{};
  tally.floor = floor_cap;
  tally.floor_cap = floor_cap;
  tally.floor_min = floor_min;
}

// A gap whose parity is known is kept, or judged now when the kept ones are full.
void settle_pending(LossTally& tally) {
  if (!tally.has_pending) return;
  tally.has_pending = false;
  HiddenGap gap = tally.pending;
  if (tally.kept < KEPT_GAPS) {
    tally.gaps[tally.kept++] = gap;
    return;
  }
  // Full: this one is judged now.
  // The interval's rate so far stands in for the one it will have.
  const double rate = std::max({tally.previous_rate, clean_rate(tally), rate_of(gap.local_period)});
  tally.beyond_kept += hidden_changes(static_cast<double>(gap.length), rate, gap.end);
}

void note_long_gap(LossTally& tally, std::uint64_t length, std::uint64_t end) {
  settle_pending(tally);
  const std::uint64_t start = end - std::min(end, length);
  tally.gap_since_edge = true;
  std::uint64_t local_period = 0;
  if (tally.edge_seen && tally.local_period != 0 &&
      start - std::min(start, tally.latest_edge) <= LOCAL_PERIODS_BEFORE_GAP * tally.local_period) {
    local_period = tally.local_period;
  }
  tally.pending = HiddenGap{length, local_period, GapEnd::Same, end};
  tally.pending_end = end;
  tally.has_pending = true;
}

void note_counted_change(LossTally& tally, std::uint64_t time) {
  // The reads just after a gap say the parity of its changes; a change half a period later is
  // the rotor's next one.
  if (tally.has_pending) {
    if (time - std::min(time, tally.pending_end) < tally.floor) {
      tally.pending.end = tally.pending.end == GapEnd::Changed ? GapEnd::Same : GapEnd::Changed;
    } else {
      settle_pending(tally);
    }
  }
  // A spacing is clean when neither it nor the change it starts from held a gap: a change
  // seen after a gap may have come at any time in it.
  if (tally.edge_seen && !tally.gap_since_edge && !tally.edge_after_gap &&
      time > tally.latest_edge) {
    const std::uint64_t spacing = time - tally.latest_edge;
    ++tally.clean_spacings;
    tally.clean_time += spacing;
    // A running mean over about eight spacings: one read seen late does not make the rate.
    tally.local_period = tally.local_period == 0
                             ? spacing
                             : tally.local_period - tally.local_period / 8 + spacing / 8;
    tally.floor = std::clamp(tally.local_period / 2, std::min(tally.floor_min, tally.floor_cap),
                             tally.floor_cap);
  }
  tally.edge_seen = true;
  tally.edge_after_gap = tally.gap_since_edge;
  tally.gap_since_edge = false;
  tally.latest_edge = time;
}

double clean_rate(const LossTally& tally) {
  if (tally.clean_spacings < FEWEST_CLEAN_SPACINGS || tally.clean_time == 0) return 0.0;
  return static_cast<double>(tally.clean_spacings) / static_cast<double>(tally.clean_time);
}

double estimate_loss(std::span<const HiddenGap> gaps, double rate) {
  double lost = 0.0;
  for (const HiddenGap& gap : gaps) {
    lost += hidden_changes(static_cast<double>(gap.length),
                           std::max(rate, rate_of(gap.local_period)), gap.end);
  }
  return lost;
}

LossInterval close_loss_interval(LossTally& tally, double previous_rate, std::uint64_t span_from,
                                 std::uint64_t span_to) {
  settle_pending(tally);
  LossInterval interval;
  interval.rate = clean_rate(tally);
  const double rate = interval.rate > 0.0 ? interval.rate : previous_rate;
  interval.possibly_lost = estimate_loss({tally.gaps.data(), tally.kept}, rate) + tally.beyond_kept;
  for (std::size_t i = 0; i < tally.kept; ++i) {
    const HiddenGap& gap = tally.gaps[i];
    if (gap.ended > span_from && gap.ended <= span_to) {
      interval.lost_within += estimate_loss({&gap, 1}, rate);
    }
  }
  // The edges and the rate go on into the next interval.
  tally.kept = 0;
  tally.beyond_kept = 0.0;
  tally.clean_spacings = 0;
  tally.clean_time = 0;
  tally.previous_rate = interval.rate;
  return interval;
}

}  // namespace kestuvan
