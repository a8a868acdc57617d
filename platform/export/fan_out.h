#pragma once
// One refresh record handed to every consumer that asked for it (the log, the exports), each
// of which takes it without waiting. Set up before the measurement starts, then only read.

#include <array>
#include <atomic>
#include <cstddef>

#include "console/devices.h"

namespace kestuvan {

class RefreshFanOut final : public RefreshLog {
 public:
  static constexpr std::size_t MOST = 8;

  // Set-up only. False when MOST consumers are already there.
  bool add(RefreshLog* consumer) {
    if (count_ == MOST || consumer == nullptr) return false;
    consumers_[count_++] = consumer;
    return true;
  }
  std::size_t size() const { return count_; }

  void record(const RefreshRecord& record) noexcept override {
    if (closed_.load(std::memory_order_relaxed)) return;
    for (std::size_t i = 0; i < count_; ++i) consumers_[i]->record(record);
  }

  // Any thread: no consumer takes a record after this, so all of them end on the same one.
  void close() { closed_.store(true, std::memory_order_relaxed); }

 private:
  std::atomic<bool> closed_{false};
  std::array<RefreshLog*, MOST> consumers_{};
  std::size_t count_ = 0;
};

}  // namespace kestuvan
