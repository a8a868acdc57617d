#pragma once
// The figures a Prometheus scrape reads and their text exposition format. The refresh writes
// them under a sequence lock (a few stores, never a wait); a scrape on another thread copies
// them and retries while a write was under way.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "console/devices.h"

namespace kestuvan {

// What the latest refresh published, and the sums since the measurement began.
struct MetricsFigures {
  bool started = false;             // a measurement has begun
  double start_time_seconds = 0.0;  // Unix time of the measurement's start
  double speed = 0.0;
  double precise_speed = 0.0;
  int direction = 1;  // 1 clockwise, -1 counter-clockwise
  std::array<std::uint64_t, 2> pulses_total{};
  std::array<std::uint64_t, 2> direction_changes_total{};
  std::uint64_t refreshes_total = 0;
  bool sampling_known = false;
  double samples_per_second = 0.0;
  double longest_gap_seconds = 0.0;
  double possibly_lost_total = 0.0;
  std::uint64_t marked_intervals_total = 0;
};

// The figures of the measurement after `record`, made at `wall_seconds` (Unix time); a start
// record begins them again.
void add_refresh(MetricsFigures& figures, const RefreshRecord& record, double wall_seconds);

// What the exposition shows beside the figures.
struct MetricsContext {
  std::string_view version;
  std::string_view sensor;
  std::uint64_t log_rows_lost = 0;
};

// The text exposition format (version 0.0.4), each family with HELP and TYPE.
std::string metrics_exposition(const MetricsFigures& figures, const MetricsContext& context);

// One writer, any number of readers; readers never block the writer.
class MetricsBoard {
 public:
  // Writer only.
  void publish(const MetricsFigures& figures) noexcept {
    std::array<std::uint64_t, WORDS> words{};
    std::memcpy(words.data(), &figures, sizeof figures);
    const std::uint64_t sequence = sequence_.load(std::memory_order_relaxed);
    sequence_.store(sequence + 1, std::memory_order_relaxed);
    // Release on each word keeps the odd count ahead of it (no fence: ThreadSanitizer has none).
    for (std::size_t i = 0; i < WORDS; ++i) words_[i].store(words[i], std::memory_order_release);
    sequence_.store(sequence + 2, std::memory_order_release);
  }

  // Any thread.
  MetricsFigures read() const noexcept {
    std::array<std::uint64_t, WORDS> words{};
    for (;;) {
      const std::uint64_t before = sequence_.load(std::memory_order_acquire);
      if ((before & 1U) != 0) continue;
      // Acquire on each word keeps the second look at the count behind it.
      for (std::size_t i = 0; i < WORDS; ++i) words[i] = words_[i].load(std::memory_order_acquire);
      if (sequence_.load(std::memory_order_relaxed) == before) break;
    }
    MetricsFigures figures;
    std::memcpy(static_cast<void*>(&figures), words.data(), sizeof figures);
    return figures;
  }

 private:
  static_assert(std::is_trivially_copyable_v<MetricsFigures>);
  static constexpr std::size_t WORDS = (sizeof(MetricsFigures) + 7) / 8;
  std::atomic<std::uint64_t> sequence_{0};
  std::array<std::atomic<std::uint64_t>, WORDS> words_{};
};

}  // namespace kestuvan
