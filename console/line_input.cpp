#include "console/line_input.h"

#include <array>

#include "console/console.h"
#include "console/line_editor.h"
#include "console/number_conversion.h"
#include "console/pc_keys.h"
#include "console/runtime_errors.h"
#include "console/screen.h"

namespace kestuvan {
namespace {

constexpr CodeLocation LINE_INPUT_LOCATION{0x1000, 0x0040};
constexpr std::size_t GROUP_SIZE = 16;
constexpr std::string_view REDO_TEXT = "Redo from start";
constexpr std::uint8_t CARRIAGE_RETURN = 13;
constexpr std::uint8_t LINE_FEED = 10;
// Not a key of the PC keyboard: the byte 0 of redirected input stands for an extended key.
constexpr PcKey UNKNOWN_EXTENDED_KEY{0, 0xFF};

// The keys of one line: the type-ahead buffer, or the bytes of redirected standard input.
class KeySource {
 public:
  explicit KeySource(Console& console)
      : console_(console), redirected_(!console.start.input_is_console) {}

  // The next key, waiting for it; redirected input that has ended is error 62.
  PcKey next() {
    if (has_pending_) {
      has_pending_ = false;
      return pending_;
    }
    if (!redirected_) {
      PcKey key;
      // A keyboard whose input has ended is redirected input that has ended.
      if (!console_.devices.keyboard.wait_for(key)) raise_ended(InputWait::Wait);
      return key;
    }
    PcKey key;
    while (!byte_key(read_byte(InputWait::Wait), key)) {
    }
    return key;
  }

  // A key that is already waiting; false at once when none is.
  bool next_waiting(PcKey& key) {
    if (has_pending_) {
      has_pending_ = false;
      key = pending_;
      return true;
    }
    if (!redirected_) {
      return console_.devices.keyboard.waiting() > 0 && console_.devices.keyboard.poll(key);
    }
    for (;;) {
      const int byte = read_byte(InputWait::NoWait);
      if (byte == NO_INPUT_YET || byte == END_OF_INPUT) {
        return false;
      }
      if (byte_key(byte, key)) {
        return true;
      }
    }
  }

  void put_back(PcKey key) {
    pending_ = key;
    has_pending_ = true;
  }

 private:
  int read_byte(InputWait wait) {
    if (input_ended_) {
      raise_ended(wait);
      return END_OF_INPUT;
    }
    const int byte = console_.devices.system.read_input_byte(wait);
    if (byte == END_OF_INPUT) {
      input_ended_ = true;
      raise_ended(wait);
    }
    return byte;
  }

  void raise_ended(InputWait wait) {
    if (wait == InputWait::Wait) {
      raise_error(console_, ERROR_INPUT_PAST_END, LINE_INPUT_LOCATION);
    }
  }

  // One byte as one key; false for the line feed that follows a carriage return.
  bool byte_key(int byte, PcKey& key) {
    const bool after_carriage_return = after_carriage_return_;
    after_carriage_return_ = byte == CARRIAGE_RETURN;
    if (byte == LINE_FEED) {
      if (after_carriage_return) {
        return false;
      }
      key = PcKey{CARRIAGE_RETURN, 0};
    } else if (byte == 0) {
      key = UNKNOWN_EXTENDED_KEY;
    } else {
      key = PcKey{static_cast<std::uint8_t>(byte), 0};
    }
    return true;
  }

  Console& console_;
  bool redirected_;
  bool has_pending_ = false;
  PcKey pending_;
  bool after_carriage_return_ = false;
  bool input_ended_ = false;
};

// Characters that are already waiting go onto the line together, up to GROUP_SIZE of them.
EditOutcome edit_next(Console& console, LineEditor& editor, KeySource& keys) {
  const PcKey first = keys.next();
  if (!is_line_character(first)) {
    return edit_key(console, editor, first);
  }
  std::array<std::uint8_t, GROUP_SIZE> group{first.character};
  std::size_t count = 1;
  PcKey key;
  while (count < GROUP_SIZE && keys.next_waiting(key)) {
    if (!is_line_character(key)) {
      keys.put_back(key);
      break;
    }
    group[count++] = key.character;
  }
  type_characters(console, editor, {group.data(), count});
  return EditOutcome::Editing;
}

}  // namespace

float read_number_line(Console& console, std::string_view prompt, NumberAcceptance acceptance) {
  KeySource keys(console);
  for (;;) {
    write_text(console, prompt);
    LineEditor editor;
    begin_line(console, editor);
    EditOutcome outcome = EditOutcome::Editing;
    while (outcome == EditOutcome::Editing) {
      outcome = edit_next(console, editor, keys);
    }
    if (outcome == EditOutcome::Break) {
      break_program(console);
    }
    const Conversion conversion = convert_number_line(editor.line.view());
    if (conversion.outcome == ConversionOutcome::Number &&
        (acceptance == nullptr || acceptance(conversion.value))) {
      return conversion.value;
    }
    if (conversion.outcome == ConversionOutcome::Overflow ||
        conversion.outcome == ConversionOutcome::TypeMismatch) {
      end_line(console);
      write_text(console, error_text(conversion.outcome == ConversionOutcome::Overflow
                                         ? ERROR_OVERFLOW
                                         : ERROR_TYPE_MISMATCH));
    }
    end_line(console);
    write_text(console, REDO_TEXT);
    end_line(console);
  }
}

}  // namespace kestuvan
