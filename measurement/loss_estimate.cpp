#include "measurement/loss_estimate.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestuvan {
namespace {

// The edges before a gap say its rate only when the gap began within this many of their
// periods after the latest of them; later, the rotor has slowed.
constexpr std::uint64_t LOCAL_PERIODS_BEFORE_GAP = 2;

double rate_of(std::uint64_t period) {
  return period == 0 ? 0.0 : 1.0 / static_cast<double>(period);
}

}  // namespace

double hidden_changes(double length, double rate) {
  const double could_fit = std::ceil(length * rate);
  return could_fit < 2.0 ? 0.0 : 2.0 * std::floor(could_fit / 2.0);
}

void begin_loss_tally(LossTally& tally, std::uint64_t now, std::uint64_t floor_cap) {
  tally = LossTally{};
  tally.floor = floor_cap;
  tally.floor_cap = floor_cap;
  tally.opened = now;
}

void note_long_gap(LossTally& tally, std::uint64_t length, std::uint64_t end) {
  const std::uint64_t start = end - std::min(length, end - std::min(end, tally.opened));
  const std::uint64_t judged = end - start;  // the part before the interval was judged there
  tally.gap_since_edge = true;
  std::uint64_t local_period = 0;
  if (tally.edge_seen && tally.local_period != 0 &&
      start - std::min(start, tally.latest_edge) <= LOCAL_PERIODS_BEFORE_GAP * tally.local_period) {
    local_period = tally.local_period;
  }
  HiddenGap gap{judged, local_period};
  if (tally.kept < KEPT_GAPS) {
    tally.gaps[tally.kept++] = gap;
    return;
  }
  // Full: the shortest of the kept ones and this one, whichever is shorter, is judged now.
  HiddenGap* shortest = tally.gaps.data();
  for (HiddenGap& kept : tally.gaps) shortest = kept.length < shortest->length ? &kept : shortest;
  if (shortest->length < gap.length) std::swap(*shortest, gap);
  tally.beyond_kept += hidden_changes(static_cast<double>(gap.length),
                                      std::max(tally.previous_rate, rate_of(gap.local_period)));
}

void note_counted_change(LossTally& tally, std::uint64_t time) {
  if (tally.edge_seen && !tally.gap_since_edge && time > tally.latest_edge) {
    const std::uint64_t spacing = time - tally.latest_edge;
    ++tally.clean_spacings;
    tally.clean_time += spacing;
    tally.local_period = spacing;
    tally.floor = std::min(tally.floor_cap, spacing / 2);
  }
  tally.edge_seen = true;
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
    lost +=
        hidden_changes(static_cast<double>(gap.length), std::max(rate, rate_of(gap.local_period)));
  }
  return lost;
}

LossInterval close_loss_interval(LossTally& tally, std::uint64_t last_read, std::uint64_t now,
                                 double previous_rate) {
  if (now > last_read && now - last_read >= tally.floor) {
    note_long_gap(tally, now - last_read, now);
  }
  LossInterval interval;
  interval.rate = clean_rate(tally);
  const double rate = interval.rate > 0.0 ? interval.rate : previous_rate;
  interval.possibly_lost = estimate_loss({tally.gaps.data(), tally.kept}, rate) + tally.beyond_kept;
  // The edges and the rate go on into the next interval; its gaps begin now.
  tally.opened = now;
  tally.kept = 0;
  tally.beyond_kept = 0.0;
  tally.clean_spacings = 0;
  tally.clean_time = 0;
  tally.previous_rate = interval.rate;
  return interval;
}

}  // namespace kestuvan
