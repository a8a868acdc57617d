#pragma once
// From the interrupt's counts of modem-line changes to status bytes, one per change. Between
// two reads only the number of changes on each line is known, not their times: with changes
// on one line only they are handed out in order, each flipping its line's level; with both
// lines changing, which pulse changes came before the direction changed is unknown, so they
// are losses and only the level's own flip (an odd count) is handed out. Pure.

#include <cstdint>

#include "platform/sensors/status_byte.h"

namespace kestuvan {

struct ModemCounter {
  std::uint32_t counts[2] = {0, 0};  // the direction line, the pulse line, as last read
  bool levels[2] = {false, false};   // after the last change handed out
  std::uint32_t pending[2] = {0, 0};
  std::uint64_t losses = 0;  // level changes counted and not delivered
  std::uint8_t status = sensor_status(false, false);
};

ModemCounter start_modem_counter(const std::uint32_t counts[2], const bool levels[2]);

// A consistent read: the counts now and the levels now.
void take_modem_counts(ModemCounter& counter, const std::uint32_t counts[2], const bool levels[2]);

inline bool modem_change_waiting(const ModemCounter& counter) {
  return counter.pending[0] != 0 || counter.pending[1] != 0;
}

// The status just after the next change, direction changes first.
inline std::uint8_t next_modem_status(ModemCounter& counter) {
  const int line = counter.pending[0] != 0 ? 0 : 1;
  --counter.pending[line];
  counter.levels[line] = !counter.levels[line];
  counter.status = sensor_status(counter.levels[0], counter.levels[1]);
  return counter.status;
}

}  // namespace kestuvan
