/*
 * Words the reason a division count is refused, the start-up line and the status line, as
 * functions that keep no state.
 */
#include "platform/export/service_text.h"

#include <vector>

#include "console/number_conversion.h"
#include "measurement/speed.h"
#include "platform/log/log_row.h"

namespace kestuvan {

std::string divisions_refusal(std::string_view text) {
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  const Conversion conversion = convert_number_line(bytes);
  switch (conversion.outcome) {
    case ConversionOutcome::Number:
      break;
    case ConversionOutcome::Redo:
      return "it is not a number";
    case ConversionOutcome::Overflow:
      return "it is beyond the range of a number";
    case ConversionOutcome::TypeMismatch:
      return "its type mark does not fit the number";
  }
  // Only a converted number gets here, since the other outcomes have returned. Once refused, 0 or
  // -4 is "not above 0", and a positive value is named too small.
  if (!divisions_acceptable(conversion.value)) {
    return conversion.value > 0.0F ? "it is so small that the speed could not be shown"
                                   : "it is not above 0";
  }
  return {};
}

std::string start_line(const StartFacts& facts) {
  // The parentheses are needed: + binds tighter than ?:, so the choice would otherwise swallow the
  // text before it.
  return "kestuvan: measuring: sensor " + facts.sensor + ", " + facts.divisions +
         " divisions, log " + (facts.log.empty() ? "none" : facts.log) + ", exports " +
         (facts.exports.empty() ? "none" : facts.exports);
}

std::string status_text(const RefreshRecord& record, std::uint64_t marked_intervals) {
  std::string text;
  append_single(record.speed, text);
  // Exactly 0 reads as clockwise and any other value as counterclockwise.
  text += record.direction_line == 0.0F ? " rpm clockwise, " : " rpm counterclockwise, ";
  text += std::to_string(marked_intervals);
  text += marked_intervals == 1 ? " marked interval" : " marked intervals";
  return text;
}

}  // namespace kestuvan
