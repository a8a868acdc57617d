#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "console/number_format.h"

namespace {

// A refresh writes speeds, counts, turns and minutes; the tiny value is the slowest expansion.
constexpr std::array<float, 6> VALUES = {0.0F, 1234.5F, 62.5F, 2.0F / 3.0F, 12345678.0F, 1e-30F};

void BM_FormatNumber(benchmark::State& state) {
  float value = VALUES[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    benchmark::DoNotOptimize(value);
    benchmark::DoNotOptimize(kestuvan::format_number(value));
  }
  state.SetLabel(std::string(kestuvan::format_number(value).view()));
}
BENCHMARK(BM_FormatNumber)->DenseRange(0, VALUES.size() - 1);

}  // namespace
