/*
 * Checks format_number against handwritten texts and against a slow reference that works on
 * decimal digit strings. The reference expands a float exactly, rounds the digits twice, then
 * chooses between plain and exponent form. Tables of known values go through expect_texts, which
 * tests the formatter and the reference alike. That gives the random comparison at the end a
 * reference already checked on the hard cases.
 */
#include "console/number_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace kestuvan {
namespace {

// Reference: the exact decimal expansion by schoolbook multiplication on a digit string.
struct Expansion {
  std::string digits;  // most significant first
  int point = 0;       // the value is 0.digits * 10^point
};

// Needs a finite magnitude above zero. The float is a whole 24-bit mantissa times a power of two,
// and a negative power 2^-k is written as 5^k / 10^k, so the digits are multiplied by 5 and the
// point moves left by k. For 0.5 the mantissa is 8388608 and k is 24: the product is a 5 with 23
// zeros, 24 digits long, and the point becomes 24 - 24 = 0.
Expansion exact_expansion(float magnitude) {
  int exponent = 0;
  const float fraction = std::frexp(magnitude, &exponent);
  const auto mantissa = static_cast<std::uint32_t>(std::ldexp(fraction, 24));
  const int power_of_two = exponent - 24;
  std::string digits = std::to_string(mantissa);
  const int factor = power_of_two >= 0 ? 2 : 5;
  for (int step = 0; step < std::abs(power_of_two); ++step) {
    int carry = 0;
    for (auto digit = digits.rbegin(); digit != digits.rend(); ++digit) {
      const int product = (*digit - '0') * factor + carry;
      *digit = static_cast<char>('0' + product % 10);
      carry = product / 10;
    }
    // The carry is at most 4 (9 * 5 + 4 = 49), so one new leading digit is enough.
    if (carry != 0) {
      digits.insert(digits.begin(), static_cast<char>('0' + carry));
    }
  }
  const int length = static_cast<int>(digits.size());
  return {digits, power_of_two >= 0 ? length : length + power_of_two};
}

// Keeps `keep` significant digits, adding one to the last when the next digit is 5 or more.
void round_to(Expansion& expansion, std::size_t keep) {
  std::string& digits = expansion.digits;
  if (digits.size() <= keep) {
    digits.resize(keep, '0');
    return;
  }
  const bool up = digits[keep] >= '5';
  digits.resize(keep);
  if (!up) {
    return;
  }
  // Nines turn to zeros from the right until a smaller digit takes the one. If all were nines,
  // 9999999 becomes 1000000 and the point moves up, since the value is read as 0.digits.
  std::size_t last = keep;
  while (last > 0 && digits[last - 1] == '9') {
    digits[--last] = '0';
  }
  if (last == 0) {
    digits = "1" + std::string(keep - 1, '0');
    ++expansion.point;
  } else {
    ++digits[last - 1];
  }
}

std::string reference_text(float value) {
  if (value == 0.0F) {
    return " 0 ";
  }
  Expansion expansion = exact_expansion(std::fabs(value));
  // Two roundings are not the same as one: an eighth digit 4 followed by eight nines and a 5
  // becomes 5 in the first step and then rounds up in the second.
  round_to(expansion, 16);
  round_to(expansion, 7);
  std::string digits = expansion.digits.substr(0, expansion.digits.find_last_not_of('0') + 1);
  const int n = static_cast<int>(digits.size());
  const int point = expansion.point;
  std::string body;
  // Plain form needs at most seven places on each side of the point. With the single digit 1, a
  // point of -6 gives 1 + 6 = 7 decimals and .0000001, while a point of -7 gives 8 and so 1E-08.
  // The test must follow the rounding, which can change both n and point.
  if (point <= 7 && n - point <= 7) {
    if (point >= n) {
      body = digits + std::string(point - n, '0');
    } else if (point <= 0) {
      body = "." + std::string(-point, '0') + digits;
    } else {
      body = digits.substr(0, point) + "." + digits.substr(point);
    }
  } else {
    char exponent[16];
    // One less than the point, because this form has a digit before the decimal point.
    std::snprintf(exponent, sizeof exponent, "E%+03d", point - 1);
    body = digits.substr(0, 1) + (n > 1 ? "." + digits.substr(1) : "") + exponent;
  }
  return (std::signbit(value) ? "-" : " ") + body + " ";
}

float from_bits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

struct Case {
  float value;
  const char* text;
};

void expect_texts(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(format_number(c.value).view(), c.text) << "value " << c.value;
    EXPECT_EQ(reference_text(c.value), c.text) << "reference for " << c.value;
  }
}

