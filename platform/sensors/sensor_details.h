#pragma once
// What an opened source adds to its setting's description (what the kernel granted) and the
// tick gate it waits on, for the sources that have them.

#include <string>

namespace kestuvan {

class Playback;
class TickGate;

class SensorDetails {
 public:
  virtual ~SensorDetails() = default;
  // E.g. "events, kernel queue 1024"; empty when the setting says it all.
  virtual std::string details() const = 0;
  // The gate the source's wait takes the ticks through; nullptr when it does not wait.
  virtual TickGate* tick_gate() { return nullptr; }
  // The whole description where the opened device names itself (a logic analyzer's model),
  // in place of the setting's; empty when the setting's says it.
  virtual std::string opened_description() const { return {}; }
  // The recording that is the program's clock; nullptr for a source on the machine's clock.
  virtual Playback* playback() { return nullptr; }
};

}  // namespace kestuvan
