#include "console/number_conversion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace kestuvan {
namespace {

constexpr std::uint8_t BLANK = ' ';
constexpr int NO_CHARACTER = -1;
// Above 10^400 every value overflows double, below 10^-400 every value becomes a zero single:
// strtold only sees values well inside its own range and never overflows or underflows.
constexpr int LARGEST_DECIMAL_ORDER = 400;
constexpr int EXPONENT_CEILING = 100000;
// Halfway between the largest finite value and the next power of two: from here on, rounding
// to nearest even gives infinity.
constexpr long double DOUBLE_OVERFLOW_THRESHOLD = 0x1.fffffffffffff8p1023L;
constexpr double SINGLE_OVERFLOW_THRESHOLD = 0x1.ffffffp127;
constexpr long double INTEGER_LOWEST = -32768.0L;
constexpr long double INTEGER_HIGHEST = 32767.0L;
constexpr long double LONG_LOWEST = -2147483648.0L;
constexpr long double LONG_HIGHEST = 2147483647.0L;
constexpr int CURRENCY_FRACTION_DIGITS = 4;
constexpr std::uint64_t WHOLE_LIMIT = 0xFFFFFFFFULL;

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> text) : text_(text) {}

  int peek() const { return at_ < text_.size() ? text_[at_] : NO_CHARACTER; }
  int peek_past_blanks() {
    skip_blanks();
    return peek();
  }
  void take() { ++at_; }
  void skip_blanks() {
    while (at_ < text_.size() && text_[at_] == BLANK) {
      ++at_;
    }
  }

 private:
  std::span<const std::uint8_t> text_;
  std::size_t at_ = 0;
};

enum class Magnitude : std::uint8_t { Finite, BeyondDouble };

// What was read of the number, before the type mark and the rounding to single.
struct Scanned {
  bool taken = false;
  bool whole = true;  // written without point and without exponent
  bool has_exponent = false;
  int fraction_digits = 0;
  Magnitude magnitude = Magnitude::Finite;
  long double value = 0.0L;
};

bool is_digit(int character) { return character >= '0' && character <= '9'; }

int hexadecimal_digit(int character) {
  if (is_digit(character)) {
    return character - '0';
  }
  if (character >= 'A' && character <= 'F') {
    return character - 'A' + 10;
  }
  if (character >= 'a' && character <= 'f') {
    return character - 'a' + 10;
  }
  return -1;
}

Scanned scan_whole(Reader& reader) {
  Scanned number;
  number.taken = true;
  reader.take();  // the '&'
  unsigned base = 8;
  const int letter = reader.peek();
  if (letter == 'H' || letter == 'h') {
    base = 16;
    reader.take();
  } else if (letter == 'O' || letter == 'o') {
    reader.take();
  }
  std::uint64_t value = 0;
  bool beyond = false;
  for (;;) {
    const int digit = hexadecimal_digit(reader.peek());
    if (digit < 0 || static_cast<unsigned>(digit) >= base) {
      break;
    }
    reader.take();
    value = value * base + static_cast<unsigned>(digit);
    if (value > WHOLE_LIMIT) {
      beyond = true;
      value = WHOLE_LIMIT;
    }
  }
  if (beyond) {
    number.magnitude = Magnitude::BeyondDouble;
  } else if (value <= 0xFFFF) {
    number.value = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
  } else {
    number.value = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  }
  return number;
}

// The significant digits of a decimal number, leading zeros dropped; the value is the digits,
// read as a whole number, times ten to the power `scale`.
struct DecimalDigits {
  static constexpr int KEPT = 280;  // more than a line of 255 characters can hold
  std::array<char, KEPT + 16> buffer{};
  int count = 0;
  int scale = 0;
  bool dropped_nonzero = false;

  void add(int digit, bool after_point) {
    if (count == 0 && digit == '0') {
      scale -= after_point ? 1 : 0;
    } else if (count < KEPT) {
      buffer[static_cast<std::size_t>(count++)] = static_cast<char>(digit);
      scale -= after_point ? 1 : 0;
    } else {
      // Only a text longer than a line gets here: a trailing 1 stands for the dropped digits.
      dropped_nonzero = dropped_nonzero || digit != '0';
      scale += after_point ? 0 : 1;
    }
  }
};

void append_exponent(DecimalDigits& digits, int power) {
  auto at = static_cast<std::size_t>(digits.count);
  digits.buffer[at++] = 'e';
  if (power < 0) {
    digits.buffer[at++] = '-';
    power = -power;
  }
  std::array<char, 12> reversed{};
  std::size_t length = 0;
  do {
    reversed[length++] = static_cast<char>('0' + power % 10);
    power /= 10;
  } while (power > 0);
  while (length > 0) {
    digits.buffer[at++] = reversed[--length];
  }
  digits.buffer[at] = '\0';
}