TEST(FormatNumber, WritesSignDigitsPointAndTrailingBlank) {
  expect_texts({
      {0.0F, " 0 "},
      {-0.0F, " 0 "},
      {1.0F, " 1 "},
      {-2.5F, "-2.5 "},
      {0.5F, " .5 "},
      {-0.5F, "-.5 "},
      {0.25F, " .25 "},
      {100.0F, " 100 "},
      {1234.5F, " 1234.5 "},
      {2.0F / 3.0F, " .6666667 "},
      {1234567.0F, " 1234567 "},
      {9999999.0F, " 9999999 "},
      {12345678.0F, " 1.234568E+07 "},
      {-12345678.0F, "-1.234568E+07 "},
      {10000000.0F, " 1E+07 "},
      {0.00001F, " .00001 "},
      {0.0000001F, " .0000001 "},
      {0.00000001F, " 1E-08 "},
      {0.01234567F, " 1.234567E-02 "},
      {std::numeric_limits<float>::max(), " 3.402823E+38 "},
      {std::numeric_limits<float>::lowest(), "-3.402823E+38 "},
      {std::numeric_limits<float>::min(), " 1.175494E-38 "},
      {std::numeric_limits<float>::denorm_min(), " 1.401298E-45 "},
      {-from_bits(0x00400000), "-5.877472E-39 "},
  });
}

TEST(FormatNumber, RoundsAtTheEighthDigitWithHalvesAwayFromZero) {
  expect_texts({
      {1234567.5F, " 1234568 "},
      // Exact halves after an even seventh digit: rounding to even would keep 1234568.
      {1234568.5F, " 1234569 "},
      {-1234568.5F, "-1234569 "},
      {12345685.0F, " 1.234569E+07 "},
      // The floats nearest below a half: 23739544999999989.35... and 52379104999999981.37...
      // keep the eighth digit at 4 after the 16-digit step.
      {from_bits(0x614de861), " 2.373954E+20 "},
      {from_bits(0x36afc14f), " 5.23791E-06 "},
      // Nearest above a half: 57591435000000020.48...
      {from_bits(0x5e9fd92d), " 5.759144E+18 "},
  });
}

TEST(FormatNumber, CarriesThroughSevenNinesIntoTheNextDecade) {
  expect_texts({
      {0.01F, " .01 "},                      // 9.9999997764...E-03
      {from_bits(0x358637bd), " .000001 "},  // 9.9999999747...E-07
      {1e-23F, " 1E-23 "},                   // 9.9999999981...E-24
      {from_bits(0x02081cea), " 1E-37 "},    // 9.9999999109...E-38
      {from_bits(0x5f0ac723), " 1E+19 "},    // 9.9999999805...E+18
  });
}

TEST(FormatNumber, MatchesExactReferenceOnRandomValues) {
  std::mt19937 generator(20240611);
  for (int i = 0; i < 20000; ++i) {
    std::uint32_t bits = generator();
    if (i % 2 == 0) {
      // Half the values between about 1E-08 and 1E+13, where the two forms meet.
      bits = (bits & 0x807FFFFF) | ((100 + generator() % 71) << 23);
    }
    // An exponent field of all ones means infinity or NaN, which have no decimal expansion. Only
    // the odd rounds can produce it, as the even ones stay at 170 or below.
    if (((bits >> 23) & 0xFF) == 0xFF) {
      continue;
    }
    const float value = from_bits(bits);
    ASSERT_EQ(format_number(value).view(), reference_text(value)) << std::hex << "bits " << bits;
  }
}

}  // namespace
}  // namespace kestuvan
