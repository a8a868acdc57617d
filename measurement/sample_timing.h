#pragma once
// What a source's samples say about time, by the kind of promise it keeps: whether an edge's
// time can be known, from what, and whether a gap between two reads may hide changes. The one
// place the precise speed's bound and the gap rule look up a source's kind.

#include <array>
#include <cstdint>

#include "console/devices.h"

namespace kestuvan {

// Where an edge's window (the times it lies between) comes from.
enum class EdgeTimes : std::uint8_t {
  None,     // the samples have no time: no window, no precise speed
  Reads,    // between the monitor's stamps around the read that saw it
  Source,   // the source's own stamp of the edge, within `stamp_resolution_ns` either side
  Samples,  // the source's own sample that shows it, on its own clock: after the one before
};

struct SampleTiming {
  EdgeTimes edge_times = EdgeTimes::Reads;
  // A gap between two reads may hide an even number of changes (the gap rule).
  bool gaps_may_hide = true;
  // Changes are handed out one a read after a count showed them: one handed out at the read
  // after another may be as old as the first of that run of reads.
  bool delivered_in_bursts = false;
  std::int64_t stamp_resolution_ns = 0;
};

inline constexpr std::array<SampleTiming, 5> SAMPLE_TIMINGS{{
    // Polled
    {EdgeTimes::Reads, true, false, 0},
    // Queued: the kernel's edge stamps; a recovered edge has none and only counts
    {EdgeTimes::Source, false, false, 1},
    // Counted
    {EdgeTimes::Reads, false, true, 0},
    // Clocked: one sample period, the source's own (SourceTimeline), before each edge's sample
    {EdgeTimes::Samples, false, false, 0},
    // Untimed
    {EdgeTimes::None, false, false, 0},
}};

constexpr SampleTiming sample_timing(SampleKind kind) {
  return SAMPLE_TIMINGS[static_cast<std::size_t>(kind)];
}

static_assert(SAMPLE_TIMINGS.size() == static_cast<std::size_t>(SampleKind::Untimed) + 1,
              "one timing for every sample kind");

}  // namespace kestuvan
