// A logic analyzer through the real library: its demo driver, whose patterns toggle the
// channels a known number of times, and the ways its set-up and its stream fail.
#include "platform/sensors/sigrok_sensor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sensors/sensor_setup.h"
#include "setup_error_text.h"

namespace kestuvan {
namespace {

constexpr std::uint8_t DIRECTION_BIT = 8, PULSE_BIT = 16;

// The toggles of D1 and D0 over `samples` samples of the demo driver's pattern.
struct Toggles {
  std::uint64_t direction = 0;
  std::uint64_t pulse = 0;
  std::uint64_t last = 0;  // the latest sample that changed a line
};

Toggles pattern_toggles(std::uint64_t (*value)(std::uint64_t), std::uint64_t samples) {
  Toggles toggles;
  for (std::uint64_t k = 1; k < samples; ++k) {
    const std::uint64_t change = value(k) ^ value(k - 1);
    toggles.direction += (change >> 1) & 1;
    toggles.pulse += change & 1;
    if ((change & 3) != 0) toggles.last = k;
  }
  return toggles;
}

// What the reads of one stream of the sensor gave.
struct Stream {
  std::vector<std::int64_t> times;  // of every sample handed out
  Toggles toggles;
};

// Reads until the sensor fails for good and nothing is left; the samples of the first stream
// (those before its end, `samples` after its first) and the second stream's first time.
Stream read_first_stream(SigrokSensor& sensor, std::uint64_t samples, std::uint64_t rate_hz,
                         std::int64_t& second_start) {
  Stream stream;
  std::uint8_t previous = 0;
  second_start = NO_EDGE_TIME;
  for (;;) {
    const bool gone = sensor.fault().device_gone;
    const std::uint8_t status = sensor.read_status_port();
    const std::int64_t time = sensor.delivered_edge_time_ns();
    if (time == NO_EDGE_TIME) {
      if (gone) return stream;
      continue;
    }
    const bool first_stream =
        stream.times.empty() || time < stream.times.front() + sample_time_ns(0, rate_hz, samples);
    if (!first_stream) {
      if (second_start == NO_EDGE_TIME) second_start = time;
      continue;
    }
    if (!stream.times.empty()) {
      stream.toggles.direction += ((status ^ previous) & DIRECTION_BIT) != 0 ? 1 : 0;
      stream.toggles.pulse += ((status ^ previous) & PULSE_BIT) != 0 ? 1 : 0;
    }
    previous = status;
    stream.times.push_back(time);
  }
}

TEST(SigrokDemo, APatternsTogglesAreCountedExactlyOnTheDevicesTimeBase) {
  // A quarter of a second: the demo driver sends a tenth of a second at once, and the pass of
  // this test must keep up with its every change.
  constexpr std::uint64_t SAMPLES = 50'000;
  constexpr std::uint64_t RATE = 200'000;
  const struct {
    const char* pattern;
    std::uint64_t (*value)(std::uint64_t);  // the sample k as the library makes it
  } cases[] = {
      // The sample counter, one byte: D0 toggles at every sample, D1 at every second.
      {"incremental", [](std::uint64_t k) { return k & 0xFF; }},
      // The Gray code of the counter from 1: D0 toggles at every second sample, D1 at every
      // fourth (0.5 and 0.25 a sample).
      {"graycode", [](std::uint64_t k) { return (k + 1) ^ ((k + 1) >> 1); }},
  };
  for (const auto& c : cases) {
    SigrokSetting setting = parse_sigrok_setting("demo:D1,D0,rate=200k");
    setting.limit_samples = SAMPLES;
    setting.pattern = c.pattern;
    SigrokSensor sensor(setting);
    EXPECT_EQ(sensor.sample_kind(), SampleKind::Clocked);
    EXPECT_EQ(opened_sensor_description("sigrok:demo:D1,D0", sensor),
              "sigrok demo \"Demo device\" D1/D0 at 200 kHz");
    std::int64_t second_start = NO_EDGE_TIME;
    const Stream stream = read_first_stream(sensor, SAMPLES, RATE, second_start);
    const Toggles expected = pattern_toggles(c.value, SAMPLES);
    EXPECT_EQ(stream.toggles.direction, expected.direction) << c.pattern;
    EXPECT_EQ(stream.toggles.pulse, expected.pulse) << c.pattern;
    ASSERT_FALSE(stream.times.empty()) << c.pattern;
    // Every time is a whole number of sample periods from the first, never the machine's.
    bool on_the_grid = true;
    for (const std::int64_t time : stream.times) {
      on_the_grid = on_the_grid && (time - stream.times.front()) % 5'000 == 0;
    }
    EXPECT_TRUE(on_the_grid) << c.pattern;
    EXPECT_EQ(stream.times.back() - stream.times.front(),
              static_cast<std::int64_t>(expected.last) * 5'000)
        << c.pattern;

    // The stream ended by itself after its samples: a loss of the time until the device,
    // opened again, delivered again; the second end within the interval is the sensor's end.
    const SourceTimeline timeline = sensor.source_timeline();
    EXPECT_GT(timeline.lost_ns, 0) << c.pattern;
    // Those the pass has reached, of a burst that came ahead of the machine's clock.
    EXPECT_LE(timeline.samples, 2 * SAMPLES) << c.pattern;
    EXPECT_GE(timeline.samples, 2 * SAMPLES - RATE / 10) << c.pattern;
    EXPECT_EQ(timeline.samples_per_second, 2e5);
    ASSERT_NE(second_start, NO_EDGE_TIME) << c.pattern;
    EXPECT_GE(second_start, stream.times.front() + 250'000'000) << c.pattern;
    const SensorFault fault = sensor.fault();
    EXPECT_TRUE(fault.device_gone) << c.pattern;
    EXPECT_EQ(fault.error_number, EIO) << c.pattern;
    EXPECT_GT(fault.failed_reads, 0U) << c.pattern;
  }
}

TEST(SigrokDemo, SetUpFailuresSayWhatIsWrongAndWhatToDo) {
  const struct {
    const char* setting;
    std::vector<const char*> says;
  } cases[] = {
      {"sigrok:nosuch:D1,D0",
       {"sigrok driver \"nosuch\": libsigrok has no such driver; its logic analyzer drivers: ",
        "demo, ", "fx2lafw, "}},
      {"sigrok:fx2lafw:D1,D0",
       {"sigrok fx2lafw: no device found; check the analyzer's cable", "plugdev",
        "sigrok-firmware-fx2lafw", "KESTUVAN_SENSOR=sigrok:demo:D1,D0"}},
      {"sigrok:fx2lafw@3.99:D1,D0", {"no device found at \"3.99\""}},
      {"sigrok:demo:D9,D0",
       {"sigrok demo \"Demo device\": no channel \"D9\"; its channels: D0, D1, D2, D3, D4, D5, "
        "D6, D7"}},
      {"sigrok:demo:D1,A0", {"no channel \"A0\""}},
      {"sigrok:demo:D1,D0,rate=2G",
       {"sigrok demo \"Demo device\": 2 GHz is not a rate it offers; the nearest: 1 GHz"}},
  };
  for (const auto& c : cases) {
    const std::string text = setup_error_text_of([&] {
      class NoClock final : public Clock {
        TimeOfDay time_of_day() override { return {}; }
        double monotonic_seconds() override { return 0.0; }
      } clock;
      open_sensor(c.setting, clock);
    });
    for (const char* part : c.says) {
      EXPECT_NE(text.find(part), std::string::npos) << c.setting << ": " << text;
    }
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace kestuvan
