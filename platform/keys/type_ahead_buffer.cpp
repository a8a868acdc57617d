#include "platform/keys/type_ahead_buffer.h"

namespace kestuvan {

bool TypeAheadBuffer::push(PcKey key) {
  if (!keys_.push(key)) return false;
  // Taking the mutex orders the store before a waiting consumer's check of its predicate.
  { std::lock_guard lock(mutex_); }
  key_arrived_.notify_one();
  return true;
}

bool TypeAheadBuffer::poll(PcKey& key) { return keys_.pop(key); }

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
