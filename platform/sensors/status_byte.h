#pragma once
// The byte every sensor source delivers, as the parallel port's status register reads with the
// sensor on it: 7 + 8 x direction + 16 x pulse.

#include <cstdint>

namespace kestuvan {

constexpr std::uint8_t sensor_status(bool direction, bool pulse) {
  return static_cast<std::uint8_t>(7 + (direction ? 8 : 0) + (pulse ? 16 : 0));
}

}  // namespace kestuvan
