/*
 * A first-in, first-out ring under one mutex: first_ indexes the oldest key and count_ says how
 * many follow from there. push wakes a thread blocked in wait, while poll returns at once.
 */
#include "platform/window/key_ring.h"

namespace kestuvan {

bool KeyRing::push(PcKey key) {
  {
    const std::lock_guard lock(mutex_);
    if (count_ == CAPACITY) return false;
    // The free slot wraps round: with first_ 4095 and count_ 2 it is 4097 % 4096 = 1.
    keys_[(first_ + count_) % CAPACITY] = key;
    ++count_;
  }
  key_arrived_.notify_one();
  return true;
}

bool KeyRing::poll(PcKey& key) {
  const std::lock_guard lock(mutex_);
  if (count_ == 0) return false;
  key = keys_[first_];
  first_ = (first_ + 1) % CAPACITY;
  --count_;
  return true;
}

PcKey KeyRing::wait() {
  std::unique_lock lock(mutex_);
  key_arrived_.wait(lock, [this] { return count_ != 0; });
  const PcKey key = keys_[first_];
  first_ = (first_ + 1) % CAPACITY;
  --count_;
  return key;
}

std::size_t KeyRing::waiting() {
  const std::lock_guard lock(mutex_);
  return count_;
}

void KeyRing::flush() {
  const std::lock_guard lock(mutex_);
  first_ = 0;
  count_ = 0;
}

}  // namespace kestuvan
