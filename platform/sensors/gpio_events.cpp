#include "platform/sensors/gpio_events.h"

namespace kestuvan {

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

}  // namespace kestuvan
