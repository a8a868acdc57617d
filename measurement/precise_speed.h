#pragma once
// The precise speed and its bound, from the edges' windows. An edge seen at a read came after
// the read before it, so its time lies within a window of one clock; between two edges of a
// run the count of changes is known (no gap inside a run can have hidden one, or a short one
// was bridged at the run's own rate). The figure is the sum of the runs' counts over the sum of
// their spans; the bound takes the windows' extremes. No gap is estimated back into the figure.
// Pure: every time is a count of one monotonic clock whose rate the caller gives.

#include <cstdint>

namespace kestuvan {

// The edge came after `from` and at or before `to`.
struct EdgeWindow {
  std::int64_t from = 0;
  std::int64_t to = 0;
};

// An edge that may end a span: its window, and its place in its run (0: no edge) with the
// changes the run's bridged gaps hid before it counted in.
struct SpanEnd {
  EdgeWindow window;
  std::uint64_t position = 0;
};

inline bool known(const SpanEnd& end) { return end.position != 0; }

// Spans of whole runs added up: their changes, and their lengths at the shortest, in the middle
// and at the longest their ends' windows allow.
struct SpanSums {
  std::uint64_t changes = 0;
  std::int64_t shortest = 0;
  std::int64_t middle = 0;
  std::int64_t longest = 0;
};

// Adds the span from `from` to `to` (two ends of one run) where its windows leave it a length.
bool add_span(SpanSums& sums, const SpanEnd& from, const SpanEnd& to);

// Changes per clock count, at the least and the most; 0 and 0 where nothing is known.
struct RateRange {
  double least = 0.0;
  double most = 0.0;
};

// The rate a span shows: its changes over its longest and its shortest length.
RateRange span_rate(const SpanSums& span);

// The local rate is taken over a span of at least 64 changes and at least 500 times as long as
// its ends' windows (so that it is known to 0.2 %); a shorter one serves while the run is young.
inline constexpr std::uint64_t RATE_SPAN_CHANGES = 64;
inline constexpr std::int64_t RATE_SPAN_WINDOWS = 500;
// A young run's rate serves only once known within 10 %.
inline constexpr double RATE_WIDTH_SHARE = 0.1;

// The latest edges of one sort (any, or those whose windows hold no gap).
struct EdgeTrail {
  bool in_run = false;  // `latest` belongs to the current run
  SpanEnd latest;
  SpanEnd before_latest;  // the one before it in the same run, or none
  SpanEnd first;          // the current run's first in the interval, or none
  SpanEnd pair_from;      // the latest two of one run, kept across a break
  SpanEnd pair_to;
};

// The edges of the current direction, kept by the sampling thread alone.
struct EdgeRun {
  std::uint64_t hidden = 0;  // changes bridged gaps hid since the run began
  EdgeTrail any;
  EdgeTrail sharp;
  // Sharp edges some way back, since the latest gap, leapfrogging every RATE_SPAN_CHANGES: the
  // local rate.
  SpanEnd rate_from, rate_anchor;
  SpanSums interval;                // the interval's runs closed so far
  SpanSums latest_sums;             // the latest interval's that had any
  std::int64_t latest_sums_to = 0;  // and when their latest edge had come
  std::int64_t watched_from = 0;    // since then no change could have gone unseen
  std::int64_t latest_seen_to = 0;  // the latest edge seen at all, usable or not, came by then
  std::uint64_t edges_seen = 0;
};

inline void follow_edge(EdgeTrail& trail, const SpanEnd& end) {
  trail.before_latest = trail.in_run ? trail.latest : SpanEnd{};
  trail.latest = end;
  trail.in_run = true;
  if (!known(trail.first)) trail.first = end;
}

// A new direction (or measurement): nothing of the old one enters its speed.
void begin_direction(EdgeRun& run);

// An edge with its window and its count among the direction's changes. `sharp`: its window
// holds no gap; `usable`: no gap that may have hidden changes shares its window, so that its
// place among the run's changes is known.
inline void note_edge_window(EdgeRun& run, const EdgeWindow& window, std::uint64_t index,
                             bool sharp, bool usable) {
  ++run.edges_seen;
  if (window.to > run.latest_seen_to) run.latest_seen_to = window.to;
  if (!usable) return;
  const SpanEnd end{window, index + run.hidden};
  follow_edge(run.any, end);
  if (!sharp) return;
  follow_edge(run.sharp, end);
  if (!known(run.rate_from)) {
    run.rate_from = end;
    run.rate_anchor = end;
  } else if (end.position - run.rate_anchor.position >= RATE_SPAN_CHANGES &&
             end.window.from - run.rate_anchor.window.to >=
                 RATE_SPAN_WINDOWS * (end.window.to - end.window.from + run.rate_anchor.window.to -
                                      run.rate_anchor.window.from)) {
    run.rate_from = run.rate_anchor;
    run.rate_anchor = end;
  }
}

// A gap hid exactly `changes` between the latest edge and the next: they count in the run. The
// local rate starts afresh after it: a rate taken over the count it was bridged with would
// repeat its own error.
inline void bridge_gap(EdgeRun& run, std::uint64_t changes) {
  run.hidden += changes;
  run.rate_from = SpanEnd{};
  run.rate_anchor = SpanEnd{};
}

// A gap may have hidden changes that cannot be counted: the run ends at its latest edge, and
// no change could be seen until `gap_end`.
void break_run(EdgeRun& run, std::int64_t gap_end);

// A gap that may have hidden changes ended at `gap_end`: nothing was watched before it.
inline void note_blind_until(EdgeRun& run, std::int64_t gap_end) {
  if (gap_end > run.watched_from) run.watched_from = gap_end;
}

// The local rate: over the latest sharp edges of the run; where the run has too few, `known`.
RateRange local_rate(const EdgeRun& run, const RateRange& known);

// A precise speed and the bound that holds its span's true mean speed, in turns per minute.
struct PreciseSpeed {
  double figure = 0.0;
  double low = 0.0;
  double high = 0.0;  // may be infinite
};

// The interval's precise speed at `now`, and the next interval begins. From the interval's whole
// runs where they have a span, or the latest two edges of one run where their bound is
// narrower; else from the latest interval's runs, or the latest two edges where these are
// newer. A rotor watched for
// twice the latest period without an edge has stopped: 0, at most what fits since the latest
// edge. Before two edges: 0 and 0; where their windows leave no span, 0 and no upper bound.
// `known_lost`: changes the source itself lost in the
// interval, which its spans may lack.
PreciseSpeed end_edge_interval(EdgeRun& run, std::int64_t now, double ticks_per_second,
                               double divisions, std::uint64_t known_lost = 0);

}  // namespace kestuvan
