#pragma once
// The line being typed at the line input and what each editing key does to it, apart from the
// screen: what the key asks of the picture (a redraw, a beep, the line ended) is its answer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "console/devices.h"
#include "console/line_input.h"

namespace kestuvan {

struct EditLine {
  std::array<std::uint8_t, MAX_LINE_LENGTH> text{};
  std::size_t length = 0;
  std::size_t cursor = 0;  // 0 to length
  bool insert_mode = false;

  std::span<const std::uint8_t> view() const { return {text.data(), length}; }
};

enum class EditAction : std::uint8_t {
  Type,
  EndLine,
  Left,
  Right,
  Home,
  End,
  WordLeft,
  WordRight,
  DeleteToEnd,
  DeleteLine,
  Nothing,
  Break,
  Backspace,
  Delete,
  Tab,
  SwitchInsert,
  SwitchFunctionKeys,
  Ignore,
  Beep,
};

// Ordinary keys 32 to 255 and the Ctrl codes 1, 4, 15, 16, 17, 19 and 22 to 26.
bool is_line_character(PcKey key);

EditAction action_of(PcKey key);

// Types characters as one group: all of them, or none (false) when the line would grow past
// MAX_LINE_LENGTH.
bool type_into(EditLine& line, std::span<const std::uint8_t> characters);

// What one key did to the line and asks of its picture. EndLine, Break and SwitchFunctionKeys
// change nothing but the insert mode; the picture carries them out.
struct EditChange {
  EditAction action = EditAction::Nothing;
  bool beep = false;    // refused, or cut short at MAX_LINE_LENGTH
  bool redraw = false;  // the line or its cursor may have changed
};

EditChange edit_line(EditLine& line, PcKey key);

}  // namespace kestuvan
