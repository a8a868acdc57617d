// The cost of the exports on the refresh side: what record() does for each of them, which may
// never wait for the network or a scrape.
#include <benchmark/benchmark.h>

#include "platform/export/metrics_server.h"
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

// The figures added up and written under the sequence lock; nobody scrapes.
void BM_MetricsRecord(benchmark::State& run) {
  MetricsFigures figures;
  MetricsBoard board;
  const RefreshRecord record = periodic();
  for (auto _ : run) {
    add_refresh(figures, record, 1.0);
    board.publish(figures);
    benchmark::DoNotOptimize(board);
  }
}
BENCHMARK(BM_MetricsRecord);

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
