/*
 * Hands out keys made from a text before those of the wrapped keyboard. Only the constructor fills
 * the queue, so once it is drained or flushed, calls go to the wrapped keyboard.
 */
#include "platform/keys/typed_ahead_keyboard.h"

#include <cstdint>

namespace kestuvan {

// The keyboard is held by reference and must outlive this object.
TypedAheadKeyboard::TypedAheadKeyboard(Keyboard& keyboard, std::string_view text)
    : keyboard_(keyboard) {
  for (const char character : text)
    typed_.push_back(PcKey{static_cast<std::uint8_t>(character), 0});
}

bool TypedAheadKeyboard::poll(PcKey& key) {
  if (typed_.empty()) return keyboard_.poll(key);
  key = typed_.front();
  typed_.pop_front();
  return true;
}

PcKey TypedAheadKeyboard::wait() {
  if (typed_.empty()) return keyboard_.wait();
  const PcKey key = typed_.front();
  typed_.pop_front();
  return key;
}

bool TypedAheadKeyboard::wait_for(PcKey& key) {
  if (typed_.empty()) return keyboard_.wait_for(key);
  key = typed_.front();
  typed_.pop_front();
  return true;
}

std::size_t TypedAheadKeyboard::waiting() { return typed_.size() + keyboard_.waiting(); }

void TypedAheadKeyboard::flush() {
  typed_.clear();
  keyboard_.flush();
}

}  // namespace kestuvan
