#pragma once
// The 8 x 16 glyphs of code page 437: one byte per pixel row from the top, the leftmost pixel in
// bit 7.

#include <array>
#include <cstdint>

namespace kestuvan {

extern const std::array<std::array<std::uint8_t, 16>, 256> CP437_FONT_8X16;

}  // namespace kestuvan
