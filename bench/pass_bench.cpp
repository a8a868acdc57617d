// One pass of the acquisition loop (decoding, colour, direction text, counting rules with
// every check point) on the same substitute sensor as BM_SensorRead, which it is compared with;
// BM_PassMonitored adds the monitor as it watches a polled source: a timestamp every fourth
// read, the gap tally, and at every counted change its count and window, which the next
// timestamp closes into the edges of the precise speed.
#include <benchmark/benchmark.h>

#include "console/console.h"
#include "platform/monitor/sampling_monitor.h"
#include "platform/sensors/scripted_sensor.h"
#include "platform/substitutes/memory_devices.h"
#include "program/measurement_flow.h"

namespace kestuvan {
namespace {

// With pulse edges, a pulse edge on every pass and no change of direction: the busiest pass
// without a refresh; without, the idle pass of a still rotor.
void run_passes(benchmark::State& run, SensorPort& sensor) {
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

void monitored_passes(benchmark::State& run, SensorPort& sensor) {
  MonitoredSensor monitored(sensor);
  // As the monitor begins a measurement of a polled source: gaps of 1 ms judged, never under
  // 1 us.
  const double cycles_per_second = calibrate_cycle_clock();
  monitored.begin(
      read_cycle_clock(), static_cast<std::uint64_t>(1e-3 * cycles_per_second),
      static_cast<std::uint64_t>(1e-6 * cycles_per_second),
      {BRIDGED_GAP_SECONDS * cycles_per_second, HARMLESS_GAP_SECONDS * cycles_per_second},
      sample_timing(SampleKind::Polled));
  run_passes(run, monitored);
  benchmark::DoNotOptimize(monitored.tally.gaps.longest);
}

void BM_PassMonitored(benchmark::State& run) {
  ScriptedSensor sensor({7, 23}, ScriptEnd::Cycle);
  monitored_passes(run, sensor);
}
BENCHMARK(BM_PassMonitored);

// The idle pass: only a pass that sees a change pays for its timestamp.
void BM_PassIdle(benchmark::State& run) {
  ScriptedSensor sensor({7}, ScriptEnd::Cycle);
  run_passes(run, sensor);
}
BENCHMARK(BM_PassIdle);

void BM_PassIdleMonitored(benchmark::State& run) {
  ScriptedSensor sensor({7}, ScriptEnd::Cycle);
  monitored_passes(run, sensor);
}
BENCHMARK(BM_PassIdleMonitored);

}  // namespace
}  // namespace kestuvan
