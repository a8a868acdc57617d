/*
 * Fetches at most one key without waiting, from the keyboard or from redirected input, and returns
 * it as a text of 0 to 2 bytes.
 */
#include "console/keyboard.h"

#include "console/console.h"
#include "console/runtime_errors.h"

namespace kestuvan {

KeyText key_text(PcKey key) {
  KeyText text;
  if (key.character != 0) {
    text.bytes[0] = static_cast<char>(key.character);
    text.length = 1;
  } else {
    text.bytes[0] = 0;
    text.bytes[1] = static_cast<char>(key.scan);
    text.length = 2;
  }
  return text;
}

KeyText poll_key(Console& console) {
  if (!console.start.input_is_console) {
    const int byte = console.devices.system.read_input_byte(InputWait::NoWait);
    if (byte == END_OF_INPUT) {
      end_program(console);
    }
    KeyText text;
    if (byte != NO_INPUT_YET) {
      // A redirected byte 0 gives a text of one byte, so it cannot be mistaken for an extended
      // key, which has two.
      text.bytes[0] = static_cast<char>(byte);
      text.length = 1;
    }
    return text;
  }
  PcKey key;
  if (!console.devices.keyboard.poll(key)) {
    return {};
  }
  return key_text(key);
}

}  // namespace kestuvan
