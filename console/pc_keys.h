#pragma once
// PC keyboard codes of the keys the line editor knows: the character codes of the Ctrl keys
// and the scan codes that the BIOS gives for extended keys (character code 0).

#include <cstdint>

#include "console/devices.h"

namespace kestuvan {

inline constexpr std::uint8_t KEY_CTRL_B = 2;
inline constexpr std::uint8_t KEY_CTRL_C = 3;
inline constexpr std::uint8_t KEY_CTRL_E = 5;
inline constexpr std::uint8_t KEY_CTRL_F = 6;
inline constexpr std::uint8_t KEY_CTRL_G = 7;
inline constexpr std::uint8_t KEY_BACKSPACE = 8;
inline constexpr std::uint8_t KEY_TAB = 9;
inline constexpr std::uint8_t KEY_CTRL_J = 10;
inline constexpr std::uint8_t KEY_CTRL_K = 11;
inline constexpr std::uint8_t KEY_CTRL_L = 12;
inline constexpr std::uint8_t KEY_ENTER = 13;
inline constexpr std::uint8_t KEY_CTRL_N = 14;
inline constexpr std::uint8_t KEY_CTRL_R = 18;
inline constexpr std::uint8_t KEY_CTRL_T = 20;
inline constexpr std::uint8_t KEY_CTRL_U = 21;
inline constexpr std::uint8_t KEY_ESCAPE = 27;
inline constexpr std::uint8_t KEY_CTRL_BACKSLASH = 28;
inline constexpr std::uint8_t KEY_CTRL_RIGHT_BRACKET = 29;

inline constexpr std::uint8_t SCAN_F1 = 0x3B;
inline constexpr std::uint8_t SCAN_F10 = 0x44;
inline constexpr std::uint8_t SCAN_HOME = 0x47;
inline constexpr std::uint8_t SCAN_UP = 0x48;
inline constexpr std::uint8_t SCAN_PAGE_UP = 0x49;
inline constexpr std::uint8_t SCAN_LEFT = 0x4B;
inline constexpr std::uint8_t SCAN_RIGHT = 0x4D;
inline constexpr std::uint8_t SCAN_END = 0x4F;
inline constexpr std::uint8_t SCAN_DOWN = 0x50;
inline constexpr std::uint8_t SCAN_PAGE_DOWN = 0x51;
inline constexpr std::uint8_t SCAN_INSERT = 0x52;
inline constexpr std::uint8_t SCAN_DELETE = 0x53;
inline constexpr std::uint8_t SCAN_CTRL_LEFT = 0x73;
inline constexpr std::uint8_t SCAN_CTRL_RIGHT = 0x74;
inline constexpr std::uint8_t SCAN_CTRL_END = 0x75;
inline constexpr std::uint8_t SCAN_CTRL_PAGE_DOWN = 0x76;
inline constexpr std::uint8_t SCAN_CTRL_HOME = 0x77;
inline constexpr std::uint8_t SCAN_F11 = 0x85;
inline constexpr std::uint8_t SCAN_F12 = 0x86;

inline constexpr PcKey BREAK_KEY{0, 0};

constexpr PcKey extended_key(std::uint8_t scan) { return PcKey{0, scan}; }

// Extended: character 0 with a scan code, or the enhanced keyboard's 0xE0 / 0xF0 cursor block.
constexpr bool is_extended_key(PcKey key) {
  return key.scan != 0 && (key.character == 0 || key.character == 0xE0 || key.character == 0xF0);
}

constexpr bool is_break_key(PcKey key) { return key.character == 0 && key.scan == 0; }

}  // namespace kestuvan
