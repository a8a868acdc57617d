#pragma once
// The sensor on the parallel port's status register: direction on bit 3
// (nFault, pin 15), pulse on bit 4 (Select, pin 13); bits 0-2 must read 1 and
// bits 5-7 must read 0, so only four register values carry information.

#include <cstdint>

#include "console/devices.h"
#include "console/periodic_event.h"
#include "measurement/measurement_state.h"

namespace kestuvan {

inline void decode_sensor(MeasurementState& state, SensorPort& port, PeriodicEvent& event) {
  const int code = static_cast<int>(port.read_status_port()) - 7;
  float direction = 0.0F;
  float pulse = 0.0F;
  if (code == 0) {
    direction = 0.0F;
    pulse = 0.0F;
  } else if (code == 8) {
    direction = 1.0F;
    pulse = 0.0F;
  } else if (code == 16) {
    direction = 0.0F;
    pulse = 1.0F;
  } else if (code == 24) {
    direction = 1.0F;
    pulse = 1.0F;
  } else {
    return;  // no information: the lines keep their values
  }
  state.direction_line = direction;
  check_periodic_event(event);
  state.pulse_line = pulse;
}

}  // namespace kestuvan
