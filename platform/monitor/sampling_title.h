#pragma once
// The texts of the sampling figures: the window and terminal title, and the end-of-run line.

#include <cstdint>
#include <string>
#include <string_view>

#include "measurement/refresh_record.h"
#include "platform/text/text_encoding.h"

namespace kestuvan {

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

// `base` alone until the measurement's first interval has closed, then with the latest one's
// precise speed and bound (or "precise speed: none" for a source without a time of its own),
// its sample rate (or "SENSOR ERROR: cause" where reads failed in it) and
// longest gap, and "≤ N changes possibly lost in M intervals" once any of the measurement was
// marked.
std::string sampling_title(std::string_view base, const RunningFigures& figures,
                           TextEncoding encoding = TextEncoding::Ascii);
// One line (with its newline) when any interval of the run was marked, else empty.
std::string possible_loss_line(const RunningFigures& figures,
                               TextEncoding encoding = TextEncoding::Ascii);
// One line (with its newline) when any read of `device` failed in the run, else empty.
std::string sensor_error_line(std::string_view device, const RunningFigures& figures);
// What the end of the run says: the sensor error line alone where the sensor was lost, else
// the possible loss line and the sensor error line; empty when neither has anything to say.
std::string end_of_run_lines(std::string_view device, const RunningFigures& figures,
                             TextEncoding encoding = TextEncoding::Ascii);

}  // namespace kestuvan
