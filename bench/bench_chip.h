#pragma once
// The part of a benchmark's GPIO chip that only has to be there: one chip of 8 lines whose
// descriptor is /dev/null. A benchmark chip adds how its lines are requested and read.

#include <fcntl.h>

#include <string>
#include <vector>

#include "platform/sensors/gpio_calls.h"

namespace kestuvan {

class BenchChip : public GpioCalls {
 public:
  std::vector<std::string> chip_paths() override { return {"/dev/gpiochip0"}; }
  int open_chip(const std::string&) override { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }
  int chip_info(int, gpiochip_info& info) override {
    info.lines = 8;
    return 0;
  }
  int line_info(int, gpio_v2_line_info&) override { return 0; }
};

}  // namespace kestuvan
