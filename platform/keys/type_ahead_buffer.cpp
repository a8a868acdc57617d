#include "platform/keys/type_ahead_buffer.h"

namespace kestuvan {

bool TypeAheadBuffer::push(PcKey key) {
  if (!keys_.push(key)) return false;
  // Taking the mutex orders the store before a waiting consumer's check of its predicate.
  { std::lock_guard lock(mutex_); }
  key_arrived_.notify_one();
  return true;
}

void TypeAheadBuffer::end_keys() {
  ended_.store(true);
  { std::lock_guard lock(mutex_); }
  key_arrived_.notify_one();
}

bool TypeAheadBuffer::poll(PcKey& key) { return keys_.pop(key); }

bool TypeAheadBuffer::wait_for(PcKey& key) {
  while (!poll(key)) {
    // Keys pushed before the end are taken first.
    if (ended_.load() && keys_.empty()) return false;
    std::unique_lock lock(mutex_);
    key_arrived_.wait(lock, [this] { return !keys_.empty() || ended_.load(); });
  }
  return true;
}

PcKey TypeAheadBuffer::wait() {
  PcKey key;
  while (!poll(key)) {
    std::unique_lock lock(mutex_);
    key_arrived_.wait(lock, [this] { return !keys_.empty(); });
  }
  return key;
}

std::size_t TypeAheadBuffer::waiting() const { return keys_.waiting(); }

void TypeAheadBuffer::flush() { keys_.drop_waiting(); }

}  // namespace kestuvan
