#include "console/number_format.h"

#include <array>
#include <bit>
#include <cstdint>
#include <string_view>

namespace kestuvan {

namespace {

// Hand-written: std::to_chars and printf round exact ties to even, while the display rounds the
// exact expansion to 16 digits with halves up and that result again to 7 digits.

constexpr std::uint32_t LIMB_BASE = 1000000000;  // nine decimal digits per limb
constexpr int LIMB_DIGITS = 9;
// 2^24 * 5^149 < 10^112 and 2^128 < 10^39, so 13 limbs hold every magnitude.
constexpr int MAX_LIMBS = 13;

// An unsigned integer in base 10^9, least significant limb first.
struct Decimal {
  std::array<std::uint32_t, MAX_LIMBS> limbs{};
  int count = 0;
};

void multiply(Decimal& number, std::uint32_t factor) {
  std::uint64_t carry = 0;
  for (int i = 0; i < number.count; ++i) {
    const std::uint64_t product = std::uint64_t{number.limbs[i]} * factor + carry;
    number.limbs[i] = static_cast<std::uint32_t>(product % LIMB_BASE);
    carry = product / LIMB_BASE;
  }
  while (carry != 0) {
    number.limbs[number.count++] = static_cast<std::uint32_t>(carry % LIMB_BASE);
    carry /= LIMB_BASE;
  }
}

int digit_count(std::uint32_t limb) {
  int digits = 1;
  while (limb >= 10) {
    limb /= 10;
    ++digits;
  }
  return digits;
}

constexpr std::uint64_t power_of_ten(int exponent) {
  std::uint64_t result = 1;
  for (int i = 0; i < exponent; ++i) {
    result *= 10;
  }
  return result;
}

// The leading seven digits of a magnitude, rounded twice, and the decade they stand in.
struct Rounded {
  std::uint32_t digits = 0;  // 1000000..9999999
  int point = 0;             // the value is 0.ddddddd * 10^point
};

Rounded round_magnitude(std::uint32_t mantissa, int binary_exponent) {
  // The magnitude is mantissa * 2^binary_exponent = whole * 10^decimal_shift, exactly.
  Decimal whole;
  whole.limbs[0] = mantissa;  // below 2^24, one limb
  whole.count = 1;
  int decimal_shift = 0;
  if (binary_exponent >= 0) {
    for (int left = binary_exponent; left > 0; left -= 29) {
      multiply(whole, std::uint32_t{1} << (left < 29 ? left : 29));
    }
  } else {
    constexpr std::uint32_t FIVE_TO_13 = 1220703125;
    int left = -binary_exponent;
    for (; left >= 13; left -= 13) {
      multiply(whole, FIVE_TO_13);
    }
    std::uint32_t rest = 1;
    for (; left > 0; --left) {
      rest *= 5;
    }
    multiply(whole, rest);
    decimal_shift = binary_exponent;
  }

  // The first 17 digits, padded with zeros: the 17th alone decides the 16-digit rounding.
  const int top = whole.count - 1;
  const int top_digits = digit_count(whole.limbs[top]);
  std::uint64_t leading = whole.limbs[top];
  int taken = top_digits;
  for (int i = top - 1; taken < 17; --i) {
    const std::uint64_t limb = i >= 0 ? whole.limbs[i] : 0;
    const int wanted = 17 - taken < LIMB_DIGITS ? 17 - taken : LIMB_DIGITS;
    leading = leading * power_of_ten(wanted) + limb / power_of_ten(LIMB_DIGITS - wanted);
    taken += wanted;
  }
  int point = top_digits + LIMB_DIGITS * top + decimal_shift;

  std::uint64_t sixteen = (leading + 5) / 10;
  if (sixteen == power_of_ten(16)) {
    sixteen = power_of_ten(15);
    ++point;
  }
  std::uint64_t seven = (sixteen + 500000000) / 1000000000;
  if (seven == power_of_ten(7)) {
    seven = power_of_ten(6);
    ++point;
  }
  return {static_cast<std::uint32_t>(seven), point};
}

void append(NumberText& text, char character) { text.characters[text.length++] = character; }

}  // namespace

NumberText format_number(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  const bool negative = (bits >> 31) != 0;
  const std::uint32_t exponent_field = (bits >> 23) & 0xFF;
  const std::uint32_t fraction = bits & 0x7FFFFF;

  NumberText text;
  if (exponent_field == 0xFF) {
    // Traps end the program before an overflow or invalid result reaches the screen.
    append(text, negative && fraction == 0 ? '-' : ' ');
    for (const char character : std::string_view{fraction == 0 ? "INF" : "NAN"}) {
      append(text, character);
    }
    append(text, ' ');
    return text;
  }
  if (exponent_field == 0 && fraction == 0) {
    append(text, ' ');
    append(text, '0');
    append(text, ' ');
    return text;
  }

  const std::uint32_t mantissa = exponent_field == 0 ? fraction : fraction | 0x800000;
  const int binary_exponent = (exponent_field == 0 ? 1 : static_cast<int>(exponent_field)) - 150;
  const int trailing = std::countr_zero(mantissa);
  const Rounded rounded = round_magnitude(mantissa >> trailing, binary_exponent + trailing);

  std::array<char, 7> digits{};
  std::uint32_t rest = rounded.digits;
  for (int i = 6; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  }
  int n = 7;
  while (digits[n - 1] == '0') {
    --n;
  }
  const int point = rounded.point;

  append(text, negative ? '-' : ' ');
  if (point <= 7 && n - point <= 7) {
    if (point <= 0) {
      append(text, '.');
      for (int i = point; i < 0; ++i) {
        append(text, '0');
      }
    }
    for (int i = 0; i < n; ++i) {
      if (i == point && point > 0) {
        append(text, '.');
      }
      append(text, digits[i]);
    }
    for (int i = n; i < point; ++i) {
      append(text, '0');
    }
  } else {
    append(text, digits[0]);
    if (n > 1) {
      append(text, '.');
      for (int i = 1; i < n; ++i) {
        append(text, digits[i]);
      }
    }
    const int exponent = point - 1;
    const int magnitude = exponent < 0 ? -exponent : exponent;
    append(text, 'E');
    append(text, exponent < 0 ? '-' : '+');
    append(text, static_cast<char>('0' + magnitude / 10));
    append(text, static_cast<char>('0' + magnitude % 10));
  }
  append(text, ' ');
  return text;
}

}  // namespace kestuvan
