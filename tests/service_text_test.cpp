/*
 * Checks the texts a service run prints: why a divisions value is refused, the start line and the
 * status line.
 */
#include "platform/export/service_text.h"

#include <gtest/gtest.h>

namespace kestuvan {
namespace {

TEST(ServiceText, DivisionsRefusedAsThePromptWouldRefuseThem) {
  struct Case {
    const char* text;
    const char* refusal;
  };
  // An empty refusal means accepted. Blank text counts as 0, so it is refused as not above 0 and
  // not as a non-number. 1E39 exceeds the largest float, about 3.4E38.
  const Case cases[] = {
      {"4", ""},
      {"  12  ", ""},
      {"2.5", ""},
      {"&H10", ""},
      {"abc", "it is not a number"},
      {"4x", "it is not a number"},
      {"0", "it is not above 0"},
      {"-3", "it is not above 0"},
      {"", "it is not above 0"},
      {"1E39", "it is beyond the range of a number"},
      {"1E-30", "it is so small that the speed could not be shown"},
  };
  for (const Case& c : cases) EXPECT_EQ(divisions_refusal(c.text), c.refusal) << c.text;
}

TEST(ServiceText, StartLineAndStatus) {
  // Empty log and export fields are shown as "none".
  EXPECT_EQ(start_line({"SIMULATED rotor", "4", "", ""}),
            "kestuvan: measuring: sensor SIMULATED rotor, 4 divisions, log none, exports none");
  EXPECT_EQ(start_line({"GPIO", "12", "/var/log/k.csv", "mqtt://b:1883/r"}),
            "kestuvan: measuring: sensor GPIO, 12 divisions, log /var/log/k.csv, exports "
            "mqtt://b:1883/r");
  // A fresh record has its direction line at 0, which reads as clockwise; 1 reads as
  // counterclockwise. The noun is singular only for a count of 1.
  RefreshRecord record;
  record.speed = 8.571428F;
  EXPECT_EQ(status_text(record, 0), "8.571428 rpm clockwise, 0 marked intervals");
  record.direction_line = 1;
  EXPECT_EQ(status_text(record, 1), "8.571428 rpm counterclockwise, 1 marked interval");
}

}  // namespace
}  // namespace kestuvan
