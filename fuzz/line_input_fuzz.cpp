// Any bytes, three ways: as a typed line for the conversion, as keys for the line editor (two
// bytes a key: character code, scan code), and as the keys or the redirected standard input of
// a whole read_number_line. Nothing may crash, hang, or leave a line longer than 255 bytes.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "console/console.h"
#include "console/line_editor.h"
#include "console/line_input.h"
#include "console/number_conversion.h"
#include "console/runtime_errors.h"
#include "console/screen.h"
#include "platform/substitutes/memory_devices.h"

namespace kestuvan {
namespace {

// A scan code that makes the fuzzer type the next bytes as one group of characters.
constexpr std::uint8_t GROUP_SCAN = 0xFE;
constexpr std::size_t LARGEST_PROMPT = 100;

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool empty() const { return at_ >= bytes_.size(); }
  std::uint8_t next() { return empty() ? 0 : bytes_[at_++]; }
  std::span<const std::uint8_t> take(std::size_t count) {
    const std::size_t start = at_;
    at_ = std::min(bytes_.size(), at_ + count);
    return bytes_.subspan(start, at_ - start);
  }
  std::span<const std::uint8_t> rest() { return take(bytes_.size()); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

struct Rig : MemoryConsole {
  std::string prompt;
};

// Colour, cursor and prompt length come from the first bytes, so every row is tried, row 30
// and a prompt that fills its row included.
void prepare(Rig& rig, Bytes& bytes) {
  start_services(rig.console);
  set_display_mode(rig.console);
  set_colour(rig.console, bytes.next() % 16);
  const int row = 1 + bytes.next() % SCREEN_ROWS;
  const int column = 1 + bytes.next() % SCREEN_COLUMNS;
  move_cursor(rig.console, row, column);
  rig.prompt.assign(bytes.next() % LARGEST_PROMPT, 'P');
}

void check_place(int row, int column) {
  require(row >= 1 && row <= SCREEN_ROWS);
  require(column >= 1 && column <= SCREEN_COLUMNS + 1);
}

void check_editor(const Console& console, const LineEditor& editor) {
  require(editor.line.length <= MAX_LINE_LENGTH);
  require(editor.line.cursor <= editor.line.length);
  require(editor.shown_length <= MAX_LINE_LENGTH);
  check_place(editor.start_row, editor.start_column);
  check_place(editor.cursor_row, editor.cursor_column);
  check_place(editor.end_row, editor.end_column);
  check_place(console.screen.state.cursor_row, console.screen.state.cursor_column);
}

void fuzz_conversion(std::span<const std::uint8_t> text) {
  const Conversion conversion = convert_number_line(text);
  switch (conversion.outcome) {
    case ConversionOutcome::Number:
      require(std::isfinite(conversion.value));
      break;
    case ConversionOutcome::Redo:
    case ConversionOutcome::Overflow:
    case ConversionOutcome::TypeMismatch:
      require(conversion.value == 0.0F);
      break;
    default:
      require(false);
  }
}

void fuzz_editor(Bytes bytes) {
  Rig rig;
  Console& console = rig.console;
  prepare(rig, bytes);
  write_text(console, rig.prompt);
  LineEditor editor;
  begin_line(console, editor);
  while (!bytes.empty()) {
    const PcKey key{bytes.next(), bytes.next()};
    EditOutcome outcome = EditOutcome::Editing;
    if (key.scan == GROUP_SCAN) {
      type_characters(console, editor, bytes.take(key.character % 17));
    } else {
      outcome = edit_key(console, editor, key);
    }
    check_editor(console, editor);
    if (outcome != EditOutcome::Editing) {
      begin_line(console, editor);
    }
  }
}

bool refuse_zero(float value) { return value != 0.0F; }

void fuzz_read(Bytes bytes) {
  Rig rig;
  prepare(rig, bytes);
  const std::uint8_t setting = bytes.next();
  if ((setting & 1) != 0) {
    rig.console.start.input_is_console = false;
    const auto input = bytes.rest();
    rig.system.input.assign(input.begin(), input.end());
  } else {
    while (!bytes.empty()) {
      rig.keyboard.keys.push_back(PcKey{bytes.next(), bytes.next()});
    }
  }
  try {
    const float value =
        read_number_line(rig.console, rig.prompt, (setting & 2) != 0 ? refuse_zero : nullptr);
    require(std::isfinite(value));
  } catch (const ProcessExit&) {
  } catch (const KeysExhausted&) {
  }
  check_place(rig.console.screen.state.cursor_row, rig.console.screen.state.cursor_column);
}

}  // namespace
}  // namespace kestuvan

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  kestuvan::fuzz_conversion(bytes);
  kestuvan::fuzz_editor(kestuvan::Bytes(bytes));
  kestuvan::fuzz_read(kestuvan::Bytes(bytes));
  return 0;
}
