/*
 * Sets up the edge decoder from the levels read at the start, and takes in one kernel event at a
 * time, working out from its sequence numbers which edges were dropped before it.
 */
#include "platform/sensors/gpio_events.h"

namespace kestuvan {
namespace {

// After 5, an 8 means two were dropped (6 and 7); a 6 means none.
std::uint32_t gap(std::uint32_t next, std::uint32_t last) {
  return next > last + 1 ? next - last - 1 : 0;
}

}  // namespace

GpioEventDecoder start_gpio_events(std::uint32_t direction_offset, std::uint32_t pulse_offset,
                                   bool direction_level, bool pulse_level) {
  GpioEventDecoder decoder;
  decoder.offsets[0] = direction_offset;
  decoder.offsets[1] = pulse_offset;
  decoder.levels[0] = direction_level;
  decoder.levels[1] = pulse_level;
  decoder.status = sensor_status(direction_level, pulse_level);
  return decoder;
}

void begin_gpio_event(GpioEventDecoder& decoder, const gpio_v2_line_event& event) {
  const int line = event.offset == decoder.offsets[0]   ? 0
                   : event.offset == decoder.offsets[1] ? 1
                                                        : -1;
  if (line < 0) {
    return;
  }
  const std::uint32_t dropped = gap(event.seqno, decoder.seqno);
  const std::uint32_t own = gap(event.line_seqno, decoder.line_seqnos[line]);
  // If seqno goes from 10 to 14 and line_seqno from 4 to 6, three events were dropped, one on this
  // line and two on the other.
  const std::uint32_t other = dropped > own ? dropped - own : 0;
  std::uint32_t missed[2] = {0, 0};
  missed[line] = own;
  missed[1 - line] = other;
  decoder.gap_edges[0] = missed[0];
  decoder.gap_edges[1] = missed[1];
  if (missed[0] > 0 && missed[1] > 0) {
    // Which pulse edges came before the direction changed is unknown.
    decoder.losses += missed[1];
    // Three missed pulse edges leave one flip, two leave none.
    decoder.gap_edges[1] = missed[1] % 2;
  }
  decoder.seqno = event.seqno;
  decoder.line_seqnos[line] = event.line_seqno;
  // Moved on too, or the other line's next event would count the same drops again.
  decoder.line_seqnos[1 - line] += other;
  decoder.held = event;
  decoder.holding = true;
}

}  // namespace kestuvan
