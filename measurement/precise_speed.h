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

// An edge that may end a span: its window, and its place in its run with the changes the
// run's bridged gaps hid before it counted in.
struct SpanEnd {
  EdgeWindow window;
  std::uint64_t position = 0;
  bool known = false;
};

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

// The edges of the current direction, kept by the sampling thread alone.
struct EdgeRun {
  std::uint64_t hidden = 0;   // changes bridged gaps hid since the run began
  bool in_run = false;        // `latest` belongs to the current run
  bool sharp_in_run = false;  // `latest_sharp` does
  SpanEnd latest;             // the latest edge that can end a span
  SpanEnd latest_sharp;       // the latest whose window holds no gap
  SpanEnd first;              // the current run's first in the interval
  SpanEnd first_sharp;
  // The latest two edges of one run, and of its sharp ones: the speed of a slow rotor.
  SpanEnd pair_from, pair_to;
  SpanEnd sharp_pair_from, sharp_pair_to;
  // Sharp edges of the run some way back, leapfrogging every RATE_SPAN_CHANGES: the local rate.
  SpanEnd rate_from, rate_anchor;
  SpanSums interval;                // the interval's runs closed so far
  SpanSums latest_sums;             // the latest interval's that had any
  std::int64_t latest_sums_to = 0;  // and when their latest edge had come
  std::int64_t watched_from = 0;    // since then no change could have gone unseen
  std::int64_t latest_seen_to = 0;  // the latest edge seen at all, usable or not, came by then
  bool seen = false;                // an edge of the direction was seen
  std::uint64_t edges_seen = 0;
};

// A new direction (or measurement): nothing of the old one enters its speed.
void begin_direction(EdgeRun& run);

// An edge with its window and its count among the direction's changes. `sharp`: its window
// holds no gap; `usable`: no gap that may have hidden changes shares its window, so that its
// place among the run's changes is known.
void note_edge_window(EdgeRun& run, const EdgeWindow& window, std::uint64_t index, bool sharp,
                      bool usable);

// A gap hid exactly `changes` between the latest edge and the next: they count in the run.
inline void bridge_gap(EdgeRun& run, std::uint64_t changes) { run.hidden += changes; }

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
// runs where they have a span; else from the latest interval's, or the latest two edges of one
// run where these are newer. A rotor watched for
// twice the latest period without an edge has stopped: 0, at most what fits since the latest
// edge. Before two edges: 0 and 0; where their windows leave no span, 0 and no upper bound.
// `known_lost`: changes the source itself lost in the
// interval, which its spans may lack.
PreciseSpeed end_edge_interval(EdgeRun& run, std::int64_t now, double ticks_per_second,
                               double divisions, std::uint64_t known_lost = 0);

}  // namespace kestuvan
