// The cost of the exports on the refresh side: what record() does for each of them, which may
// never wait for the network or a scrape.
#include <benchmark/benchmark.h>

#include "platform/export/figures_board.h"
#include "platform/export/mqtt_publisher.h"

namespace kestuvan {
namespace {

RefreshRecord periodic() {
  RefreshRecord record;
  record.kind = RefreshKind::Periodic;
  record.speed = 30.0F;
  record.sampling.known = true;
  return record;
}

// The running figures added up and written under the sequence lock, for the title, the metrics
// and the end-of-run line; nobody reads them.
void BM_FiguresRecord(benchmark::State& run) {
  FiguresBoard board("KESTUVAN - benchmark");
  const RefreshRecord record = periodic();
  for (auto _ : run) {
    board.record_at(record, 1);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FiguresRecord);

// The hand-over to the publisher; its broker (port 9 on loopback) never answers, so the
// readings go to the waiting queue and then drop, as in a long outage.
void BM_MqttRecord(benchmark::State& run) {
  MqttSettings settings;
  settings.url = "mqtt://127.0.0.1:9/bench";
  MqttPublisher publisher(settings);
  const RefreshRecord record = periodic();
  for (auto _ : run) publisher.record(record);
  publisher.finish(MQTT_DRAIN_PATIENCE);
  run.counters["dropped"] = static_cast<double>(publisher.counts().dropped);
}
BENCHMARK(BM_MqttRecord);

}  // namespace
}  // namespace kestuvan
