// The cost of a refresh: time in which the sensor is not sampled. On the memory display, and
// with the terminal display's presenter showing the grid on a pseudo-terminal; the refresh
// only writes memory, whatever the terminal does.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "console/console.h"
#include "console/runtime_errors.h"
#include "console/screen.h"
#include "display/refresh.h"
#include "platform/export/fan_out.h"
#include "platform/export/figures_board.h"
#include "platform/log/refresh_log_file.h"
#include "platform/monitor/sampling_monitor.h"
#include "platform/substitutes/memory_devices.h"
#include "platform/terminal/terminal_display.h"

namespace kestuvan {
namespace {

// Refreshes of a counter-clockwise rotor, 13 pulses an interval.
void run_refreshes(benchmark::State& run, Console& console) {
  start_services(console);
  set_display_mode(console);
  MeasurementState state;
  state.divisions = 7;
  state.direction_text = COUNTERCLOCKWISE_TEXT;
  state.direction_line = 1;
  for (auto _ : run) {
    state.pulses_since_change += 13;
    state.pulses_counterclockwise += 13;
    state.pulses_counterclockwise_in_interval += 13;
    refresh_display(state, console);
    benchmark::DoNotOptimize(console.screen.grid.cells[0]);
  }
}

void BM_RefreshMemory(benchmark::State& run) {
  MemoryConsole memory;
  run_refreshes(run, memory.console);
}
BENCHMARK(BM_RefreshMemory);

// With the sampling monitor closing its interval.
void BM_RefreshMonitored(benchmark::State& run) {
  MemoryConsole memory;
  MonitoredSensor sensor(memory.sensor);
  LinuxSamplingMonitor monitor(sensor);
  Console console{Devices{sensor, memory.display, memory.keyboard, memory.system, memory.clock,
                          memory.ticks, &monitor}};
  run_refreshes(run, console);
}
BENCHMARK(BM_RefreshMonitored);

// With the monitor and the figures board behind the fan-out, as the program hands them on.
void BM_RefreshPublished(benchmark::State& run) {
  MemoryConsole memory;
  MonitoredSensor sensor(memory.sensor);
  LinuxSamplingMonitor monitor(sensor);
  FiguresBoard board("KESTUVAN - benchmark");
  RefreshFanOut fan_out;
  fan_out.add(&board);
  Console console{Devices{sensor, memory.display, memory.keyboard, memory.system, memory.clock,
                          memory.ticks, &monitor}};
  console.devices.log = &fan_out;
  run_refreshes(run, console);
}
BENCHMARK(BM_RefreshPublished);

// With the log attached, its writer appending each row to a file as fast as it can.
void BM_RefreshLogged(benchmark::State& run) {
  const std::string path = "/tmp/kestuvan-bench-" + std::to_string(::getpid()) + ".csv";
  {
    auto log = open_refresh_log(path);
    MemoryConsole memory;
    memory.console.devices.log = log.get();
    run_refreshes(run, memory.console);
    log->finish(std::chrono::seconds(10));
    run.counters["dropped"] = static_cast<double>(log->counts().dropped);
  }
  std::remove(path.c_str());
}
BENCHMARK(BM_RefreshLogged);

void BM_RefreshTerminal(benchmark::State& run) {
  int master = -1;
  int slave = -1;
  char name[256] = {};
  winsize size{};
  size.ws_row = 30;
  size.ws_col = 80;
  if (::openpty(&master, &slave, name, nullptr, &size) != 0) {
    run.SkipWithError("no pseudo-terminal");
    return;
  }
  // The far end of the terminal reads everything, as a terminal emulator would.
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    char buffer[4096];
    while (reading.load()) {
      pollfd in{master, POLLIN, 0};
      if (::poll(&in, 1, 50) > 0 && ::read(master, buffer, sizeof buffer) < 0) {
        break;
      }
    }
  });
  {
    MemoryConsole memory;
    TerminalDisplay display("KESTUVAN - benchmark",
                            TerminalOptions{name, TerminalTraits{ColourMode::Direct, false}});
    Console console{
        Devices{memory.sensor, display, display, memory.system, memory.clock, memory.ticks}};
    run_refreshes(run, console);
    display.restore_start_mode();
  }
  reading.store(false);
  reader.join();
  ::close(master);
  ::close(slave);
}
BENCHMARK(BM_RefreshTerminal);

}  // namespace
}  // namespace kestuvan