// The nearest value with a 64-bit significand (long double on x86-64).
long double nearest_extended(DecimalDigits& digits, int exponent, bool negative,
                             Magnitude& magnitude) {
  const long double zero = negative ? -0.0L : 0.0L;
  if (digits.count == 0) {
    return zero;
  }
  if (digits.dropped_nonzero) {
    digits.buffer[static_cast<std::size_t>(digits.count++)] = '1';
    --digits.scale;
  }
  const int power = exponent + digits.scale;
  const int order = digits.count + power;
  if (order > LARGEST_DECIMAL_ORDER) {
    magnitude = Magnitude::BeyondDouble;
    return zero;
  }
  if (order < -LARGEST_DECIMAL_ORDER) {
    return zero;
  }
  // Digits and exponent only: without a decimal point the locale cannot change the reading.
  append_exponent(digits, power);
  const long double value = std::strtold(digits.buffer.data(), nullptr);
  return negative ? -value : value;
}

Scanned scan_decimal(Reader& reader) {
  Scanned number;
  DecimalDigits digits;
  bool negative = false;
  int character = reader.peek_past_blanks();
  if (character == '+' || character == '-') {
    negative = character == '-';
    number.taken = true;
    reader.take();
    character = reader.peek_past_blanks();
  }
  bool point = false;
  bool mantissa = false;
  for (;; character = reader.peek_past_blanks()) {
    if (is_digit(character)) {
      digits.add(character, point);
      number.fraction_digits += point ? 1 : 0;
    } else if (character == '.' && !point) {
      point = true;
      number.whole = false;
    } else {
      break;
    }
    mantissa = true;
    number.taken = true;
    reader.take();
  }
  int exponent = 0;
  if (mantissa && (character == 'E' || character == 'e' || character == 'D' || character == 'd')) {
    number.has_exponent = true;
    number.whole = false;
    reader.take();
    character = reader.peek_past_blanks();
    bool exponent_negative = false;
    if (character == '+' || character == '-') {
      exponent_negative = character == '-';
      reader.take();
      character = reader.peek_past_blanks();
    }
    for (; is_digit(character); character = reader.peek_past_blanks()) {
      reader.take();
      exponent = std::min(exponent * 10 + (character - '0'), EXPONENT_CEILING);
    }
    exponent = exponent_negative ? -exponent : exponent;
  }
  number.value = nearest_extended(digits, exponent, negative, number.magnitude);
  return number;
}

bool within(const Scanned& number, long double lowest, long double highest) {
  return number.magnitude == Magnitude::Finite && number.value >= lowest && number.value <= highest;
}

// '@' accepts what a currency amount with four decimals can be written as: no exponent and at
// most four digits after the point (so every & number too); otherwise Type mismatch.
bool mark_fits(int mark, const Scanned& number) {
  switch (mark) {
    case '!':
    case '#':
      return true;
    case '%':
      return number.whole && within(number, INTEGER_LOWEST, INTEGER_HIGHEST);
    case '&':
      return number.whole && within(number, LONG_LOWEST, LONG_HIGHEST);
    case '@':
      return !number.has_exponent && number.fraction_digits <= CURRENCY_FRACTION_DIGITS;
    default:
      return false;
  }
}

bool is_mark(int character) {
  return character == '!' || character == '#' || character == '%' || character == '&' ||
         character == '@';
}

}  // namespace

Conversion convert_number_line(std::span<const std::uint8_t> text) {
  Reader reader(text);
  reader.skip_blanks();
  const Scanned number = reader.peek() == '&' ? scan_whole(reader) : scan_decimal(reader);
  if (number.taken) {
    // Blanks before the mark are passed over like the blanks inside the number.
    const int mark = reader.peek_past_blanks();
    if (is_mark(mark)) {
      if (!mark_fits(mark, number)) {
        return {ConversionOutcome::TypeMismatch, 0.0F};
      }
      reader.take();
    }
  }
  if (number.magnitude == Magnitude::BeyondDouble ||
      std::fabs(number.value) >= DOUBLE_OVERFLOW_THRESHOLD) {
    return {ConversionOutcome::Overflow, 0.0F};
  }
  const auto nearest_double = static_cast<double>(number.value);
  if (std::fabs(nearest_double) >= SINGLE_OVERFLOW_THRESHOLD) {
    return {ConversionOutcome::Overflow, 0.0F};
  }
  const auto value = static_cast<float>(nearest_double);
  if (reader.peek_past_blanks() != NO_CHARACTER) {
    return {ConversionOutcome::Redo, 0.0F};
  }
  return {ConversionOutcome::Number, value};
}

}  // namespace kestuvan
