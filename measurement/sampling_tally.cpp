#include "measurement/sampling_tally.h"

#include <algorithm>
#include <limits>

namespace kestuvan {
namespace {

constexpr std::uint64_t NEVER = std::numeric_limits<std::uint64_t>::max();

// The rate of the changes seen since the measurement began: below the rotor's own where any
// were lost, so it only ever says too little.
RateRange seen_rate(const SamplingTally& tally, std::uint64_t now) {
  if (tally.changes < 2 || now <= tally.started) return {};
  const double rate = static_cast<double>(tally.changes) / static_cast<double>(now - tally.started);
  return {rate, rate};
}

// Half the rotor's period: two changes can hide only between two reads, and two reads lie
// within two stretches between stamps, which then together outlast a period. Never more than
// floor_cap, and never less than floor_min (twice the stamps' own spacing), below which every
// stretch between two stamps would be a gap.
std::uint64_t gap_floor(const SamplingTally& tally, std::uint64_t period) {
  return std::clamp(period / 2, tally.floor_min, std::max(tally.floor_min, tally.floor_cap));
}

void follow_the_rotor(SamplingTally& tally, const EdgeWindow& window, std::uint64_t position) {
  const SpanEnd& before = tally.edges.sharp.latest;
  if (!tally.edges.sharp.in_run || position != before.position + 1 ||
      window.from <= before.window.from) {
    return;
  }
  const auto spacing = static_cast<std::uint64_t>(window.from - before.window.from);
  // A running mean over about eight spacings: one read seen late does not make the rate.
  tally.local_period =
      tally.local_period == 0 ? spacing : tally.local_period - tally.local_period / 8 + spacing / 8;
  if (tally.timing.gaps_may_hide) tally.floor = gap_floor(tally, tally.local_period);
}

// Gaps judged without a rate since the latest edge are whole if short against the spacing of
// the edges around them: then even at twice that rate none could have hidden two changes.
bool unjudged_gaps_whole(const SamplingTally& tally, const EdgeWindow& window,
                         std::uint64_t index) {
  const EdgeRun& edges = tally.edges;
  if (!edges.any.in_run) return false;
  const std::uint64_t changes = index + edges.hidden - edges.any.latest.position;
  const auto spacing = static_cast<double>(window.from - edges.any.latest.window.to) /
                       static_cast<double>(changes == 0 ? 1 : changes);
  return static_cast<double>(tally.unjudged_longest) < UNJUDGED_GAP_SHARE * spacing;
}

// An edge's window is known: it joins the run, where no gap that may have hidden changes
// shares its window. `in_unjudged_gap`: its window holds a gap judged without a rate, which
// the edges' spacing may show whole.
void close_edge(SamplingTally& tally, const EdgeWindow& window, std::uint64_t index,
                bool in_unjudged_gap = false) {
  EdgeRun& edges = tally.edges;
  bool usable = window.from >= static_cast<std::int64_t>(tally.hiding_gap_end);
  const bool sharp = static_cast<std::uint64_t>(window.to - window.from) <= tally.sharp_limit;
  if (tally.unjudged_longest > 0 && (usable || in_unjudged_gap)) {
    if (!edges.any.in_run) {
      // The first edge of a run: the spacing to the next one will tell.
      usable = true;
    } else {
      const bool whole = unjudged_gaps_whole(tally, window, index);
      if (usable && !whole) break_run(edges, static_cast<std::int64_t>(tally.hiding_gap_end));
      usable = usable || whole;
      tally.unjudged_longest = 0;
    }
  }
  if (usable && sharp) follow_the_rotor(tally, window, index + edges.hidden);
  note_edge_window(edges, window, index, sharp, usable);
}

// A rate is stale once the rotor was watched for twice its period without a change: it has
// slowed or stopped since.
bool stale(const SamplingTally& tally, const RateRange& rate) {
  if (!(rate.most > 0.0)) return false;
  const std::uint64_t seen_at =
      std::max(tally.edges.edges_seen > 0 ? static_cast<std::uint64_t>(tally.edges.latest_seen_to)
                                          : tally.direction_from,
               tally.latest_gap_end);
  const double still =
      tally.gap_start > seen_at ? static_cast<double>(tally.gap_start - seen_at) : 0.0;
  return still * rate.most > 2.0;
}

// The open gap's verdict, its region ending by `region_end`.
void settle_gap(SamplingTally& tally, std::uint64_t region_end, bool parity_known) {
  const auto shortest = static_cast<double>(tally.gap_end - tally.gap_start);
  const auto longest = static_cast<double>(region_end - tally.gap_before);
  const std::uint64_t seen = tally.gap_seen + (parity_known && tally.first_read_changed ? 1 : 0);
  RateRange rate = local_rate(tally.edges, tally.known_rate);
  if (rate.most > 0.0) tally.known_rate = rate;
  if (stale(tally, rate)) rate = RateRange{};
  JudgedGap judged = judge_gap(shortest, longest, rate, seen, parity_known, tally.limits);
  if (judged.verdict == GapVerdict::Unknown) {
    // Without a rate of its runs, the rate of what was seen: too low where changes were lost,
    // so it may call a gap harmless (which the spacing of the edges around it must confirm)
    // but never bridge one.
    const RateRange seen_so_far = seen_rate(tally, region_end);
    if (!stale(tally, seen_so_far)) {
      judged = judge_gap(shortest, longest, seen_so_far, seen, parity_known, tally.limits);
      if (judged.verdict == GapVerdict::Bridged) judged.verdict = GapVerdict::Breaks;
      if (judged.verdict == GapVerdict::Harmless) {
        tally.unjudged_longest = std::max(tally.unjudged_longest, tally.gap_end - tally.gap_start);
      }
    }
  }
  const auto end = static_cast<std::int64_t>(tally.gap_end);
  const HiddenRange hidden = judged.hidden;
  switch (judged.verdict) {
    case GapVerdict::Harmless:
      break;
    case GapVerdict::Bridged:
      bridge_gap(tally.edges, judged.hidden.most);
      note_blind_until(tally.edges, end);
      tally.hiding_gap_end = tally.gap_end;
      break;
    case GapVerdict::Breaks:
      break_run(tally.edges, end);
      tally.hiding_gap_end = tally.gap_end;
      break;
    case GapVerdict::Unknown:
      note_blind_until(tally.edges, end);
      tally.hiding_gap_end = tally.gap_end;
      tally.unjudged_longest = std::max(tally.unjudged_longest, tally.gap_end - tally.gap_start);
      break;
  }
  tally.possibly_lost += static_cast<double>(hidden.most);
  tally.latest_gap_end = tally.gap_end;
  tally.gap_open = false;
  if (tally.edge_held) {
    tally.edge_held = false;
    close_edge(tally, tally.held_window, tally.held_index, judged.verdict == GapVerdict::Unknown);
  }
}

// How early the changes of a gap starting at `start` may have come: from the read before its
// first stamp, so from the stamp before that one, but never from within a gap already judged
// (its changes are counted there) or before the refresh that split it.
std::uint64_t region_start(const SamplingTally& tally, std::uint64_t start,
                           std::uint64_t first_stamp, std::uint64_t stamp_before) {
  if (start != first_stamp) return start;
  return std::max(stamp_before, tally.latest_gap_end);
}

void open_gap(SamplingTally& tally, std::uint64_t start, std::uint64_t end, std::uint64_t before,
              std::uint64_t seen) {
  tally.gap_open = true;
  tally.gap_start = start;
  tally.gap_end = end;
  tally.gap_before = before;
  tally.gap_seen = seen;
  tally.first_read_changed = false;
}

void hold_open_edge(SamplingTally& tally, std::uint64_t to) {
  tally.edge_held = true;
  tally.held_window = {static_cast<std::int64_t>(tally.open_from), static_cast<std::int64_t>(to)};
  tally.held_index = tally.open_index;
  tally.edge_open = false;
}

}  // namespace

void begin_sampling_tally(SamplingTally& tally, std::uint64_t now, const SampleTiming& timing,
                          std::uint64_t floor_cap, std::uint64_t floor_min,
                          const GapLimits& limits) {
  GapTally gaps = tally.gaps;
  tally = SamplingTally{};
  tally.gaps.histogram = gaps.histogram;
  tally.gaps.last_read = now;
  tally.gaps.before_last = now;
  tally.timing = timing;
  tally.read_windows = timing.edge_times == EdgeTimes::Reads;
  tally.floor = timing.gaps_may_hide ? floor_cap : NEVER;
  tally.floor_cap = floor_cap;
  tally.floor_min = floor_min;
  tally.sharp_limit = 2 * floor_min;
  tally.limits = limits;
  tally.split = now;
  tally.hiding_gap_end = now;
  tally.started = now;
  tally.direction_from = now;
  begin_direction(tally.edges);
}

void set_stamp_spacing(SamplingTally& tally, std::uint64_t stamp_window) {
  tally.floor_min = 2 * stamp_window;
  tally.sharp_limit = 4 * stamp_window;
  tally.spacing_known = true;
  if (!tally.timing.gaps_may_hide) return;
  tally.floor = tally.local_period == 0 ? std::max(tally.floor_cap, tally.floor_min)
                                        : gap_floor(tally, tally.local_period);
}

void look_at_stamp(SamplingTally& tally, std::uint64_t now, std::uint64_t previous,
                   std::uint64_t earlier) {
  if (!tally.spacing_known && tally.gaps.reads >= FEWEST_READS_FOR_SPACING) [[unlikely]] {
    set_stamp_spacing(tally, READS_PER_STAMP * (now - tally.started) / tally.gaps.reads);
  }
  const std::uint64_t start = std::max(previous, tally.split);
  const bool long_window = tally.timing.gaps_may_hide && now > start && now - start >= tally.floor;
  const std::uint64_t seen_here = tally.changes - tally.marked;
  tally.marked = tally.changes;
  if (long_window) tally.gap_time += now - start;
  if (tally.gap_open) {
    if (long_window && tally.gap_end == previous) {
      // The gap goes on: one stretch, seen as one.
      tally.gap_end = now;
      tally.gap_seen += seen_here;
      tally.first_read_changed = false;
      if (tally.edge_open) hold_open_edge(tally, now);
      return;
    }
    settle_gap(tally, now, true);
  }
  if (long_window)
    open_gap(tally, start, now, region_start(tally, start, previous, earlier), seen_here);
  if (tally.edge_open) {
    if (tally.gap_open) {
      hold_open_edge(tally, now);
    } else {
      tally.edge_open = false;
      close_edge(tally,
                 {static_cast<std::int64_t>(tally.open_from), static_cast<std::int64_t>(now)},
                 tally.open_index);
    }
  }
  tally.attention = tally.gap_open;
}

std::uint64_t earliest_from(SamplingTally& tally, std::uint64_t from) {
  if (tally.after_reversal) {
    tally.after_reversal = false;
    if (tally.gaps.reads == tally.reversal_read + 1) from = std::min(from, tally.reversal_from);
  }
  if (tally.timing.delivered_in_bursts) {
    if (tally.gaps.reads == tally.burst_read + 1) from = std::min(from, tally.burst_from);
    tally.burst_read = tally.gaps.reads;
    tally.burst_from = from;
  }
  return from;
}

void note_source_edge(SamplingTally& tally, std::int64_t time_ns) {
  EdgeWindow window;
  switch (tally.timing.edge_times) {
    case EdgeTimes::Source:
      window = {time_ns - tally.timing.stamp_resolution_ns,
                time_ns + tally.timing.stamp_resolution_ns};
      break;
    case EdgeTimes::Samples:
      window = {time_ns - tally.sample_period, time_ns};
      break;
    case EdgeTimes::None:
    case EdgeTimes::Reads:
      return;
  }
  note_edge_window(tally.edges, window, tally.changes, true, true);
}

void note_direction_change(SamplingTally& tally, bool stamped) {
  tally.reversal_from = stamped ? tally.gaps.before_last : tally.gaps.last_read;
  tally.reversal_read = tally.gaps.reads;
  tally.after_reversal = true;
  tally.direction_from = tally.reversal_from;
  tally.edge_open = false;
  tally.edge_held = false;
  tally.unjudged_longest = 0;
  tally.attention = tally.gap_open;
  begin_direction(tally.edges);
}

SampledInterval close_sampling_interval(SamplingTally& tally, std::uint64_t now,
                                        std::int64_t edge_now, double edge_ticks_per_second,
                                        double divisions, std::uint64_t known_lost) {
  // The reads just after the open gap came before this refresh, at a check point after a read.
  if (tally.gap_open) settle_gap(tally, now, true);
  // The stretch since the latest stamp: a gap of this interval, split here; the read that ends
  // it comes in the next one, so its parity is not known.
  const std::uint64_t start = std::max(tally.gaps.last_read, tally.split);
  if (tally.timing.gaps_may_hide && now > start && now - start >= tally.floor) {
    open_gap(tally, start, now,
             region_start(tally, start, tally.gaps.last_read, tally.gaps.before_last),
             tally.changes - tally.marked);
    tally.gap_time += now - start;
    if (tally.edge_open) hold_open_edge(tally, now);
    settle_gap(tally, now, false);
  } else if (tally.edge_open) {
    tally.edge_open = false;
    close_edge(tally, {static_cast<std::int64_t>(tally.open_from), static_cast<std::int64_t>(now)},
               tally.open_index);
  }
  tally.split = now;
  tally.marked = tally.changes;
  tally.attention = false;
  // A burst handed out across the refresh goes on at its first read.
  tally.burst_read = tally.burst_read == tally.gaps.reads ? 0 : NEVER - 1;
  SampledInterval interval;
  interval.possibly_lost = tally.possibly_lost;
  tally.possibly_lost = 0.0;
  interval.gap_time = tally.gap_time;
  tally.gap_time = 0;
  interval.speed =
      end_edge_interval(tally.edges, edge_now, edge_ticks_per_second, divisions, known_lost);
  return interval;
}

}  // namespace kestuvan
