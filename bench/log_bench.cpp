// The cost of the log on the refresh side: handing one record to the queue, which may never wait
// for the file (a whole refresh with the log attached is BM_RefreshLogged).
#include <benchmark/benchmark.h>

#include "platform/log/refresh_log_file.h"

namespace kestuvan {
namespace {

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

}  // namespace
}  // namespace kestuvan
