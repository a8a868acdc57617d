/*
 * Gives the line editor one vocabulary of PC keys: control characters, BIOS scan codes, a table of
 * scan codes by modifier, and ready PcKey values built from them. A PcKey pairs a character code
 * with a scan code, and the shape of the pair tells its kind: a typed character has scan 0, an
 * extended key has character 0, and the break key has both 0. The builders and the two predicates
 * depend on that convention together, so a change to one side must be matched on the other.
 * Everything is constexpr and there is no state.
 */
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
// Beyond Z the same rule runs on as the ASCII code less 0x40: backslash 0x5C gives 28, right
// bracket 0x5D gives 29.
inline constexpr std::uint8_t KEY_CTRL_BACKSLASH = 28;
inline constexpr std::uint8_t KEY_CTRL_RIGHT_BRACKET = 29;

// F1 to F10 run without a gap from 0x3B to 0x44, which pc_function_key relies on; F11 and F12 lie
// apart at 0x85 and 0x86.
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

// extended_key(0) and character_key(0) build this same value, so code 0 cannot stand for an
// ordinary key.
inline constexpr PcKey BREAK_KEY{0, 0};

constexpr PcKey extended_key(std::uint8_t scan) { return PcKey{0, scan}; }

// A typed character: scan code 0, as for an Alt+keypad entry, so that the code page 437
// characters 0xE0 and 0xF0 stay ordinary keys.
constexpr PcKey character_key(std::uint8_t character) { return PcKey{character, 0}; }

// The PC scan codes of a key without a character: alone, with Shift, with Ctrl, with Alt.
struct PcScanCodes {
  std::uint8_t plain, shift, ctrl, alt;
};

// Shift repeats the plain code throughout the cursor block, so a scan code alone does not show
// Shift there, while Ctrl and Alt have codes of their own.
inline constexpr PcScanCodes PC_UP{SCAN_UP, SCAN_UP, 0x8D, 0x98};
inline constexpr PcScanCodes PC_DOWN{SCAN_DOWN, SCAN_DOWN, 0x91, 0xA0};
inline constexpr PcScanCodes PC_LEFT{SCAN_LEFT, SCAN_LEFT, SCAN_CTRL_LEFT, 0x9B};
inline constexpr PcScanCodes PC_RIGHT{SCAN_RIGHT, SCAN_RIGHT, SCAN_CTRL_RIGHT, 0x9D};
inline constexpr PcScanCodes PC_HOME{SCAN_HOME, SCAN_HOME, SCAN_CTRL_HOME, 0x97};
inline constexpr PcScanCodes PC_END{SCAN_END, SCAN_END, SCAN_CTRL_END, 0x9F};
inline constexpr PcScanCodes PC_PAGE_UP{SCAN_PAGE_UP, SCAN_PAGE_UP, 0x84, 0x99};
inline constexpr PcScanCodes PC_PAGE_DOWN{SCAN_PAGE_DOWN, SCAN_PAGE_DOWN, SCAN_CTRL_PAGE_DOWN,
                                          0xA1};
inline constexpr PcScanCodes PC_INSERT{SCAN_INSERT, SCAN_INSERT, 0x92, 0xA2};
inline constexpr PcScanCodes PC_DELETE{SCAN_DELETE, SCAN_DELETE, 0x93, 0xA3};

// F1 to F12.
constexpr PcScanCodes pc_function_key(int number) {
  // From plain to Shift, Ctrl and Alt these two keys climb in steps of 2, interleaved, so F12 is
  // one above F11 in each column.
  if (number == 11) return {SCAN_F11, 0x87, 0x89, 0x8B};
  if (number == 12) return {SCAN_F12, 0x88, 0x8A, 0x8C};
  // For F1 to F10 each modifier has its own run of ten codes. F3 gives i = 2 and so 0x3D, 0x56,
  // 0x60 and 0x6A. The number must be 1 to 12, as no check is made here: 13 would give 0x47, the
  // plain code of Home.
  const auto i = static_cast<std::uint8_t>(number - 1);
  return {static_cast<std::uint8_t>(SCAN_F1 + i), static_cast<std::uint8_t>(0x54 + i),
          static_cast<std::uint8_t>(0x5E + i), static_cast<std::uint8_t>(0x68 + i)};
}

inline constexpr PcKey KEY_UP = extended_key(SCAN_UP);
inline constexpr PcKey KEY_DOWN = extended_key(SCAN_DOWN);
inline constexpr PcKey KEY_LEFT = extended_key(SCAN_LEFT);
inline constexpr PcKey KEY_RIGHT = extended_key(SCAN_RIGHT);
inline constexpr PcKey KEY_HOME = extended_key(SCAN_HOME);
inline constexpr PcKey KEY_END = extended_key(SCAN_END);
inline constexpr PcKey KEY_PAGE_UP = extended_key(SCAN_PAGE_UP);
inline constexpr PcKey KEY_PAGE_DOWN = extended_key(SCAN_PAGE_DOWN);
inline constexpr PcKey KEY_INSERT = extended_key(SCAN_INSERT);
inline constexpr PcKey KEY_DELETE = extended_key(SCAN_DELETE);
inline constexpr PcKey KEY_F1 = extended_key(SCAN_F1);
inline constexpr PcKey KEY_F10 = extended_key(SCAN_F10);
inline constexpr PcKey KEY_F11 = extended_key(SCAN_F11);
inline constexpr PcKey KEY_F12 = extended_key(SCAN_F12);
inline constexpr PcKey KEY_CTRL_LEFT = extended_key(SCAN_CTRL_LEFT);
inline constexpr PcKey KEY_CTRL_RIGHT = extended_key(SCAN_CTRL_RIGHT);
inline constexpr PcKey KEY_CTRL_HOME = extended_key(SCAN_CTRL_HOME);
inline constexpr PcKey KEY_CTRL_END = extended_key(SCAN_CTRL_END);
// The scan code 0x84 has no SCAN_ constant, so it is read from the table.
inline constexpr PcKey KEY_CTRL_PAGE_UP = extended_key(PC_PAGE_UP.ctrl);
inline constexpr PcKey KEY_CTRL_PAGE_DOWN = extended_key(SCAN_CTRL_PAGE_DOWN);
inline constexpr PcKey KEY_SHIFT_TAB = extended_key(0x0F);

// Extended: character 0 with a scan code, or the enhanced keyboard's 0xE0 / 0xF0 cursor block.
constexpr bool is_extended_key(PcKey key) {
  // The nonzero scan code is what separates the cursor block from typed text: {0xE0, 0x48} is
  // extended, {0xE0, 0} is a character, and {0, 0} is left to is_break_key.
  return key.scan != 0 && (key.character == 0 || key.character == 0xE0 || key.character == 0xF0);
}

constexpr bool is_break_key(PcKey key) { return key.character == 0 && key.scan == 0; }

}  // namespace kestuvan
