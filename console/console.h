#pragma once
// The one record of the console services: the devices, the screen, the periodic
// event and what the process found at start.

#include <cstdint>

#include "console/devices.h"
#include "console/periodic_event.h"
#include "console/screen.h"

namespace kestuvan {

// measurement/refresh_record.h: the monitor and the log of the refresh's figures.
class SamplingMonitor;
class RefreshLog;

struct Devices {
  SensorPort& sensor;
  DisplayDevice& display;
  Keyboard& keyboard;
  SystemConsole& system;
  Clock& clock;
  TickSource& ticks;
  SamplingMonitor* sampling = nullptr;  // optional: the monitor of the sensor reads
  RefreshLog* log = nullptr;            // optional: the record of every refresh
};

struct StartState {
  bool screen_used = false;
  bool input_is_console = true;
  bool output_is_console = true;
  bool break_setting = false;
};

struct Console {
  explicit Console(const Devices& attached) : devices(attached) {
    event.tick_source = &devices.ticks;
  }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  Devices devices;
  Screen screen;
  PeriodicEvent event;
  StartState start;
  std::uint8_t exit_code = 0;
  bool function_key_line_shown = false;
};

}  // namespace kestuvan
