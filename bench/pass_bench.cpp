// One pass of the acquisition loop (decoding, colour, direction text, counting rules with
// every check point) on the same substitute sensor as BM_SensorRead, which it is compared with;
// BM_PassMonitored adds the monitor's timestamp and gap tally to every read.
#include <benchmark/benchmark.h>

#include "console/console.h"
#include "platform/monitor/sampling_monitor.h"
#include "platform/sensors/scripted_sensor.h"
#include "platform/substitutes/memory_devices.h"
#include "program/measurement_flow.h"

namespace kestuvan {
namespace {

void run_passes(benchmark::State& run, SensorPort& sensor) {
  // A pulse edge on every pass and no change of direction: the busiest pass without a refresh.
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

void BM_Pass(benchmark::State& run) {
  ScriptedSensor sensor({7, 23}, ScriptEnd::Cycle);
  run_passes(run, sensor);
}
BENCHMARK(BM_Pass);

void BM_PassMonitored(benchmark::State& run) {
  ScriptedSensor sensor({7, 23}, ScriptEnd::Cycle);
  MonitoredSensor monitored(sensor);
  monitored.tally.last_read = read_cycle_clock();
  run_passes(run, monitored);
  benchmark::DoNotOptimize(monitored.tally.longest);
}
BENCHMARK(BM_PassMonitored);

}  // namespace
}  // namespace kestuvan
