#pragma once
// Between the session thread, which takes the library's logic packets, and the pass, which
// reads one sample a pass through a FeedReader: a lock-free ring of samples, how far the device's
// samples reach, the samples delivered and the time and changes lost, the end of the samples,
// and an eventfd that wakes a pass waiting for them.
// Threads: the session thread is the one producer and writes every count; the pass is the one
// consumer; the counts are atomics that any thread may read.

#include <atomic>
#include <cstdint>

#include "console/devices.h"
#include "console/single_producer_ring.h"
#include "platform/io/owned_fd.h"
#include "platform/sensors/sigrok_samples.h"
#include "platform/sensors/status_byte.h"
#include "platform/timing/tick_gate.h"

namespace kestuvan {

// Samples in flight: at 100,000 changes a second, two thirds of a second of them.
inline constexpr std::size_t SAMPLE_FEED_CAPACITY = 1U << 16;

class SampleFeed {
 public:
  // SetupError when the kernel gives no eventfd.
  SampleFeed();

  // Producer. False, and nothing is stored, when the ring is full.
  bool push(const LogicSample& sample) noexcept { return ring_.push(sample); }
  // Every sample before `until_ns` has been pushed; `samples` were delivered in all.
  void cover(std::int64_t until_ns, std::uint64_t samples) noexcept {
    samples_.store(samples, std::memory_order_relaxed);
    covered_.store(until_ns, std::memory_order_release);
  }
  void lose_time(std::int64_t ns) noexcept {
    lost_ns_.store(lost_ns_.load(std::memory_order_relaxed) + ns, std::memory_order_relaxed);
  }
  void lose_changes(std::uint64_t changes) noexcept {
    lost_changes_.store(lost_changes_.load(std::memory_order_relaxed) + changes,
                        std::memory_order_relaxed);
  }
  // No sample will come after those pushed.
  void finish() noexcept { finished_.store(true, std::memory_order_release); }
  // Wakes a consumer waiting on wake_fd().
  void wake() noexcept;

  // Consumer. Read covered_ns() before the ring: an empty ring then means no sample before it.
  bool pop(LogicSample& sample) noexcept { return ring_.pop(sample); }
  std::int64_t covered_ns() const noexcept { return covered_.load(std::memory_order_acquire); }
  bool finished() const noexcept { return finished_.load(std::memory_order_acquire); }
  int wake_fd() const { return wake_.get(); }
  void clear_wake() noexcept;

  // Any thread.
  std::uint64_t samples() const noexcept { return samples_.load(std::memory_order_relaxed); }
  std::int64_t lost_ns() const noexcept { return lost_ns_.load(std::memory_order_relaxed); }
  std::uint64_t lost_changes() const noexcept {
    return lost_changes_.load(std::memory_order_relaxed);
  }

 private:
  SingleProducerRing<LogicSample, SAMPLE_FEED_CAPACITY> ring_;
  OwnedFd wake_;
  std::atomic<std::int64_t> covered_{INT64_MIN};
  std::atomic<std::uint64_t> samples_{0};
  std::atomic<std::int64_t> lost_ns_{0};
  std::atomic<std::uint64_t> lost_changes_{0};
  std::atomic<bool> finished_{false};
};

// Waits until `feed` or `other_fd` (-1 for none) is readable, at most `timeout_ns`; true when
// `other_fd` was. EINTR counts as a wake-up.
bool wait_for_feed(const SampleFeed& feed, int other_fd, long timeout_ns);

// The pass's side of a feed: the sample held back while the ticks before it go through, and the
// levels and the time of the last one handed out.
class FeedReader {
 public:
  // The levels just after the next sample; or, when a tick before it went through or a wait met
  // none, the levels of the last one. The source's own clock and wait, inlined in its read:
  //   `tick_before(bound)` lets through a tick due at or before `bound` (the next sample's time,
  //   how far the samples reach with none in the ring, NO_QUEUED_EDGE after the last) and says
  //   whether it did; `reach(time_ns)` comes before a sample is handed out; `wait()` waits once
  //   for a sample or a tick, false when there is nothing to wait for.
  template <typename TickBefore, typename Reach, typename Wait>
  std::uint8_t read(SampleFeed& feed, TickBefore&& tick_before, Reach&& reach, Wait&& wait);

  // The time of the sample the last read handed out; NO_EDGE_TIME when it handed out none.
  std::int64_t edge_time_ns() const { return edge_time_; }
  // The time of the latest sample handed out; NO_EDGE_TIME before the first.
  std::int64_t latest_edge_ns() const { return latest_edge_; }
  // The feed has finished and every sample has been handed out. Any thread.
  bool ended() const { return ended_.load(std::memory_order_acquire); }

 private:
  bool holding_ = false;
  LogicSample held_;
  std::uint8_t status_ = sensor_status(false, false);
  std::int64_t edge_time_ = NO_EDGE_TIME;
  std::int64_t latest_edge_ = NO_EDGE_TIME;
  std::atomic<bool> ended_{false};
};

template <typename TickBefore, typename Reach, typename Wait>
std::uint8_t FeedReader::read(SampleFeed& feed, TickBefore&& tick_before, Reach&& reach,
                              Wait&& wait) {
  bool waited = false;
  for (;;) {
    std::int64_t bound = 0;
    if (holding_) {
      bound = held_.time_ns;
    } else {
      const bool over = feed.finished();
      const std::int64_t covered = feed.covered_ns();
      holding_ = feed.pop(held_);
      if (!holding_ && over && !ended_.load(std::memory_order_relaxed)) {
        ended_.store(true, std::memory_order_release);
      }
      bound = holding_ ? held_.time_ns : over ? NO_QUEUED_EDGE : covered;
    }
    if (tick_before(bound)) {
      edge_time_ = NO_EDGE_TIME;
      return status_;
    }
    if (holding_) {
      reach(held_.time_ns);
      holding_ = false;
      status_ = held_.status;
      edge_time_ = held_.time_ns;
      latest_edge_ = held_.time_ns;
      return status_;
    }
    if (waited || !wait()) {
      edge_time_ = NO_EDGE_TIME;
      return status_;
    }
    waited = true;
  }
}

}  // namespace kestuvan
