#include <benchmark/benchmark.h>

#include <memory>

#include "platform/sensors/sensor_setup.h"
#include "platform/timing/linux_clock.h"

namespace kestuvan {
namespace {

// One read per pass of the acquisition loop, through the interface as the loop makes it.
void read_loop(benchmark::State& state, SensorPort& port) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(port.read_status_port());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SensorRead(benchmark::State& state) {
  LinuxClock clock;
  const std::unique_ptr<SensorPort> sensor = open_sensor("scripted:7,23,15,31,cycle", clock);
  read_loop(state, *sensor);
}
BENCHMARK(BM_SensorRead);

void BM_SimulatedRead(benchmark::State& state) {
  LinuxClock clock;
  const std::unique_ptr<SensorPort> sensor =
      open_sensor("simulated:rpm=60,marks=12,reverse=5,noise=0.01", clock);
  read_loop(state, *sensor);
}
BENCHMARK(BM_SimulatedRead);

}  // namespace
}  // namespace kestuvan
