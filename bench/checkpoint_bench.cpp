// A check point with nothing due: one load of `due` and one branch.
#include <benchmark/benchmark.h>

#include "console/periodic_event.h"

namespace kestuvan {
namespace {

void BM_CheckPointIdle(benchmark::State& run) {
  PeriodicEvent event;
  for (auto _ : run) {
    check_periodic_event(event);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CheckPointIdle);

}  // namespace
}  // namespace kestuvan
