// One pass of the acquisition loop (decoding, colour, direction text, counting rules with
// every check point) on the same substitute sensor as BM_SensorRead, which it is compared with.
#include <benchmark/benchmark.h>

#include "console/console.h"
#include "measurement/measurement_flow.h"
#include "platform/memory_devices.h"
#include "platform/sensors/scripted_sensor.h"

namespace kestuvan {
namespace {

void BM_Pass(benchmark::State& run) {
  // A pulse edge on every pass and no change of direction: the busiest pass without a refresh.
  ScriptedSensor sensor({7, 23}, ScriptEnd::Cycle);
  MemoryConsole memory;
  Console console{
      Devices{sensor, memory.display, memory.keyboard, memory.system, memory.clock, memory.ticks}};
  MeasurementState state;
  state.previous_direction_line = 0;
  for (auto _ : run) {
    measurement_pass(state, console);
  }
  benchmark::DoNotOptimize(state.pulses_clockwise);
  run.SetItemsProcessed(run.iterations());
}
BENCHMARK(BM_Pass);

}  // namespace
}  // namespace kestuvan
