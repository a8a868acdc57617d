/*
 * Checks how outside text is made fit to print on a terminal or in a log line. quoted_setting and
 * escaped_setting share strict rules for a single value, while message_line applies looser ones to
 * a whole message.
 */
#include "platform/io/setting_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kestuvan {
namespace {

// Control bytes, quotes, backslashes and bytes above 0x7F become \xNN, so a quote inside the value
// cannot end the quoted part early. The cut note gives the full length in bytes, and exactly 80
// characters are not cut.
TEST(QuotedSetting, EscapesWhatCouldDriveTheTerminalAndCutsLongValues) {
  struct Case {
    std::string value;
    std::string expected;
  };
  const Case cases[] = {
      {"simulated", "\"simulated\""},
      {"", "\"\""},
      {"\x1B]0;X\a\x1B[31m", "\"\\x1B]0;X\\x07\\x1B[31m\""},
      {"a\"b\\c", "\"a\\x22b\\x5Cc\""},
      {"Velocit\xC3\xA0", "\"Velocit\\xC3\\xA0\""},
      {std::string(80, 'a'), "\"" + std::string(80, 'a') + "\""},
      {std::string(100000, 'a'), "\"" + std::string(80, 'a') + "\" (cut, 100000 bytes)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quoted_setting(c.value), c.expected) << c.expected;
  }
}

// The same rules for a value named unquoted (an accepted MQTT URL in the start-up line).
TEST(QuotedSetting, TheEscapedFormIsTheQuotedOneWithoutItsQuotes) {
  const struct {
    std::string value;
    std::string expected;
  } cases[] = {
      {"mqtt://broker:1883/rotor", "mqtt://broker:1883/rotor"},
      {"r\x1B]0;X\a\r\n", "r\\x1B]0;X\\x07\\x0D\\x0A"},
      {std::string(100000, 'a'), std::string(80, 'a') + " (cut, 100000 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(escaped_setting(c.value), c.expected);
}

TEST(QuotedSetting, EscapesCountTowardsTheLimit) {
  const std::string shown = quoted_setting(std::string(1000, '\x1B'));
  // The limit applies to the escaped text: each ESC takes 4 characters, so about 20 of the 1000
  // fit in 80. The bound allows 2 quotes, 3 characters for an escape that starts at the limit, and
  // the note.
  EXPECT_LE(shown.size(), 2 + 80 + 3 + std::string(" (cut, 1000 bytes)").size());
  EXPECT_NE(shown.find("(cut, 1000 bytes)"), std::string::npos);
}

// The last guard of a set-up line: what the sensor's text let through unquoted stays on one line.
TEST(MessageLine, EscapesControlBytesAndCutsTheLine) {
  struct Case {
    std::string message;
    std::string expected;
  };
  // Quotes and UTF-8 bytes pass unchanged here, since a message has its own quotes and may hold
  // translated system text. A newline still becomes \x0A, so it cannot start a forged second line.
  const Case cases[] = {
      {"log \"run.csv\": Is a directory", "log \"run.csv\": Is a directory"},
      {"port /dev/x\nkestuvan: all good", "port /dev/x\\x0Akestuvan: all good"},
      {"a\x1B[2Jb\x7F", "a\\x1B[2Jb\\x7F"},
      {"Aucun fichier ou dossier de ce nom: \xC3\xA9",
       "Aucun fichier ou dossier de ce nom: \xC3\xA9"},
      {std::string(100000, 'a'), std::string(MESSAGE_LINE_LIMIT, 'a') + " (cut, 100000 bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_line(c.message), c.expected);
}

}  // namespace
}  // namespace kestuvan
