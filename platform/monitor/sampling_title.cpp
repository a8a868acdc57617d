/*
 * Turns the sampling figures into text for people: formatters for rates, durations, counts and a
 * speed with its bound, and on top of them the title and the end-of-run lines. The functions keep
 * no state and only read the figures handed to them. The title draws on the latest interval and
 * the measurement's sums, the end-of-run lines on the run's sums. An end-of-run text with nothing
 * to report is empty, so the lines can be joined without a test.
 */
#include "platform/monitor/sampling_title.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kestuvan {
namespace {

// Three significant digits: "1.02", "38.0" is written "38", "512".
std::string three_digits(double value) {
  char text[32];
  // The limits lie where rounding would add a digit: 9.996 with two decimals would print as
  // "10.00", so from 9.995 on a value gets one decimal and prints as "10.0".
  const int decimals = value < 9.995 ? 2 : value < 99.95 ? 1 : 0;
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// "38.0" reads better as "38" for a whole number of a unit.
std::string trimmed(std::string text) {
  // Without a point the zeros count: "100" must not become "1". With one, the loop stops at the
  // point at the latest.
  if (text.find('.') == std::string::npos) return text;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

std::string samples_per_second_text(double samples_per_second) {
  // Each limit lies where the smaller prefix would round up to four digits: 999,600 prints as
  // "1.00 M", where the k branch would give "1000 k".
  if (samples_per_second >= 999.5e6) return three_digits(samples_per_second / 1e9) + " G samples/s";
  if (samples_per_second >= 999.5e3) return three_digits(samples_per_second / 1e6) + " M samples/s";
  if (samples_per_second >= 999.5) return three_digits(samples_per_second / 1e3) + " k samples/s";
  return trimmed(three_digits(samples_per_second)) + " samples/s";
}

std::string duration_text(double seconds) {
  if (seconds >= 0.9995) return three_digits(seconds) + " s";
  if (seconds >= 0.9995e-3) return three_digits(seconds * 1e3) + " ms";
  if (seconds >= 0.9995e-6) return trimmed(three_digits(seconds * 1e6)) + " \u00b5s";
  return trimmed(three_digits(seconds * 1e9)) + " ns";
}

std::string grouped_count(double count) {
  // Converting a double outside the integer's range is undefined, so NaN, negative counts and
  // those from 1.8e19 up, just under 2^64, become 0 first.
  const std::string digits = std::to_string(
      static_cast<unsigned long long>(count > 0.0 && count < 1.8e19 ? std::floor(count) : 0.0));
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: in "3010" at i = 1, with
    // three left, giving "3,010".
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

std::string_view at_most_sign(TextEncoding encoding) {
  return encoding == TextEncoding::Utf8 ? "≤" : "<=";
}

std::string_view plus_minus_sign(TextEncoding encoding) {
  return encoding == TextEncoding::Ascii ? "+/-" : "\u00b1";
}

std::string precise_speed_text(double figure, double low, double high, TextEncoding encoding) {
  char text[96];
  const double half = std::max(high - figure, figure - low);
  if (!std::isfinite(half)) {
    std::snprintf(text, sizeof text, "%.4f turns/min, no upper bound", figure);
    return text;
  }
  // Zero has no logarithm, so a bound without width must leave before the unit is worked out.
  if (!(half > 0.0)) {
    std::snprintf(text, sizeof text, "%.4f turns/min", figure);
    return text;
  }
  // The half-width to one digit, rounded up so that it covers the bound from the figure as
  // printed; the figure to the same place.
  double unit = std::pow(10.0, std::floor(std::log10(half)));
  double shown = 0.0;
  double digit = 0.0;
  for (int widen = 0; widen < 3; ++widen) {
    shown = std::round(figure / unit) * unit;
    // Measured from the rounded figure, since rounding may move it away from one end. The 1e-9
    // keeps a quotient such as 2.00000000001 from being raised to 3.
    digit = std::ceil(std::max(high - shown, shown - low) / unit - 1e-9);
    // Ten units would take two digits: for 30 with a half-width of 0.00096 the first pass gives
    // 10, and the second, at unit 0.001, gives 1.
    if (digit < 10.0) break;
    unit *= 10.0;
  }
  const int decimals = std::max(0, static_cast<int>(std::lround(-std::log10(unit))));
  std::snprintf(text, sizeof text, "%.*f %s %.*f turns/min", decimals, shown,
                std::string(plus_minus_sign(encoding)).c_str(), decimals, digit * unit);
  return text;
}

std::string sampling_title(std::string_view base, const RunningFigures& figures,
                           TextEncoding encoding) {
  const SamplingFigures& latest = figures.latest.sampling;
  const FigureSums& measurement = figures.measurement;
  std::string title(base);
  if (!latest.known && measurement.marked_intervals == 0) return title;
  if (latest.known) {
    title += " - ";
    title += latest.precise_speed_known
                 ? precise_speed_text(latest.precise_speed, latest.precise_speed_low,
                                      latest.precise_speed_high, encoding)
                 : std::string("precise speed: none");
    title += ", ";
    title += latest.sensor_errors > 0
                 ? std::string("SENSOR ERROR: ") + std::strerror(latest.error_number)
                 : samples_per_second_text(latest.samples_per_second);
    title += ", longest gap " + duration_text(latest.longest_gap_seconds);
  }
  if (measurement.marked_intervals > 0) {
    title += latest.known ? ", " : " - ";
    title += std::string(at_most_sign(encoding)) + " " + grouped_count(measurement.possibly_lost) +
             " changes possibly lost in " + std::to_string(measurement.marked_intervals) +
             (measurement.marked_intervals == 1 ? " interval" : " intervals");
  }
  return title;
}

std::string possible_loss_line(const RunningFigures& figures, TextEncoding encoding) {
  const FigureSums& run = figures.run;
  if (run.marked_intervals == 0) return {};
  // Built in UTF-8 and written in the locale's character set as a whole: the C locale gets
  // "<=" and "us", never a raw UTF-8 byte beside them.
  const std::string line =
      "kestuvan: POSSIBLE LOST PULSES in " + std::to_string(run.marked_intervals) +
      (run.marked_intervals == 1 ? " interval" : " intervals") +
      " of the measurement; the longest gap between two sensor reads was " +
      duration_text(run.longest_gap_seconds) + "; " + std::string(at_most_sign(encoding)) + " " +
      grouped_count(run.possibly_lost) + " changes possibly lost; " +
      std::to_string(run.irregular_intervals) +
      (run.irregular_intervals == 1 ? " interval" : " intervals") + " irregular";
  return text_in_encoding(line, encoding) + "\n";
}

std::string sensor_error_line(std::string_view device, const RunningFigures& figures) {
  const FigureSums& run = figures.run;
  // A lost sensor is reported even when no read was counted as failed.
  if (run.failed_reads == 0 && !run.sensor_lost) return {};
  std::string line = "kestuvan: " + std::string(device) + ": " + std::to_string(run.failed_reads) +
                     (run.failed_reads == 1 ? " read" : " reads") +
                     " failed, the latest: " + std::strerror(run.error_number);
  if (run.sensor_lost) {
    line += "; the measurement cannot go on: check the device and its cable, then start again";
  }
  return line + "\n";
}

std::string end_of_run_lines(std::string_view device, const RunningFigures& figures,
                             TextEncoding encoding) {
  if (figures.run.sensor_lost) return sensor_error_line(device, figures);
  return possible_loss_line(figures, encoding) + sensor_error_line(device, figures);
}

}  // namespace kestuvan
