/*
 * Feeds raw terminal bytes to a KeyDecoder and compares the PcKeys it appends with the expected
 * ones. Time is passed in as an argument, counted from T0, so split and unfinished input is tested
 * without sleeping. The decode helpers feed a whole string at once and then let the timeout pass;
 * the timing tests call feed and expire themselves, since the order and spacing of those calls
 * decide the result. Further tests change the decoder's sequences or character set before feeding
 * it.
 */
#include "platform/terminal/terminal_keys.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/text/cp437.h"

namespace kestuvan {

// GoogleTest finds this by argument-dependent lookup, so it stands in the namespace of PcKey and
// not in the unnamed one below. The int conversions print numbers instead of raw characters:
// character 0 with scan 0x3E comes out as {0, 0x3e}.
void PrintTo(const PcKey& key, std::ostream* out) {
  *out << "{" << int{key.character} << ", 0x" << std::hex << int{key.scan} << std::dec << "}";
}

namespace {

using std::chrono::milliseconds;

const KeyClock::time_point T0{};

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Everything in one read, then long enough silence to settle a trailing sequence.
std::vector<PcKey> decode(KeyDecoder& decoder, std::string_view text) {
  std::vector<PcKey> keys;
  decoder.feed(bytes_of(text), T0, keys);
  decoder.expire(T0 + milliseconds(1000), keys);
  return keys;
}

// A fresh decoder for each call, so that pending bytes of one table row cannot reach the next.
std::vector<PcKey> decode(std::string_view text) {
  KeyDecoder decoder;
  return decode(decoder, text);
}

PcKey typed(std::uint8_t character) { return character_key(character); }

struct Case {
  const char* what;
  // A std::string keeps its length, so the row for Ctrl+@ can hold a NUL byte.
  std::string bytes;
  std::vector<PcKey> keys;
};

// In sequences such as 1;5D the second number less one is a set of bits, 1 for Shift, 2 for Alt
// and 4 for Ctrl: 5 means Ctrl, 3 Alt, and 6 Ctrl with Shift, which the table expects as plain
// Ctrl. Shift+Left counts as Left, whereas Shift+F1 has a scan code of its own.
TEST(KeyDecoder, TurnsTerminalBytesIntoPcKeys) {
  using namespace std::string_literals;
  // Some literals are split because a hex escape swallows each hex digit that follows: \x1bF in
  // one piece would be the single number 0x1BF. The overlong row, E0 83 A0, would work out as 3 *
  // 64 + 32 = 0xE0, the letter à, and must be dropped all the same. Letters after dropped input
  // show that decoding resumes at the right byte.
  const Case cases[] = {
      // xterm, normal and application cursor keys
      {"xterm Left", "\x1b[D", {KEY_LEFT}},
      {"xterm Right", "\x1b[C", {KEY_RIGHT}},
      {"xterm Up", "\x1b[A", {KEY_UP}},
      {"xterm Down", "\x1b[B", {KEY_DOWN}},
      {"xterm Home", "\x1b[H", {KEY_HOME}},
      {"xterm End", "\x1b[F", {KEY_END}},
      {"xterm application Left", "\x1bOD", {KEY_LEFT}},
      {"xterm application Home", "\x1bOH", {KEY_HOME}},
      {"xterm Ins", "\x1b[2~", {KEY_INSERT}},
      {"xterm Del", "\x1b[3~", {KEY_DELETE}},
      {"xterm PgUp", "\x1b[5~", {KEY_PAGE_UP}},
      {"xterm PgDn", "\x1b[6~", {KEY_PAGE_DOWN}},
      {"xterm F1", "\x1bOP", {KEY_F1}},
      {"xterm F4", "\x1bOS", {extended_key(0x3E)}},
      {"xterm F5", "\x1b[15~", {extended_key(0x3F)}},
      {"xterm F10", "\x1b[21~", {KEY_F10}},
      {"xterm F11", "\x1b[23~", {KEY_F11}},
      {"xterm F12", "\x1b[24~", {KEY_F12}},
      {"xterm Ctrl+Left", "\x1b[1;5D", {KEY_CTRL_LEFT}},
      {"xterm Ctrl+Right", "\x1b[1;5C", {KEY_CTRL_RIGHT}},
      {"xterm Ctrl+Home", "\x1b[1;5H", {KEY_CTRL_HOME}},
      {"xterm Ctrl+End", "\x1b[1;5F", {KEY_CTRL_END}},
      {"xterm Ctrl+PgUp", "\x1b[5;5~", {KEY_CTRL_PAGE_UP}},
      {"xterm Ctrl+PgDn", "\x1b[6;5~", {KEY_CTRL_PAGE_DOWN}},
      {"xterm Ctrl+Up", "\x1b[1;5A", {extended_key(0x8D)}},
      {"xterm Ctrl+Shift+Left is Ctrl+Left", "\x1b[1;6D", {KEY_CTRL_LEFT}},
      {"xterm Shift+Left is Left", "\x1b[1;2D", {KEY_LEFT}},
      {"xterm Alt+Left", "\x1b[1;3D", {extended_key(0x9B)}},
      {"xterm Shift+F1", "\x1b[1;2P", {extended_key(0x54)}},
      {"xterm Ctrl+F5", "\x1b[15;5~", {extended_key(0x62)}},
      {"xterm Alt+F12", "\x1b[24;3~", {extended_key(0x8C)}},
      {"xterm Shift+Tab", "\x1b[Z", {KEY_SHIFT_TAB}},
      {"keypad Enter in application mode", "\x1bOM", {typed(13)}},
      {"keypad 7 in application mode", "\x1bOw", {typed('7')}},
      // VT220 and rxvt
      {"VT220 Home", "\x1b[1~", {KEY_HOME}},
      {"VT220 End", "\x1b[4~", {KEY_END}},
      {"rxvt Home", "\x1b[7~", {KEY_HOME}},
      {"rxvt End", "\x1b[8~", {KEY_END}},
      {"VT220 F1", "\x1b[11~", {KEY_F1}},
      {"rxvt Ctrl+Left", "\x1bOd", {KEY_CTRL_LEFT}},
      {"rxvt Ctrl+Home", "\x1b[7^", {KEY_CTRL_HOME}},
      {"rxvt Ctrl+End", "\x1b[8^", {KEY_CTRL_END}},
      // Linux console
      {"Linux F1", "\x1b[[A", {KEY_F1}},
      {"Linux F5", "\x1b[[E", {extended_key(0x3F)}},
      {"Linux F6", "\x1b[17~", {extended_key(0x40)}},
      // ordinary bytes
      {"letters", "rf", {typed('r'), typed('f')}},
      {"Enter", "\r", {typed(13)}},
      {"line feed is Enter", "\n", {typed(13)}},
      {"DEL is Backspace", "\x7f", {typed(8)}},
      {"Ctrl+H is Backspace", "\x08", {typed(8)}},
      {"Tab", "\t", {typed(9)}},
      {"Ctrl+C", "\x03", {typed(3)}},
      {"Ctrl+Backslash", "\x1c", {typed(28)}},
      {"Ctrl+Z", "\x1a", {typed(26)}},
      {"Ctrl+@ is never the break key", "\0"s, {extended_key(0x03)}},
      // Alt with a key
      {"Alt+r", "\x1br", {extended_key(0x13)}},
      {"Alt+F",
       "\x1b"
       "F",
       {extended_key(0x21)}},
      {"Alt+1",
       "\x1b"
       "1",
       {extended_key(0x78)}},
      {"Alt+comma dropped", "\x1b,x", {typed('x')}},
      // UTF-8 to code page 437
      {"a grave", "\xc3\xa0", {typed(0x85)}},
      {"degree sign", "\xc2\xb0", {typed(0xF8)}},
      {"e acute", "\xc3\xa9", {typed(0x82)}},
      {"full block", "\xe2\x96\x88", {typed(0xDB)}},
      {"alpha stays an ordinary key", "\xce\xb1", {typed(0xE0)}},
      {"euro sign has no code page 437 character",
       "\xe2\x82\xac"
       "a",
       {typed('a')}},
      {"emoji dropped",
       "\xf0\x9f\x98\x80"
       "a",
       {typed('a')}},
      {"stray continuation byte dropped",
       "\x80"
       "a",
       {typed('a')}},
      {"cut UTF-8 character dropped",
       "\xc3"
       "a",
       {typed('a')}},
      {"overlong form dropped",
       "\xe0\x83\xa0"
       "a",
       {typed('a')}},
      // escape sequences among other keys
      {"sequence between letters", "ab\x1b[Dc", {typed('a'), typed('b'), KEY_LEFT, typed('c')}},
      {"Esc then a sequence", "\x1b\x1b[A", {typed(27), KEY_UP}},
      {"Esc then Enter", "\x1b\r", {typed(27), typed(13)}},
      {"unknown tilde key dropped whole", "\x1b[99~x", {typed('x')}},
      {"unknown final dropped whole", "\x1b[1;5Xy", {typed('y')}},
      {"device attributes answer dropped whole", "\x1b[?1;2cz", {typed('z')}},
      {"cut sequence dropped at a control byte", "\x1b[1;\r", {typed(13)}},
      {"trailing lone Esc", "a\x1b", {typed('a'), typed(27)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.bytes), c.keys) << c.what;
  }
}

TEST(KeyDecoder, LoneEscIsEscOnlyAfterTheTimeout) {
  KeyDecoder decoder;
  std::vector<PcKey> keys;
  decoder.feed(bytes_of("\x1b"), T0, keys);
  EXPECT_TRUE(keys.empty());
  ASSERT_EQ(decoder.deadline(), T0 + ESCAPE_TIMEOUT);
  // The limit is inclusive: one millisecond short of it Esc is still pending, exactly on it the
  // key comes out.
  decoder.expire(T0 + ESCAPE_TIMEOUT - milliseconds(1), keys);
  EXPECT_TRUE(keys.empty());
  decoder.expire(T0 + ESCAPE_TIMEOUT, keys);
  EXPECT_EQ(keys, std::vector<PcKey>{typed(27)});
  EXPECT_EQ(decoder.deadline(), std::nullopt);
}

TEST(KeyDecoder, SequenceSplitAcrossReadsWithinTheTimeout) {
  KeyDecoder decoder;
  std::vector<PcKey> keys;
  decoder.feed(bytes_of("\x1b"), T0, keys);
  decoder.feed(bytes_of("["), T0 + milliseconds(30), keys);
  // Even the parameters are cut off from their final D, so the decoder has to keep the half-read
  // sequence between calls.
  decoder.feed(bytes_of("1;5"), T0 + milliseconds(60), keys);
  decoder.feed(bytes_of("D"), T0 + milliseconds(90), keys);
  EXPECT_EQ(keys, std::vector<PcKey>{KEY_CTRL_LEFT});
}

TEST(KeyDecoder, EscThenSequenceAfterThePause) {
  // The reader may not have called expire: the late byte itself settles the earlier Esc.
  KeyDecoder decoder;
  std::vector<PcKey> keys;
  decoder.feed(bytes_of("\x1b"), T0, keys);
  // After 200 ms the old Esc is settled first, and this Esc opens a sequence of its own, which the
  // ~ completes as Del 1 ms later.
  decoder.feed(bytes_of("\x1b[3"), T0 + milliseconds(200), keys);
  decoder.feed(bytes_of("~"), T0 + milliseconds(201), keys);
  EXPECT_EQ(keys, (std::vector<PcKey>{typed(27), KEY_DELETE}));
}

TEST(KeyDecoder, UnfinishedSequenceIsDroppedAfterTheTimeout) {
  KeyDecoder decoder;
  std::vector<PcKey> keys;
  decoder.feed(bytes_of("\x1b[1;5"), T0, keys);
  // Unlike a lone Esc, a half-read sequence yields no key when time runs out. The D that would
  // have completed Ctrl+Left then counts as a typed letter.
  decoder.expire(T0 + ESCAPE_TIMEOUT, keys);
  decoder.feed(bytes_of("D"), T0 + milliseconds(100), keys);
  EXPECT_EQ(keys, std::vector<PcKey>{typed('D')});
}

TEST(KeyDecoder, UtfEightCharacterSplitAcrossReads) {
  KeyDecoder decoder;
  std::vector<PcKey> keys;
  decoder.feed(bytes_of("\xc3"), T0, keys);
  // Half a second apart, yet still one character: a pause that settles an Esc does not cut a UTF-8
  // character. C3 A1 is 3 * 64 + 33 = 0xE1, á, which is 0xA0 in code page 437.
  decoder.feed(bytes_of("\xa1"), T0 + milliseconds(500), keys);
  EXPECT_EQ(keys, std::vector<PcKey>{typed(0xA0)});
}

TEST(KeyDecoder, TerminfoSequencesAreAddedAndReplaceBuiltIns) {
  KeyDecoder decoder;
  decoder.add_sequence("\x1b[E", KEY_HOME);
  // Built in, these bytes mean Ctrl+Left; the added entry has to win.
  decoder.add_sequence("\x1b[1;5D", KEY_LEFT);
  decoder.add_sequence("\x1b\t", KEY_SHIFT_TAB);  // the Linux console's kcbt
  decoder.add_sequence("\x7f", KEY_DELETE);       // not an escape sequence: left to the byte rules
  EXPECT_EQ(decode(decoder, "\x1b[E\x1b[1;5D\x1b\t\x7f"),
            (std::vector<PcKey>{KEY_HOME, KEY_LEFT, KEY_SHIFT_TAB, typed(8)}));
}

TEST(KeyDecoder, TypedCharactersFollowTheTerminalsCharacterSet) {
  struct EncodingCase {
    TextEncoding encoding;
    std::string bytes;
    std::vector<PcKey> keys;
  };
  // The meaning of a byte depends on the set: E0 is à in both Latin sets and becomes 0x85, while
  // ASCII has no such byte and drops it. In Latin-1, 0x85 is a control, so a byte must be looked
  // up as a character and not be taken as a code page 437 number.
  for (const EncodingCase& given : {
           EncodingCase{TextEncoding::Latin1,
                        "\xE0\xB0"
                        "a",
                        {typed(0x85), typed(0xF8), typed('a')}},
           EncodingCase{TextEncoding::Latin1, "\x85\xA4", {}},  // a C1 control, ¤: not in 437
           EncodingCase{TextEncoding::Latin9, "\xE0\xBD", {typed(0x85)}},  // œ is not in 437
           EncodingCase{TextEncoding::Latin9, "\xA4", {}},                 // €
           EncodingCase{TextEncoding::Ascii,
                        "\xE0\xC3\xA0"
                        "1",
                        {typed('1')}},
           EncodingCase{TextEncoding::Utf8, "\xC3\xA0", {typed(0x85)}},
       }) {
    KeyDecoder decoder;
    decoder.set_encoding(given.encoding);
    EXPECT_EQ(decode(decoder, given.bytes), given.keys) << int(given.encoding);
  }
}

// The round trip also proves that no two of the 128 upper characters share a Unicode value, as one
// of them would then come back with the other's number.
TEST(Cp437FromUnicode, MapsTheUpperHalfBack) {
  for (int character = 0x80; character <= 0xFF; ++character) {
    EXPECT_EQ(cp437_from_unicode(CP437_TO_UNICODE[static_cast<std::size_t>(character)]), character);
  }
}

}  // namespace
}  // namespace kestuvan
