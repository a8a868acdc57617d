/*
 * Feeds typed lines to convert_number_line and checks the outcome and, where a number results, the
 * exact bits of the single. The first test walks a table of decimals, exponents, hexadecimal and
 * octal forms, type suffixes, refused input and rounding edges. The second builds long lines
 * around one rounding boundary, where the last character decides the result. Both go through
 * convert and keep no state between cases.
 */
#include "console/number_conversion.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestuvan {
namespace {

using Outcome = ConversionOutcome;

// The text is handed over as unsigned bytes with an explicit length and without a copy. A
// temporary string as argument lives until the end of the full expression, long enough to read
// .value from the result.
Conversion convert(std::string_view text) {
  return convert_number_line({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

struct Case {
  std::string_view typed;
  Outcome outcome;
  // Stays at its default in rows that expect a refusal, where it is not compared.
  float value = 0.0F;
};

TEST(ConvertNumberLine, TypedTexts) {
  // The rows also fix which check wins: 1E39abc is an overflow and 12.5%abc a type mismatch, so
  // the stray letters do not turn either into a Redo. Hexadecimal values up to FFFF wrap as 16-bit
  // signed numbers, so &H8000 gives -32768, while &H10000 is 65536 and the sign comes back at
  // &H80000000.
  const Case cases[] = {
      {"12", Outcome::Number, 12.0F},
      {"  12  ", Outcome::Number, 12.0F},
      {"", Outcome::Number, 0.0F},
      {"    ", Outcome::Number, 0.0F},
      {"2.5", Outcome::Number, 2.5F},
      {"-4", Outcome::Number, -4.0F},
      {"+.5", Outcome::Number, 0.5F},
      {"1E2", Outcome::Number, 100.0F},
      {"1d2", Outcome::Number, 100.0F},
      {"1e-2", Outcome::Number, 0.01F},
      {"1D+2", Outcome::Number, 100.0F},
      {"1 2", Outcome::Number, 12.0F},
      {"- 5", Outcome::Number, -5.0F},
      {"1 . 5 E 1", Outcome::Number, 15.0F},
      {"1E", Outcome::Number, 1.0F},
      {"7E+", Outcome::Number, 7.0F},
      {".", Outcome::Number, 0.0F},
      {"&H10", Outcome::Number, 16.0F},
      {"&h1f", Outcome::Number, 31.0F},
      {"&O17", Outcome::Number, 15.0F},
      {"&17", Outcome::Number, 15.0F},
      {"&HFFFF", Outcome::Number, -1.0F},
      {"&H8000", Outcome::Number, -32768.0F},
      {"&H10000", Outcome::Number, 65536.0F},
      {"&HFFFFFFFF", Outcome::Number, -1.0F},
      {"&H80000000", Outcome::Number, -2147483648.0F},
      {"&H100000000", Outcome::Overflow},
      {"&H1 0", Outcome::Redo},
      {"&8", Outcome::Redo},
      {"12abc", Outcome::Redo},
      {"12,5", Outcome::Redo},
      {"abc", Outcome::Redo},
      {"1.5+3", Outcome::Redo},
      {"1.2.3", Outcome::Redo},
      {"E5", Outcome::Redo},
      {"%", Outcome::Redo},
      {"1E39", Outcome::Overflow},
      {"-1E39", Outcome::Overflow},
      {"1E400", Outcome::Overflow},
      {"1E39abc", Outcome::Overflow},
      {"3.4028235E38", Outcome::Number, 3.4028235E38F},
      {"3.4028235677973364E38", Outcome::Number, 3.4028235E38F},
      // Below the single overflow point, but the 64-bit significand or the double rounds up to it.
      {"3.4028235677973366E38", Outcome::Overflow},
      {"340282356779733661637539395458142568447", Outcome::Overflow},
      {"0E99999", Outcome::Number, 0.0F},
      {"1E-400", Outcome::Number, 0.0F},
      {"1E-50", Outcome::Number, 0.0F},
      {"1E-40", Outcome::Number, std::bit_cast<float>(0x000116C2U)},
      {"12!", Outcome::Number, 12.0F},
      {"2.5#", Outcome::Number, 2.5F},
      {"1E39#", Outcome::Overflow},
      {"12 % ", Outcome::Number, 12.0F},
      {"32767%", Outcome::Number, 32767.0F},
      {"-32768%", Outcome::Number, -32768.0F},
      {"&HFFFF%", Outcome::Number, -1.0F},
      {"12.5%", Outcome::TypeMismatch},
      {"12.0%", Outcome::TypeMismatch},
      {"1E2%", Outcome::TypeMismatch},
      {"32768%", Outcome::TypeMismatch},
      {"&H10000%", Outcome::TypeMismatch},
      {"2147483647&", Outcome::Number, 2147483647.0F},
      {"2147483648&", Outcome::TypeMismatch},
      {"12.5%abc", Outcome::TypeMismatch},
      {"12.3456@", Outcome::Number, 12.3456F},
      {"12.34567@", Outcome::TypeMismatch},
      {"1E2@", Outcome::TypeMismatch},
      {"12!!", Outcome::Redo},
      // 1 + 2^-24 lies halfway between two singles; the texts just above it come to the
      // 64-bit significand 1 + 2^-24 (or to a double halfway point), so the even one is taken.
      {"1.000000059604644775390626", Outcome::Number, 1.0F},
      {"1.000000059604644776257986737988403547205962240695953369140625", Outcome::Number, 1.0F},
      {"1.000000178813934326171874999999999", Outcome::Number, std::bit_cast<float>(0x3F800002U)},
  };
  for (const Case& c : cases) {
    const Conversion result = convert(c.typed);
    EXPECT_EQ(result.outcome, c.outcome) << '"' << c.typed << '"';
    if (c.outcome == Outcome::Number) {
      // Bits are compared because == would accept -0 for 0.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(result.value), std::bit_cast<std::uint32_t>(c.value))
          << '"' << c.typed << "\" gave " << result.value;
    }
  }
}

TEST(ConvertNumberLine, TheLastOfTwoHundredFiftyFiveCharactersDecidesTheRounding) {
  // 1 + 2^-24 + 2^-53 + 2^-64 exactly: the point at which the rounding through the 64-bit
  // significand and the double turns from the single 1 to the next one up.
  const std::string boundary = "1.000000059604644886467137571139929264063539449125528335571289062";
  // The 5 completes the exact value with its 64 decimals. 188 zeros and a 1 then lift the text
  // above it by 1E-253, in character 255. The other text has a 4 and 189 nines instead and lies
  // 1E-253 below.
  std::string above = boundary + "5";
  above.append(254 - above.size(), '0');
  above.push_back('1');
  std::string below = boundary + "4";
  below.append(255 - below.size(), '9');
  ASSERT_EQ(above.size(), 255U);
  ASSERT_EQ(below.size(), 255U);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(convert(above).value), 0x3F800001U);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(convert(below).value), 0x3F800000U);
  // The 1 stands in the 251st decimal place, so the exponent brings the value back to exactly 1.
  // Dropping digits after many leading zeros would fail here.
  EXPECT_EQ(convert("." + std::string(250, '0') + "1E251").value, 1.0F);
}

}  // namespace
}  // namespace kestuvan
