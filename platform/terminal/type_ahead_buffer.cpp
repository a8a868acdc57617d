/*
 * Passes keys from one pushing thread to one taking thread through a ring of CAPACITY slots; its
 * two counters only grow, and the mutex serves the waking of a waiting consumer, not the slots.
 */
#include "platform/terminal/type_ahead_buffer.h"

namespace kestuvan {

bool TypeAheadBuffer::push(PcKey key) {
  const std::size_t pushed = pushed_.load(std::memory_order_relaxed);
  // Pairs with the release in poll, so a slot is reused only after its key has been copied out.
  // When the ring is full the new key is refused and the waiting ones stay.
  if (pushed - taken_.load(std::memory_order_acquire) >= CAPACITY) return false;
  keys_[pushed % CAPACITY] = key;
  pushed_.store(pushed + 1, std::memory_order_release);
  // Taking the mutex orders the store before a waiting consumer's check of its predicate.
  { std::lock_guard lock(mutex_); }
  key_arrived_.notify_one();
  return true;
}

bool TypeAheadBuffer::poll(PcKey& key) {
  const std::size_t taken = taken_.load(std::memory_order_relaxed);
  if (pushed_.load(std::memory_order_acquire) == taken) return false;
  key = keys_[taken % CAPACITY];
  taken_.store(taken + 1, std::memory_order_release);
  return true;
}

PcKey TypeAheadBuffer::wait() {
  PcKey key;
  while (!poll(key)) {
    std::unique_lock lock(mutex_);
    key_arrived_.wait(lock, [this] {
      return pushed_.load(std::memory_order_acquire) != taken_.load(std::memory_order_relaxed);
    });
  }
  return key;
}

std::size_t TypeAheadBuffer::waiting() const {
  return pushed_.load(std::memory_order_acquire) - taken_.load(std::memory_order_relaxed);
}

void TypeAheadBuffer::flush() {
  taken_.store(pushed_.load(std::memory_order_acquire), std::memory_order_release);
}

}  // namespace kestuvan
