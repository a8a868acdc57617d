#include "platform/sensors/modem_counts.h"

namespace kestuvan {

ModemCounter start_modem_counter(const std::uint32_t counts[2], const bool levels[2]) {
  ModemCounter counter;
  for (int line = 0; line < 2; ++line) {
    counter.counts[line] = counts[line];
    counter.levels[line] = levels[line];
  }
  counter.status = sensor_status(levels[0], levels[1]);
  return counter;
}

void take_modem_counts(ModemCounter& counter, const std::uint32_t counts[2], const bool levels[2]) {
  std::uint32_t changes[2];
  for (int line = 0; line < 2; ++line) {
    // The kernel's counters wrap; the difference does not mind.
    changes[line] = counts[line] - counter.counts[line];
    counter.counts[line] = counts[line];
  }
  if (changes[0] > 0 && changes[1] > 0) {
    counter.losses += changes[1];
    changes[1] = levels[1] != counter.levels[1] ? 1 : 0;
  }
  for (int line = 0; line < 2; ++line) {
    // A count that disagrees with the level: a change the interrupt did not see.
    const bool flips = changes[line] % 2 == 1;
    if (flips != (levels[line] != counter.levels[line])) {
      counter.losses += 1;
      changes[line] = changes[line] > 0 ? changes[line] - 1 : 1;
    }
    counter.pending[line] += changes[line];
  }
}

}  // namespace kestuvan
