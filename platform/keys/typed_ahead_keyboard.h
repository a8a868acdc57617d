#pragma once
// A keyboard with keys typed ahead at start (--divisions): they are taken first, exactly as
// if the operator had typed them before the prompt, then the keys of the keyboard it wraps.
// Program thread only.

#include <cstddef>
#include <deque>
#include <string_view>

#include "console/devices.h"

namespace kestuvan {

class TypedAheadKeyboard final : public Keyboard {
 public:
  // `text` becomes ordinary keys, one per byte.
  TypedAheadKeyboard(Keyboard& keyboard, std::string_view text);

  bool poll(PcKey& key) override;
  PcKey wait() override;
  bool wait_for(PcKey& key) override;
  // The keys typed ahead are flushed before any wait that asks this.
  bool can_deliver() override { return keyboard_.can_deliver(); }
  std::size_t waiting() override;
  void flush() override;

 private:
  Keyboard& keyboard_;
  std::deque<PcKey> typed_;
};

}  // namespace kestuvan
