#pragma once
// The texts of the sampling figures: the window and terminal title, and the end-of-run line.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text/text_encoding.h"

namespace kestuvan {

// One interval's figures as the presenters read them.
struct PublishedFigures {
  bool known = false;
  double samples_per_second = 0.0;
  double longest_gap_seconds = 0.0;
  std::uint64_t marked_in_measurement = 0;  // since the measurement began
  std::uint64_t marked_since_start = 0;     // over every measurement of the run
  double longest_gap_since_start = 0.0;     // seconds, over every measurement of the run
  double precise_speed = 0.0;               // turns per minute, the latest interval
  double possibly_lost_in_measurement = 0.0;
  double possibly_lost_since_start = 0.0;
  std::uint64_t irregular_since_start = 0;
  std::uint64_t sensor_errors = 0;  // failed reads in the latest interval
  int error_number = 0;             // errno of the latest failed read
  std::uint64_t failed_reads_since_start = 0;
  bool sensor_lost = false;
  double precise_speed_low = 0.0;  // the precise speed's bound
  double precise_speed_high = 0.0;
  bool untimed = false;  // the source has no time of its own: no precise speed
};

// "1.02 M samples/s" and the like: three significant digits and a prefix.
std::string samples_per_second_text(double samples_per_second);
// "38 µs", "420 ns", "12.3 ms", "1.20 s".
std::string duration_text(double seconds);

// "3,010": the whole part, thousands apart.
std::string grouped_count(double count);
// "≤", or "<=" where the character set has no such character.
std::string_view at_most_sign(TextEncoding encoding);

// "±", or "+/-" where the character set has no such character.
std::string_view plus_minus_sign(TextEncoding encoding);
// "30.0000 ± 0.0002 turns/min": the figure to the digits its bound [low, high] supports, and
// the half-width that covers the bound from it, to one digit.
std::string precise_speed_text(double figure, double low, double high,
                               TextEncoding encoding = TextEncoding::Ascii);

// `base` alone until the first interval has closed, then with its precise speed and bound (or
// "precise speed: none" for a source without a time of its own), its sample
// rate (or "SENSOR ERROR: cause" where reads failed in it) and longest gap, and
// "≤ N changes possibly lost in M intervals" once any was marked.
std::string sampling_title(std::string_view base, const PublishedFigures& figures,
                           TextEncoding encoding = TextEncoding::Ascii);
// One line (with its newline) when any interval was marked, else empty.
std::string possible_loss_line(const PublishedFigures& figures,
                               TextEncoding encoding = TextEncoding::Ascii);
// One line (with its newline) when any read of `device` failed, else empty.
std::string sensor_error_line(std::string_view device, const PublishedFigures& figures);

}  // namespace kestuvan
