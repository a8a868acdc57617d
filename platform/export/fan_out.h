#pragma once
// One refresh record handed to every consumer that asked for it (the log, the exports), each
// of which takes it without waiting, all with the one wall-clock stamp read for it. Set up before
// the measurement starts, then only read.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "measurement/refresh_record.h"
#include "platform/log/refresh_log_file.h"

namespace kestuvan {

class RefreshFanOut final : public RefreshLog {
 public:
  static constexpr std::size_t MOST = 8;

  // Set-up only. False when MOST consumers are already there.
  bool add(StampedRefreshLog* consumer) {
    if (count_ == MOST || consumer == nullptr) return false;
    consumers_[count_++] = consumer;
    return true;
  }
  std::size_t size() const { return count_; }

  void record(const RefreshRecord& record) noexcept override {
    if (closed_.load(std::memory_order_relaxed)) return;
    const std::int64_t stamp = wall_nanoseconds_now();
    for (std::size_t i = 0; i < count_; ++i) consumers_[i]->record_at(record, stamp);
  }
  void interval_closed(const SamplingFigures& sampling) noexcept override {
    if (closed_.load(std::memory_order_relaxed)) return;
    for (std::size_t i = 0; i < count_; ++i) consumers_[i]->interval_closed(sampling);
  }

  // Any thread: no consumer takes a record after this, so all of them end on the same one.
  void close() { closed_.store(true, std::memory_order_relaxed); }

 private:
  std::atomic<bool> closed_{false};
  std::array<StampedRefreshLog*, MOST> consumers_{};
  std::size_t count_ = 0;
};

}  // namespace kestuvan
