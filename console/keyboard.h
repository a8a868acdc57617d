#pragma once
// Single keys without waiting, as the refresh reads its command keys.

#include <array>
#include <cstdint>
#include <string_view>

#include "console/devices.h"

namespace kestuvan {

struct Console;

// 0 bytes: no key; 1: an ordinary key's character; 2: 0 and the scan code (0, 0 for Ctrl+Break).
struct KeyText {
  std::array<char, 2> bytes{};
  std::uint8_t length = 0;

  std::string_view view() const { return {bytes.data(), length}; }
  bool operator==(std::string_view text) const { return view() == text; }
};

KeyText key_text(PcKey key);
KeyText poll_key(Console& console);

}  // namespace kestuvan
