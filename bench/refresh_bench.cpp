// The cost of a refresh on the memory display: time in which the sensor is not sampled.
#include <benchmark/benchmark.h>

#include "console/console.h"
#include "console/runtime_errors.h"
#include "console/screen.h"
#include "display/refresh.h"
#include "platform/memory_devices.h"

namespace kestuvan {
namespace {

void BM_RefreshMemory(benchmark::State& run) {
  MemorySensor sensor;
  MemoryDisplay display;
  MemoryKeyBoard keyboard;
  MemorySystemConsole system;
  MemoryClock clock;
  MemoryTickSource ticks;
  Console console{Devices{sensor, display, keyboard, system, clock, ticks}};
  start_services(console);
  set_display_mode(console);
  MeasurementState state;
  state.divisions = 7;
  state.direction_text = COUNTERCLOCKWISE_TEXT;
  state.direction_line = 1;
  for (auto _ : run) {
    state.pulses_since_change += 13;
    state.pulses_counterclockwise += 13;
    refresh_display(state, console);
    benchmark::DoNotOptimize(console.screen.grid.cells[0]);
  }
}
BENCHMARK(BM_RefreshMemory);

}  // namespace
}  // namespace kestuvan
