#pragma once
// Between the session thread, which takes the library's logic packets, and the pass, which
// reads one sample a pass: a lock-free ring of samples, how far the device's samples reach, the
// samples delivered and the time and changes lost, the end of the samples, and an eventfd that
// wakes a pass waiting for them.
// Threads: the session thread is the one producer and writes every count; the pass is the one
// consumer; the counts are atomics that any thread may read.

#include <atomic>
#include <cstdint>

#include "console/single_producer_ring.h"
#include "platform/io/owned_fd.h"
#include "platform/sensors/sigrok_samples.h"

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

}  // namespace kestuvan
