#pragma once
// The ring of one producer and one consumer, lock-free and bounded: pushing and popping are a few
// loads and stores, never an allocation, a lock or a system call. Four are in use: the log's
// queue (program thread to the log writer), the MQTT publisher's handover (program thread to
// the publisher), the service notifier's queue (program thread to the notifier) and the
// type-ahead buffer (key reader to program thread).

#include <array>
#include <atomic>
#include <cstddef>

namespace kestuvan {

template <typename Item, std::size_t Capacity>
class SingleProducerRing {
  static_assert(Capacity > 0 && (Capacity & (Capacity - 1)) == 0, "a power of two");

 public:
  static constexpr std::size_t CAPACITY = Capacity;

  // Producer. False, and nothing is stored, when Capacity items are already waiting.
  bool push(const Item& item) noexcept {
    const std::size_t pushed = pushed_.load(std::memory_order_relaxed);
    if (pushed - taken_.load(std::memory_order_acquire) == Capacity) return false;
    items_[pushed & (Capacity - 1)] = item;
    pushed_.store(pushed + 1, std::memory_order_release);
    return true;
  }

  // Consumer. False when nothing waits.
  bool pop(Item& item) noexcept {
    const std::size_t taken = taken_.load(std::memory_order_relaxed);
    if (taken == pushed_.load(std::memory_order_acquire)) return false;
    item = items_[taken & (Capacity - 1)];
    taken_.store(taken + 1, std::memory_order_release);
    return true;
  }

  // Consumer: everything waiting is dropped.
  void drop_waiting() noexcept {
    taken_.store(pushed_.load(std::memory_order_acquire), std::memory_order_release);
  }

  // Either side; exact only while the other side stands still.
  std::size_t waiting() const noexcept {
    return pushed_.load(std::memory_order_acquire) - taken_.load(std::memory_order_acquire);
  }
  bool empty() const noexcept { return waiting() == 0; }

 private:
  static constexpr std::size_t LINE = 64;  // one cache line between the two counters
  std::array<Item, Capacity> items_{};
  alignas(LINE) std::atomic<std::size_t> pushed_{0};  // written by the producer only
  alignas(LINE) std::atomic<std::size_t> taken_{0};   // written by the consumer only
};

}  // namespace kestuvan
