/*
 * Checks how the words of the command line become a request, options and a problem text, without
 * running any measurement. Words that do not start with a dash are rates; an option takes its
 * value after "=" or from the next word. Misuse comes back as a message in the result, which is
 * compared word for word.
 */
#include "bench/loss/loss_options.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>
#include <vector>

namespace kestuvan {
namespace {

LossCommandLine parse(std::initializer_list<std::string_view> words) {
  // Gathers the words in one contiguous array for the parser. The views point at string literals,
  // which outlive the array.
  const std::vector<std::string_view> arguments(words);
  return parse_loss_arguments(arguments);
}

TEST(LossOptions, RatesSecondsAndModes) {
  const LossCommandLine none = parse({});
  EXPECT_EQ(none.request, LossRequest::Run);
  EXPECT_EQ(none.options.seconds, 10.0);
  EXPECT_EQ(none.options.rates, (std::vector<double>{1e3, 1e4, 1e5, 1e6}));
  EXPECT_EQ(none.options.modes, (std::vector<std::string>{"normal", "realtime"}));

  // Rates may stand before, between and after options. They replace the default four instead of
  // joining them, and keep the order given.
  const LossCommandLine line = parse({"--seconds", "2", "2000", "--modes=realtime-fifo", "1e4"});
  EXPECT_EQ(line.request, LossRequest::Run) << line.problem;
  EXPECT_EQ(line.options.seconds, 2.0) << "a value after a blank, as --seconds 2";
  EXPECT_EQ(line.options.rates, (std::vector<double>{2000, 1e4}));
  EXPECT_EQ(line.options.modes, (std::vector<std::string>{"realtime-fifo"}));
  EXPECT_EQ(parse({"--seconds=0.5"}).options.seconds, 0.5);
}

// Each of these once ran rows at a rate of 0 or of whatever strtod made of it.
TEST(LossOptions, HelpAndMisuse) {
  struct Case {
    std::initializer_list<std::string_view> words;
    LossRequest request = LossRequest::Run;
    const char* problem = "";
  };
  // A leading dash makes "-5" an unknown option, yet after --seconds the word "-1" is taken as its
  // value and refused as a number. A rate must be a number to its last character, so "10k" fails.
  // An empty list of modes counts as one mode with an empty name.
  const Case cases[] = {
      {{"--help"}, LossRequest::Help, ""},
      {{"-h", "1000"}, LossRequest::Help, ""},
      {{"--frobnicate"}, LossRequest::Misuse, "unknown option \"--frobnicate\""},
      {{"-x"}, LossRequest::Misuse, "unknown option \"-x\""},
      {{"-5"}, LossRequest::Misuse, "unknown option \"-5\""},
      {{"fast"}, LossRequest::Misuse, "the rate \"fast\" is not a number above 0"},
      {{"10k"}, LossRequest::Misuse, "the rate \"10k\" is not a number above 0"},
      {{"0"}, LossRequest::Misuse, "the rate \"0\" is not a number above 0"},
      {{"--seconds"}, LossRequest::Misuse, "--seconds needs a value"},
      {{"--seconds=x"}, LossRequest::Misuse, "--seconds: \"x\" is not a number above 0"},
      {{"--seconds", "-1"}, LossRequest::Misuse, "--seconds: \"-1\" is not a number above 0"},
      {{"--modes=normal,fast"},
       LossRequest::Misuse,
       "--modes: \"fast\" is not a mode; accepted: normal, realtime, realtime-other, "
       "realtime-fifo"},
      {{"--modes="},
       LossRequest::Misuse,
       "--modes: \"\" is not a mode; accepted: normal, realtime, realtime-other, realtime-fifo"},
  };
  for (const Case& c : cases) {
    const LossCommandLine line = parse(c.words);
    EXPECT_EQ(line.request, c.request) << c.problem;
    EXPECT_EQ(line.problem, c.problem);
  }
  EXPECT_NE(loss_usage().find("Usage: kestuvan-loss"), std::string_view::npos);
}

}  // namespace
}  // namespace kestuvan
