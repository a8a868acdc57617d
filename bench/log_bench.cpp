// The cost of the log on the refresh side: handing one record to the queue, and a whole refresh
// with the log attached and its writer appending to a file. Neither may wait for the file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "console/console.h"
#include "console/runtime_errors.h"
#include "console/screen.h"
#include "display/refresh.h"
#include "platform/log/refresh_log_file.h"
#include "platform/memory_devices.h"

namespace kestuvan {
namespace {

std::string bench_log_path() {
  return "/tmp/kestuvan-bench-" + std::to_string(::getpid()) + ".csv";
}

// The writer appends to /dev/null: the queue never fills for a slow file, and every record is
// formatted and written as in a run.
void BM_LogRecord(benchmark::State& run) {
  RefreshLogFile log("/dev/null", std::make_unique<AppendedFile>("/dev/null"), false);
  RefreshRecord record;
  record.kind = RefreshKind::Periodic;
  record.speed = 30.0F;
  for (auto _ : run) {
    log.record(record);
  }
  log.finish(std::chrono::seconds(10));
  run.counters["dropped"] = static_cast<double>(log.counts().dropped);
}
BENCHMARK(BM_LogRecord);

void BM_RefreshLogged(benchmark::State& run) {
  const std::string path = bench_log_path();
  {
    auto log = open_refresh_log(path);
    MemoryConsole memory;
    memory.console.devices.log = log.get();
    Console& console = memory.console;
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
    log->finish(std::chrono::seconds(10));
    run.counters["dropped"] = static_cast<double>(log->counts().dropped);
  }
  std::remove(path.c_str());
}
BENCHMARK(BM_RefreshLogged);

}  // namespace
}  // namespace kestuvan
