#pragma once
// From the kernel's edge events of the two lines to status bytes, one per event, and the count
// of level changes the events show were missed. Pure: the events come in as values.

#include <linux/gpio.h>

#include <cstdint>

#include "platform/sensors/status_byte.h"

namespace kestuvan {

struct GpioEventDecoder {
  std::uint32_t offsets[2] = {0, 0};  // the direction line, the pulse line
  bool levels[2] = {false, false};    // after the last event (or as read at the start)
  bool seen[2] = {false, false};      // an event on the line has been taken
  std::uint32_t line_seqnos[2] = {0, 0};
  std::uint32_t seqno = 0;  // of the last event, over both lines
  std::uint8_t status = sensor_status(false, false);
  std::uint64_t losses = 0;  // level changes known to be missed
};

GpioEventDecoder start_gpio_events(std::uint32_t direction_offset, std::uint32_t pulse_offset,
                                   bool direction_level, bool pulse_level);

// The levels of both lines just after the event's edge, taken from its kind rather than by
// toggling, so that a missed event cannot turn a level upside down. Losses, counted as level
// changes: a gap in `seqno` (the kernel's buffer overflowed and dropped the oldest events), and
// on one line an event of the same kind as the one before (an edge pair too fast for the
// interrupt), or a gap of the wrong parity.
inline std::uint8_t take_gpio_event(GpioEventDecoder& decoder, const gpio_v2_line_event& event) {
  const int line = event.offset == decoder.offsets[0]   ? 0
                   : event.offset == decoder.offsets[1] ? 1
                                                        : -1;
  if (line < 0) {
    return decoder.status;
  }
  if (event.seqno > decoder.seqno + 1) {
    decoder.losses += event.seqno - decoder.seqno - 1;
  }
  decoder.seqno = event.seqno;
  const bool level = event.id == GPIO_V2_LINE_EVENT_RISING_EDGE;
  if (decoder.seen[line]) {
    const std::uint32_t gap = event.line_seqno > decoder.line_seqnos[line] + 1
                                  ? event.line_seqno - decoder.line_seqnos[line] - 1
                                  : 0;
    const bool same = level == decoder.levels[line];
    // Each event is one change; the number of changes between two events on one line has the
    // parity of their kinds. The gap itself is already counted through `seqno`.
    if (gap % 2 == 1) {
      decoder.losses += 1;
    } else if (same) {
      decoder.losses += 2;
    }
  }
  decoder.seen[line] = true;
  decoder.line_seqnos[line] = event.line_seqno;
  decoder.levels[line] = level;
  decoder.status = sensor_status(decoder.levels[0], decoder.levels[1]);
  return decoder.status;
}

}  // namespace kestuvan
