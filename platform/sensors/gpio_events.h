#pragma once
// From the kernel's edge events of the two lines to status bytes, one per edge, the edges the
// kernel dropped included where their order is known, and the count of level changes that
// cannot be delivered. Pure: the events come in as values.

#include <linux/gpio.h>

#include <cstdint>

#include "console/devices.h"
#include "platform/sensors/status_byte.h"

namespace kestuvan {

struct GpioEventDecoder {
  std::uint32_t offsets[2] = {0, 0};  // the direction line, the pulse line
  bool levels[2] = {false, false};    // after the last edge handed out (or as read at the start)
  bool seen[2] = {false, false};      // an event on the line has been taken
  std::uint32_t line_seqnos[2] = {0, 0};
  std::uint32_t seqno = 0;  // of the last event, over both lines
  std::uint8_t status = sensor_status(false, false);
  std::uint64_t losses = 0;  // level changes known to be missed and not delivered
  // The edges of a gap still to hand out, direction line first, then the event itself.
  std::uint32_t gap_edges[2] = {0, 0};
  bool holding = false;
  gpio_v2_line_event held{};
};

GpioEventDecoder start_gpio_events(std::uint32_t direction_offset, std::uint32_t pulse_offset,
                                   bool direction_level, bool pulse_level);

// Takes the next event, which waits in the decoder until next_gpio_status has handed out the
// edges before it. A gap in `seqno` means the kernel dropped the oldest events; `line_seqno`
// of the event says how many of them were on its line, the rest were on the other one. With
// edges on one line only, the gap's edges are recovered: each flips its line's level, in order.
// With edges on both lines their order is unknown: the direction edges are handed out first
// and the pulse edges are losses, the level's own flip (an odd count) handed out to keep the
// level right. An event of the same kind as its line's level is an edge pair too fast for the
// interrupt: two losses.
void begin_gpio_event(GpioEventDecoder& decoder, const gpio_v2_line_event& event);

// True while a taken event, or an edge of its gap, is still to be handed out.
inline bool gpio_event_waiting(const GpioEventDecoder& decoder) { return decoder.holding; }

// The status just after the next edge: an edge of the gap (its time unknown) or the event
// itself, whose level comes from its kind rather than by toggling. `time_ns` is the edge's
// kernel timestamp, NO_EDGE_TIME for a recovered edge.
inline std::uint8_t next_gpio_status(GpioEventDecoder& decoder, std::int64_t& time_ns) {
  for (int line = 0; line < 2; ++line) {
    if (decoder.gap_edges[line] > 0) {
      --decoder.gap_edges[line];
      decoder.levels[line] = !decoder.levels[line];
      decoder.status = sensor_status(decoder.levels[0], decoder.levels[1]);
      time_ns = NO_EDGE_TIME;
      return decoder.status;
    }
  }
  const gpio_v2_line_event& event = decoder.held;
  const int line = event.offset == decoder.offsets[0] ? 0 : 1;
  const bool level = event.id == GPIO_V2_LINE_EVENT_RISING_EDGE;
  if (decoder.seen[line] && level == decoder.levels[line]) {
    decoder.losses += 2;
  }
  decoder.seen[line] = true;
  decoder.levels[line] = level;
  decoder.holding = false;
  decoder.status = sensor_status(decoder.levels[0], decoder.levels[1]);
  time_ns = static_cast<std::int64_t>(event.timestamp_ns);
  return decoder.status;
}

}  // namespace kestuvan
