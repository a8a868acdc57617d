// The settings of a logic analyzer and of a recording, the rates they name, and a VCD's
// timescale.
#include "platform/sensors/sigrok_setting.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "platform/sensors/recording_sensor.h"
#include "platform/sensors/sensor_setup.h"
#include "platform/sensors/setting_items.h"
#include "setup_error_text.h"

namespace kestuvan {
namespace {

TEST(SigrokSetting, AcceptedSettings) {
  const struct {
    const char* setting;
    const char* driver;
    const char* conn;
    const char* direction;
    const char* pulse;
    // A setting without rate= gets 1 MHz, as the first case shows.
    std::uint64_t rate_hz;
    const char* description;
  } cases[] = {
      {"fx2lafw:D1,D0", "fx2lafw", "", "D1", "D0", 1'000'000, "sigrok fx2lafw D1/D0 at 1 MHz"},
      {"fx2lafw:D1,D0,rate=2M", "fx2lafw", "", "D1", "D0", 2'000'000,
       "sigrok fx2lafw D1/D0 at 2 MHz"},
      {"fx2lafw@1.7:D3,D5,rate=500k", "fx2lafw", "1.7", "D3", "D5", 500'000,
       "sigrok fx2lafw@1.7 D3/D5 at 500 kHz"},
      {"demo:D1,D0,rate=1.5M", "demo", "", "D1", "D0", 1'500'000, "sigrok demo D1/D0 at 1.5 MHz"},
      {"ols@/dev/ttyACM0:0,1,rate=100", "ols", "/dev/ttyACM0", "0", "1", 100,
       "sigrok ols@/dev/ttyACM0 0/1 at 100 Hz"},
  };
  for (const auto& c : cases) {
    // This parser is given the text after "sigrok:". The connection runs from @ to the next colon,
    // so "ols@/dev/ttyACM0:0,1" gives "/dev/ttyACM0" and the channels "0" and "1".
    const SigrokSetting setting = parse_sigrok_setting(c.setting);
    EXPECT_EQ(setting.driver, c.driver) << c.setting;
    EXPECT_EQ(setting.conn, c.conn) << c.setting;
    EXPECT_EQ(setting.direction, c.direction) << c.setting;
    EXPECT_EQ(setting.pulse, c.pulse) << c.setting;
    EXPECT_EQ(setting.rate_hz, c.rate_hz) << c.setting;
    EXPECT_EQ(sigrok_description(setting), c.description) << c.setting;
  }

  // A colon belongs to the path unless channels follow it: "/data/a:b/run.vcd:dir,pulse" splits at
  // its last colon, while "/data/a:b/run.vcd" is all path. The extension picks the kind, in
  // capitals too, and both channels stay empty when none are named.
  const struct {
    const char* setting;
    const char* path;
    RecordingKind kind;
    const char* direction;
    const char* pulse;
  } recordings[] = {
      {"run.sr", "run.sr", RecordingKind::Session, "", ""},
      {"/tmp/Run.VCD", "/tmp/Run.VCD", RecordingKind::Vcd, "", ""},
      {"/tmp/run.sr:D3,D2", "/tmp/run.sr", RecordingKind::Session, "D3", "D2"},
      {"/data/a:b/run.vcd:dir,pulse", "/data/a:b/run.vcd", RecordingKind::Vcd, "dir", "pulse"},
      {"/data/a:b/run.vcd", "/data/a:b/run.vcd", RecordingKind::Vcd, "", ""},
  };
  for (const auto& c : recordings) {
    const RecordingSetting setting = parse_recording_setting(c.setting);
    EXPECT_EQ(setting.path, c.path) << c.setting;
    EXPECT_EQ(setting.kind, c.kind) << c.setting;
    EXPECT_EQ(setting.direction, c.direction) << c.setting;
    EXPECT_EQ(setting.pulse, c.pulse) << c.setting;
  }
}

// Items are read by position, so in "D1,rate=2M" the option stands where the pulse channel belongs
// and is refused as a channel name. A rate of 1.5 without k or M is refused because it is no whole
// number of hertz.
TEST(SigrokSetting, ABadSettingIsOneLineNamingTheItemAndWhatItAccepts) {
  const struct {
    const char* setting;
    const char* item;     // as the line names it, before "expected "
    const char* accepts;  // a part of what follows
  } cases[] = {
      {"sigrok", "no channels: ", "DRIVER[@CONN]:DIRECTION,PULSE"},
      {"sigrok:fx2lafw", "no channels: ", "sigrok:fx2lafw:D1,D0"},
      {"sigrok::D1,D0", "no driver: ", "fx2lafw or demo"},
      {"sigrok:@1.7:D1,D0", "no driver: ", "a libsigrok driver"},
      {"sigrok:fx2lafw@:D1,D0", "no device after @: ", "e.g. @1.7"},
      {"sigrok:fx2lafw:D1", "no pulse channel: ", "a channel name such as D1 or D0"},
      {"sigrok:fx2lafw:,D0", "no direction channel: ", "a channel name"},
      {"sigrok:fx2lafw:D1,D1", "pulse channel \"D1\": ", "other than the direction channel"},
      {"sigrok:fx2lafw:D1,rate=2M", "pulse channel \"rate=2M\": ", "a channel name"},
      {"sigrok:fx2lafw:D1,D0,rate=fast", "rate \"fast\": ", "hertz, a whole number with k or M"},
      {"sigrok:fx2lafw:D1,D0,rate=0", "rate \"0\": ", "hertz"},
      {"sigrok:fx2lafw:D1,D0,rate=1.5", "rate \"1.5\": ", "hertz"},
      {"sigrok:fx2lafw:D1,D0,speed=2", "option \"speed=2\": ", "rate=HZ"},
      {"recording", "no file: ", "PATH[:DIRECTION,PULSE], a .sr or .vcd file"},
      {"recording:run.txt", "file \"run.txt\": ",
       "a sigrok session file (.sr, as PulseView saves it) or a value change dump (.vcd)"},
      {"recording:run.csv:D1,D0", "file \"run.csv\": ", "a sigrok session file"},
      {"recording:run.sr:D1", "no pulse channel: ", "a channel name"},
      {"recording:run.sr:D1,D0,rate=1M", "option \"rate=1M\": ", "nothing after the two"},
  };
  for (const auto& c : cases) {
    // The helper's messages show only the error text, so the trace adds the setting.
    SCOPED_TRACE(c.setting);
    // A setting that is accepted by mistake gives "(no error)", which fails the helper's check of
    // the opening words.
    const std::string text = setup_error_text_of([&] { parse_sensor_setting(c.setting); });
    expect_short_setting_error(text, c.setting, c.item, c.accepts);
  }
}

TEST(SigrokSetting, RatesAndTheNearestOffered) {
  // A fraction passes where its suffix makes it whole: 12.5k is 12'500 Hz, but 0.5 is refused. The
  // case of the suffix matters, so 2m is not read as 2M.
  const struct {
    const char* text;
    std::uint64_t hz;  // 0: refused
    const char* shown;
  } rates[] = {
      {"2M", 2'000'000, "2 MHz"},
      {"500k", 500'000, "500 kHz"},
      {"1.5M", 1'500'000, "1.5 MHz"},
      {"24M", 24'000'000, "24 MHz"},
      {"100", 100, "100 Hz"},
      {"12.5k", 12'500, "12.5 kHz"},
      {"1G", 1'000'000'000, "1 GHz"},
      {"0.5", 0, ""},
      {"-1M", 0, ""},
      {"M", 0, ""},
      {"", 0, ""},
      {"2m", 0, ""},
  };
  for (const auto& c : rates) {
    // A refused text holds no value and becomes the 0 that the table uses for a refusal.
    const auto parsed = parse_rate(c.text);
    EXPECT_EQ(parsed.value_or(0), c.hz) << c.text;
    if (c.hz != 0) {
      EXPECT_EQ(rate_text(c.hz), c.shown) << c.text;
    }
  }

  // fx2lafw's list, and the demo driver's steps.
  constexpr std::array<std::uint64_t, 11> FX2LAFW{20'000,    25'000,    50'000,    100'000,
                                                  200'000,   250'000,   500'000,   1'000'000,
                                                  2'000'000, 3'000'000, 24'000'000};
  // The offer is either a list of rates or, with the list left empty, a range given as lowest,
  // highest and step. by_kilohertz runs from 1 kHz to 100 kHz in steps of 1 kHz.
  const OfferedRates listed{FX2LAFW};
  const OfferedRates steps{{}, 1, 1'000'000'000, 1};
  const OfferedRates by_kilohertz{{}, 1'000, 100'000, 1'000};
  const struct {
    const OfferedRates* offered;
    std::uint64_t hz;
    bool offered_as_is;
    // Between two offered rates both neighbours are named, beyond either end just the one: 4 MHz
    // lies between 3 and 24 MHz, while 10 kHz is under the lowest, 20 kHz. The text keeps six
    // significant digits, so the offered 1'234'567 Hz shows as 1.23457 MHz.
    const char* nearest;
  } cases[] = {
      {&listed, 2'000'000, true, "2 MHz"},
      {&listed, 4'000'000, false, "3 MHz or 24 MHz"},
      {&listed, 10'000, false, "20 kHz"},
      {&listed, 48'000'000, false, "24 MHz"},
      {&steps, 2'000'000'000, false, "1 GHz"},
      {&steps, 1'234'567, true, "1.23457 MHz"},
      {&by_kilohertz, 1'500, false, "1 kHz or 2 kHz"},
      {&by_kilohertz, 500, false, "1 kHz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rate_offered(*c.offered, c.hz), c.offered_as_is) << c.hz;
    EXPECT_EQ(nearest_rates(*c.offered, c.hz), c.nearest) << c.hz;
  }
}

// The rate is the number of ticks in a second: 10 ns gives 100 MHz, and 100 ps gives 10 GHz, which
// needs more than 32 bits. Zero means no usable rate: 10 s is below 1 Hz, 2 us is not one of the
// format's steps of 1, 10 or 100, minute is no unit, and the last header has no timescale.
TEST(SigrokSetting, TheRateOfAVcdTimescale) {
  const struct {
    const char* header;
    std::uint64_t hz;
  } cases[] = {
      {"$timescale 1 us $end", 1'000'000},
      {"$date x $end\n$timescale\n  10ns\n$end\n$scope module top $end", 100'000'000},
      {"$timescale 100 ps $end", 10'000'000'000},
      {"$timescale 1 s $end", 1},
      {"$timescale 1 ms $end", 1'000},
      {"$timescale 10 s $end", 0},
      {"$timescale 2 us $end", 0},
      {"$timescale 1 minute $end", 0},
      {"$var wire 1 ! D0 $end", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(vcd_timescale_rate(c.header), c.hz) << c.header;
}

}  // namespace
}  // namespace kestuvan
