// A recorded waveform through the real library, in the process: its ticks on the recording's
// time, its end, and the files it refuses.
#include "platform/sensors/recording_sensor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sensors/sensor_setup.h"
#include "platform/timing/real_tick_source.h"
#include "recorded_rotor.h"
#include "setup_error_text.h"
#include "tests/ticked_event.h"

namespace kestuvan {
namespace {

// Never moves: the day stays at 12:00:00 and the monotonic time at 0, so seconds that show up on
// the playback's clock must come from the recording.
class NoonClock final : public Clock {
 public:
  TimeOfDay time_of_day() override { return {12, 0, 0, 0}; }
  double monotonic_seconds() override { return 0.0; }
};

// The process id in the name keeps two test processes running at once from writing over each
// other's files. The caller removes the file.
std::string temporary(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          ("kestuvan-" + std::to_string(::getpid()) + "-" + name))
      .string();
}

using testing::TickedEvent;

// Both writers put down the same waveform, so one set of expectations serves both formats. At 1
// MHz the pulse line changes every 8333.33 samples, 359 times in 3 s, the last at sample 2991667;
// change 360 would fall on sample 3000000, just past the end. The reversal at 15.002 s lies beyond
// the recording, so the direction line stays low.
TEST(Recording, ItsTicksFallOnItsOwnTimeAndItsEndClosesAnUnattendedRun) {
  RecordedRotor rotor;
  rotor.seconds = 3.0;
  for (const char* name : {"rotor.vcd", "rotor.sr"}) {
    const std::string path = temporary(name);
    if (std::string(name).ends_with(".vcd")) {
      rotor.write_vcd(path);
    } else {
      rotor.write_session_file(path);
    }
    NoonClock machine;
    const auto opened = open_sensor("recording:" + path, machine);
    auto& sensor = dynamic_cast<RecordingSensor&>(*opened);
    EXPECT_EQ(sensor.sample_kind(), SampleKind::Clocked) << name;
    EXPECT_EQ(opened_sensor_description("recording:" + path, sensor),
              "recording " + path + " D1/D0 at 1 MHz");
    Playback* const playback = sensor_playback(sensor);
    ASSERT_EQ(playback, &sensor) << name;
    TickedEvent ticks;
    playback->ticks().install(ticks.event);

    std::vector<std::int64_t> pulse_times;
    std::uint64_t ticks_seen = 0;
    std::int64_t latest = 0;
    bool in_order = true;
    std::uint8_t previous = 0;
    constexpr std::int64_t LENGTH_NS = 3'000'000'000;
    for (;;) {
      // The read comes first: the time asked for next belongs to the status byte just delivered.
      const std::uint8_t status = sensor.read_status_port();
      const std::int64_t time = sensor.delivered_edge_time_ns();
      if (ticks.ticked()) {
        ++ticks_seen;
        const std::int64_t deadline = tick_deadline(0, ticks_seen);
        // The tick comes once every sample before its deadline is handed out, and the clock
        // reads its deadline; past the recording's end, the ticks go on at once.
        in_order = in_order && latest < deadline;
        EXPECT_EQ(playback->clock().monotonic_seconds(), static_cast<double>(deadline) * 1e-9);
        latest = deadline;
        // Ends on the first tick past 3 s, the 55th, so one tick is taken off the count below.
        if (deadline > LENGTH_NS) break;
        continue;
      }
      if (time == NO_EDGE_TIME) continue;
      // An edge may share its time with the tick before it, but a tick must be later than the
      // edges handed out so far: a sample exactly at a deadline comes after that tick.
      in_order = in_order && time >= latest;
      latest = time;
      // Bit 16 is the pulse line. The first edge is kept whatever its level, which is why the list
      // is one longer than the rotor's changes: 360 entries for 359 changes.
      const bool pulse_changed = ((status ^ previous) & 16) != 0;
      if (pulse_times.empty() || pulse_changed) pulse_times.push_back(time);
      previous = status;
    }
    EXPECT_TRUE(playback->ended()) << name;
    EXPECT_TRUE(in_order) << name;
    // 3 s of the recording hold 54 ticks; every pulse change comes on its own microsecond.
    EXPECT_EQ(ticks_seen - 1, ticks_due(0, LENGTH_NS)) << name;
    const std::vector<std::uint64_t> changes = rotor.pulse_changes();
    ASSERT_EQ(pulse_times.size(), changes.size() + 1) << name;
    EXPECT_EQ(pulse_times.back(), rotor.sample_ns(changes.back())) << name;
    EXPECT_EQ(sensor.source_timeline().samples_per_second, 1e6) << name;

    // "f" is the key an unattended run gets once the recording has ended.
    struct NoKeys final : Keyboard {
      // No key ever comes from here, so the f below must come from the wrapper itself.
      bool poll(PcKey&) override { return false; }
      PcKey wait() override { return {}; }
      std::size_t waiting() override { return 0; }
      void flush() override {}
    } none;
    EndOfRecordingKeyboard keys(none, *playback);
    PcKey key;
    ASSERT_TRUE(keys.poll(key)) << name;
    EXPECT_EQ(key.character, 'f') << name;
    // The tick that ended the loop stands just past 3 s into the recording, and noon plus that
    // reads 12:00:03.
    EXPECT_EQ(playback->clock().time_of_day().seconds, 3) << name;
    EXPECT_EQ(playback->clock().time_of_day().hours, 12) << name;
    std::filesystem::remove(path);
  }
}

TEST(Recording, FilesItCannotReadAreRefusedWithWhatWasExpected) {
  const std::string garbage_sr = temporary("garbage.sr");
  const std::string garbage_vcd = temporary("garbage.vcd");
  const std::string no_timescale = temporary("no-timescale.vcd");
  const std::string one_channel = temporary("one-channel.vcd");
  const std::string named = temporary("named.vcd");
  // Each stream is a temporary, closed at the end of its statement, so the file is written out
  // before a sensor opens it.
  std::ofstream(garbage_sr) << "not a zip archive\n";
  std::ofstream(garbage_vcd) << "time,level\n0,1\n";
  std::ofstream(no_timescale) << "$var wire 1 ! D0 $end\n$var wire 1 \" D1 $end\n"
                                 "$enddefinitions $end\n#0\n0!\n";
  std::ofstream(one_channel) << "$timescale 1 us $end\n$var wire 1 ! D0 $end\n"
                                "$enddefinitions $end\n#0\n0!\n#10\n";
  RecordedRotor rotor;
  rotor.seconds = 0.1;
  // Neither name is D0 or D1, so asking for D1,D0 must fail and asking for nothing must fall back
  // on the order in the file.
  rotor.direction_name = "dir";
  rotor.pulse_name = "pulse";
  rotor.write_vcd(named);
  const struct {
    std::string setting;
    std::vector<std::string> says;
  } cases[] = {
      {"recording:" + garbage_sr,
       {"recording \"" + garbage_sr + "\": not a sigrok session file",
        "expected a .sr file as PulseView or sigrok-cli saves it"}},
      {"recording:" + garbage_vcd,
       {"recording \"" + garbage_vcd + "\": not a value change dump: no $enddefinitions",
        "expected a value change dump"}},
      {"recording:" + no_timescale, {"no $timescale"}},
      {"recording:" + one_channel,
       {"it has 1 logic channels (D0); expected two, the direction and the pulse"}},
      {"recording:" + named + ":D1,D0",
       {"no channel \"D1\"; its channels: pulse, dir (recording:PATH:DIRECTION,PULSE names"}},
      {"recording:" + temporary("missing.sr"),
       {"No such file or directory", "name a sigrok session file (.sr) or a value change dump"}},
  };
  NoonClock clock;
  for (const auto& c : cases) {
    const std::string text = setup_error_text_of([&] { open_sensor(c.setting, clock); });
    for (const std::string& part : c.says) {
      EXPECT_NE(text.find(part), std::string::npos) << c.setting << ": " << text;
    }
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  }
  // Without D1 and D0, the file's first two channels: the first the direction.
  const auto sensor = open_sensor("recording:" + named, clock);
  // The writer declares the pulse line first, so the channel called pulse is taken as the
  // direction here, and the description puts the direction's name first.
  EXPECT_EQ(opened_sensor_description("recording:" + named, *sensor),
            "recording " + named + " pulse/dir at 1 MHz");
  for (const std::string& path : {garbage_sr, garbage_vcd, no_timescale, one_channel, named}) {
    std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace kestuvan
