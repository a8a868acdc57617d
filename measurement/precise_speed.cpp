#include "measurement/precise_speed.h"

#include <limits>

namespace kestuvan {
namespace {

std::int64_t middle_of(const EdgeWindow& window) {
  return window.from / 2 + window.to / 2 + (window.from % 2 + window.to % 2) / 2;
}

bool has_length(const SpanSums& span) { return span.changes > 0 && span.shortest > 0; }

// The span between two ends of one run, empty where they cannot bound one.
SpanSums span_between(const SpanEnd& from, const SpanEnd& to) {
  SpanSums span;
  if (!known(from) || !known(to) || to.position <= from.position) return span;
  span.shortest = to.window.from - from.window.to;
  if (span.shortest <= 0) return SpanSums{};
  span.changes = to.position - from.position;
  span.middle = middle_of(to.window) - middle_of(from.window);
  span.longest = to.window.to - from.window.from;
  return span;
}

double relative_width(const SpanSums& span) {
  return static_cast<double>(span.longest - span.shortest) / static_cast<double>(span.middle);
}

// Of two spans, the one whose bound is narrower; an empty one never wins.
const SpanSums& narrower(const SpanSums& a, const SpanSums& b) {
  if (!has_length(a)) return b;
  if (!has_length(b)) return a;
  return relative_width(b) < relative_width(a) ? b : a;
}

void add_to(SpanSums& sums, const SpanSums& span) {
  if (!has_length(span)) return;
  sums.changes += span.changes;
  sums.shortest += span.shortest;
  sums.middle += span.middle;
  sums.longest += span.longest;
}

// The current run's part in the interval joins the interval's sums, by its sharp ends or by
// any, whichever bound is narrower.
void close_part(EdgeRun& run) {
  const SpanSums sharp =
      run.sharp.in_run ? span_between(run.sharp.first, run.sharp.latest) : SpanSums{};
  const SpanSums any = run.any.in_run ? span_between(run.any.first, run.any.latest) : SpanSums{};
  add_to(run.interval, narrower(sharp, any));
  run.any.first = SpanEnd{};
  run.sharp.first = SpanEnd{};
}

// The latest two edges of one run: the latest and the one before it, or those kept at a break.
SpanSums latest_pair(const EdgeTrail& trail) {
  return known(trail.before_latest) ? span_between(trail.before_latest, trail.latest)
                                    : span_between(trail.pair_from, trail.pair_to);
}

std::int64_t latest_pair_to(const EdgeTrail& trail) {
  return known(trail.before_latest) ? trail.latest.window.to : trail.pair_to.window.to;
}

void end_trail_run(EdgeTrail& trail) {
  if (known(trail.before_latest)) {
    trail.pair_from = trail.before_latest;
    trail.pair_to = trail.latest;
  }
  trail.before_latest = SpanEnd{};
  trail.in_run = false;
}

}  // namespace

bool add_span(SpanSums& sums, const SpanEnd& from, const SpanEnd& to) {
  const SpanSums span = span_between(from, to);
  add_to(sums, span);
  return has_length(span);
}

RateRange span_rate(const SpanSums& span) {
  if (!has_length(span) || span.longest <= 0) return {};
  const auto changes = static_cast<double>(span.changes);
  return {changes / static_cast<double>(span.longest),
          changes / static_cast<double>(span.shortest)};
}

void begin_direction(EdgeRun& run) { run = EdgeRun{}; }

void break_run(EdgeRun& run, std::int64_t gap_end) {
  close_part(run);
  end_trail_run(run.any);
  end_trail_run(run.sharp);
  run.hidden = 0;
  run.rate_from = SpanEnd{};
  run.rate_anchor = SpanEnd{};
  note_blind_until(run, gap_end);
}

RateRange local_rate(const EdgeRun& run, const RateRange& known_rate) {
  if (!run.sharp.in_run) return known_rate;
  const RateRange rate = span_rate(span_between(run.rate_from, run.sharp.latest));
  // A span hardly longer than its windows says too little of the rate.
  return rate.most > 0.0 && rate.most - rate.least <= RATE_WIDTH_SHARE * rate.least ? rate
                                                                                    : known_rate;
}

PreciseSpeed end_edge_interval(EdgeRun& run, std::int64_t now, double ticks_per_second,
                               double divisions, std::uint64_t known_lost) {
  close_part(run);
  if (has_length(run.interval)) {
    run.latest_sums = run.interval;
    run.latest_sums_to = run.any.latest.window.to;
  }
  const SpanSums pair = narrower(latest_pair(run.sharp), latest_pair(run.any));
  // The interval's own runs, or the latest two edges of one run where their bound is narrower
  // (windows widened by gaps at the runs' ends); else the latest interval's runs that had any,
  // unless two edges came after them; else the latest two edges.
  SpanSums span = pair;
  if (has_length(run.interval)) {
    span = narrower(run.interval, pair);
  } else if (has_length(run.latest_sums) && run.latest_sums_to >= latest_pair_to(run.any)) {
    span = run.latest_sums;
  }
  run.interval = SpanSums{};
  PreciseSpeed speed;
  if (!(divisions > 0.0) || !(ticks_per_second > 0.0)) return speed;
  if (!has_length(span)) {
    // Edges whose windows leave no span between them say nothing of how fast they came.
    if (run.edges_seen >= 2) speed.high = std::numeric_limits<double>::infinity();
    return speed;
  }
  const double per_change = ticks_per_second * 60.0 / divisions;
  const SpanSums& latest = has_length(pair) ? pair : span;
  const double period = static_cast<double>(latest.middle) / static_cast<double>(latest.changes);
  const std::int64_t watched =
      run.watched_from > run.latest_seen_to ? run.watched_from : run.latest_seen_to;
  const auto still = static_cast<double>(now - watched);
  if (still > 2.0 * period) {
    speed.high = per_change / still;
    return speed;
  }
  const auto changes = static_cast<double>(span.changes);
  speed.figure = changes / static_cast<double>(span.middle) * per_change;
  speed.low = changes / static_cast<double>(span.longest) * per_change;
  speed.high =
      (changes + static_cast<double>(known_lost)) / static_cast<double>(span.shortest) * per_change;
  if (!(speed.high < std::numeric_limits<double>::max())) {
    speed.high = std::numeric_limits<double>::infinity();
  }
  return speed;
}

}  // namespace kestuvan
