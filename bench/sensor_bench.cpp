#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "platform/sensors/recording_sensor.h"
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

// A value change dump at 1 MHz: the pulse line changing every `period_us`, `changes` times.
std::string write_recording(const std::string& name, int changes, int period_us) {
  std::string path = "/tmp/kestuvan-bench-" + std::to_string(::getpid()) + "-" + name;
  std::ofstream out(path, std::ios::binary);
  out << "$timescale 1 us $end\n$scope module rotor $end\n$var wire 1 ! D0 $end\n"
      << "$var wire 1 \" D1 $end\n$upscope $end\n$enddefinitions $end\n#0\n0!\n0\"\n";
  for (int k = 1; k <= changes; ++k) out << '#' << k * period_us << '\n' << k % 2 << "!\n";
  out << '#' << (changes + 1) * period_us << '\n';
  return path;
}

// A recording read from its ring to its end: 48,000 changes, fewer than the ring holds, so that
// the reading thread is seldom what the pass waits for.
void BM_RecordingRead(benchmark::State& state) {
  const std::string path = write_recording("whole.vcd", 48'000, 83);
  LinuxClock clock;
  std::uint64_t reads = 0;
  std::unique_ptr<SensorPort> sensor;
  for (auto _ : state) {
    // Opened, and the last one closed, outside the time.
    state.PauseTiming();
    sensor.reset();
    sensor = open_sensor("recording:" + path, clock);
    auto& recording = dynamic_cast<RecordingSensor&>(*sensor);
    state.ResumeTiming();
    while (!recording.ended()) {
      benchmark::DoNotOptimize(sensor->read_status_port());
      ++reads;
    }
  }
  sensor.reset();
  std::remove(path.c_str());
  state.SetItemsProcessed(static_cast<std::int64_t>(reads));
}
BENCHMARK(BM_RecordingRead)->Unit(benchmark::kMillisecond);

// A recording's read once it has ended: the feed's checks, with no sample left.
void BM_RecordingReadAtItsEnd(benchmark::State& state) {
  const std::string path = write_recording("end.vcd", 100, 83);
  LinuxClock clock;
  const std::unique_ptr<SensorPort> sensor = open_sensor("recording:" + path, clock);
  auto& recording = dynamic_cast<RecordingSensor&>(*sensor);
  while (!recording.ended()) sensor->read_status_port();
  std::remove(path.c_str());
  read_loop(state, *sensor);
}
BENCHMARK(BM_RecordingReadAtItsEnd);

}  // namespace
}  // namespace kestuvan
