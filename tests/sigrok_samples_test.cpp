// From logic packets to the samples the pass reads, without the library: which samples are
// handed out, their time on the device's clock, and a device that delivers too few of them.
#include "platform/sensors/sigrok_samples.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kestuvan {
namespace {

// The low three bits are set in all four; counterclockwise adds 8 and a high pulse line adds 16,
// so 31 is 7 + 8 + 16.
constexpr std::uint8_t CW_LOW = 7, CW_HIGH = 23, CCW_LOW = 15, CCW_HIGH = 31;

struct Handed {
  std::int64_t time_ns;
  std::uint8_t status;
  friend bool operator==(const Handed&, const Handed&) = default;
};

std::ostream& operator<<(std::ostream& out, const Handed& handed) {
  // The status is widened to int because a std::uint8_t streams as a character, not as a number.
  return out << "{" << handed.time_ns << " ns, " << int{handed.status} << "}";
}

TEST(SigrokSamples, PacketsToTheSamplesThePassReads) {
  const struct {
    const char* what;
    // Bit numbers count through the whole sample, lowest byte first: with unitsize 2 the bytes
    // 0x01, 0x02 make 0x0201, where bits 0 and 9 are both set.
    unsigned direction_bit;
    unsigned pulse_bit;
    unsigned unitsize;
    std::vector<std::vector<std::uint8_t>> packets;
    // A sample that changes both lines is handed out as two entries: 3 after 0 gives 15 and then
    // 31, both at 1000 ns, so each of the two changes just one line.
    std::vector<Handed> handed;  // at 1 MHz from 0: sample k at k µs
  } cases[] = {
      {"the first sample twice, then the changes only",
       1,
       0,
       1,
       {{0, 0, 1, 1, 0}},
       {{0, CW_LOW}, {0, CW_LOW}, {2000, CW_HIGH}, {4000, CW_LOW}}},
      {"a change at a packet's first sample",
       1,
       0,
       1,
       {{0, 0}, {1, 1}, {1, 0}},
       {{0, CW_LOW}, {0, CW_LOW}, {2000, CW_HIGH}, {5000, CW_LOW}}},
      {"both lines at once: the direction first, at the same time",
       1,
       0,
       1,
       {{0, 3, 0}},
       {{0, CW_LOW},
        {0, CW_LOW},
        {1000, CCW_LOW},
        {1000, CCW_HIGH},
        {2000, CW_HIGH},
        {2000, CW_LOW}}},
      {"other channels change nothing",
       1,
       0,
       1,
       {{0, 0xFC, 0x04, 0x01}},
       {{0, CW_LOW}, {0, CW_LOW}, {3000, CW_HIGH}}},
      {"channels by their index: D6 the direction, D3 the pulse",
       6,
       3,
       1,
       {{0x00, 0x08, 0x48, 0x40}},
       {{0, CW_LOW}, {0, CW_LOW}, {1000, CW_HIGH}, {2000, CCW_HIGH}, {3000, CCW_LOW}}},
      {"unitsize 2: D9 the direction in the second byte, little-endian",
       9,
       0,
       2,
       {{0x00, 0x00, 0x01, 0x00, 0x01, 0x02, 0x00, 0x02}},
       {{0, CW_LOW}, {0, CW_LOW}, {1000, CW_HIGH}, {2000, CCW_HIGH}, {3000, CCW_LOW}}},
      {"unitsize 2 split across packets, a trailing part ignored",
       9,
       0,
       2,
       {{0x00, 0x00, 0x01}, {0x00, 0x02}},
       {{0, CW_LOW}, {0, CW_LOW}, {1000, CCW_LOW}}},
      {"a channel beyond the unitsize reads low",
       12,
       0,
       1,
       {{0xFF, 0xFE}},
       {{0, CW_HIGH}, {0, CW_HIGH}, {1000, CW_LOW}}},
  };
  for (const auto& c : cases) {
    // One stream lives through all packets of a case, so the sample index runs on across them: in
    // {0, 0}, {1, 1}, {1, 0} the changes are samples 2 and 5. An incomplete sample at a packet's
    // end is neither counted nor joined to the next packet, so {0x00, 0x02} after a stray 0x01 is
    // sample 1.
    LogicStream stream = start_logic_stream(c.direction_bit, c.pulse_bit, 1'000'000, 0);
    std::vector<Handed> handed;
    for (const auto& packet : c.packets) {
      take_logic_packet(stream, packet, c.unitsize, [&](const LogicSample& sample) {
        handed.push_back({sample.time_ns, sample.status});
      });
    }
    EXPECT_EQ(handed, c.handed) << c.what;
  }
}

// The large cases guard against overflow: a year at 24 MHz is about 7.6e14 samples, and that times
// 1e9 no longer fits 64 bits. The extra 7 samples are 291.67 ns, rounded down to 291.
TEST(SigrokSamples, TheTimeIsTheSampleIndexOverTheRateEvenPastTwoToThe32Samples) {
  const struct {
    std::uint64_t rate_hz;
    std::uint64_t index;
    std::int64_t time_ns;
  } cases[] = {
      {1'000'000, 1, 1'000},
      {24'000'000, 3, 125},                             // 125 ns exactly
      {24'000'000, 1, 41},                              // rounded down
      {3, 2, 666'666'666},                              // a third of a second, twice
      {24'000'000, 4'294'967'296ULL, 178'956'970'666},  // 2^32 samples: about 179 s
      {24'000'000, 24'000'000ULL * 86'400 * 365 + 7, 31'536'000'000'000'291},  // a year on
      {1'000'000'000, 9'000'000'000'000'000'001ULL, 9'000'000'000'000'000'001},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sample_time_ns(5, c.rate_hz, c.index), 5 + c.time_ns)
        << c.rate_hz << " Hz, sample " << c.index;
  }
  // A stream that has run past 2^32 samples times its next change from where it is.
  LogicStream stream = start_logic_stream(1, 0, 24'000'000, 1'000);
  // The count is set by hand to spare feeding four billion samples. The stream is then past its
  // start, so the packet's first sample is not handed out twice.
  stream.samples = 4'294'967'296ULL;
  std::vector<Handed> handed;
  const std::vector<std::uint8_t> packet{0, 0, 1};
  take_logic_packet(stream, packet, 1, [&](const LogicSample& sample) {
    handed.push_back({sample.time_ns, sample.status});
  });
  ASSERT_EQ(handed.size(), 1U);
  // The packet holds samples 2^32 to 2^32 + 2. The change is the last of them, while the covered
  // time runs to that sample's end, one index further.
  EXPECT_EQ(handed[0].time_ns, 1'000 + sample_time_ns(0, 24'000'000, 4'294'967'298ULL));
  EXPECT_EQ(covered_until_ns(stream), 1'000 + sample_time_ns(0, 24'000'000, 4'294'967'299ULL));
}

// Packets of 10 ms at 1 MHz, arriving on the machine's clock with a lag each.
struct Arrival {
  std::int64_t lag_ms = 0;      // after the samples' own end
  std::int64_t dropped_ms = 0;  // samples that never came before this packet
};

TEST(SigrokSamples, AShortfallOfSamplesIsALossOfItsLength) {
  const struct {
    const char* what;
    std::vector<Arrival> arrivals;
    std::int64_t lost_ms;  // the sum of the shortfalls found
  } cases[] = {
      {"steady, a few ms late", std::vector<Arrival>(300, Arrival{3}), 0},
      {"bursts every 100 ms, as the demo driver sends",
       [] {
         std::vector<Arrival> bursts(300);
         for (std::size_t i = 0; i < bursts.size(); ++i) {
           // Ten packets share one arrival: the first of a burst ends 90 ms before it and the last
           // right at it, so the lag falls from 90 to 0.
           bursts[i].lag_ms = 90 - static_cast<std::int64_t>(i % 10) * 10;
         }
         return bursts;
       }(),
       0},
      {"a busy machine delays half a second of packets, then they all come",
       [] {
         std::vector<Arrival> late(300, Arrival{2});
         // Packets 120 to 169 all arrive at 1710 ms: packet 120 ends at 1210 ms and waits 500,
         // packet 169 ends at 1700 ms and waits 10. The lag goes away again, so nothing was lost.
         for (int i = 120; i < 170; ++i)
           late[static_cast<std::size_t>(i)].lag_ms = 500 - (i - 120) * 10;
         return late;
       }(),
       0},
      {"200 ms of samples never came",
       [] {
         std::vector<Arrival> dropped(300, Arrival{2});
         dropped[150].dropped_ms = 200;
         return dropped;
       }(),
       200},
      {"two losses, a window apart",
       [] {
         std::vector<Arrival> dropped(500, Arrival{2});
         dropped[100].dropped_ms = 120;
         dropped[250].dropped_ms = 80;
         return dropped;
       }(),
       200},
      {"a crystal 100 ppm slow drifts, and is no loss",
       [] {
         std::vector<Arrival> slow(6000);
         for (std::size_t i = 0; i < slow.size(); ++i) {
           slow[i].lag_ms = 2 + static_cast<std::int64_t>(i / 1000);  // 1 ms a 10 s
         }
         return slow;
       }(),
       0},
      {"40 ms missing stays within the limit",
       [] {
         std::vector<Arrival> dropped(300, Arrival{2});
         dropped[150].dropped_ms = 40;
         return dropped;
       }(),
       0},
  };
  constexpr std::int64_t MS = 1'000'000;
  for (const auto& c : cases) {
    DeliveryWatch watch;
    std::int64_t origin = 0;
    std::int64_t true_time = 0;  // the machine's clock at each packet's samples' end
    std::int64_t lost = 0;
    std::int64_t samples_ms = 0;
    for (const Arrival& arrival : c.arrivals) {
      // A gap moves the machine's clock on but adds no samples, so from then on the two stay apart
      // by the dropped time, unlike after a late packet.
      true_time += 10 * MS + arrival.dropped_ms * MS;
      samples_ms += 10;
      const std::int64_t missing =
          watch_delivery(watch, true_time + arrival.lag_ms * MS, origin + samples_ms * MS);
      // A shortfall found moves the origin, so that the same gap does not show again at the next
      // packet. Once 200 ms are found, the samples' end agrees with the clock again.
      origin += missing;
      lost += missing;
    }
    EXPECT_NEAR(static_cast<double>(lost) / MS, static_cast<double>(c.lost_ms), 5.0) << c.what;
  }
}

TEST(SigrokSamples, ASecondFailureWithinOneIntervalIsTheSensorsFailure) {
  FailureWatch watch;
  EXPECT_FALSE(second_failure(watch, 1'000'000'000));
  EXPECT_FALSE(second_failure(watch, 3'000'000'000));
  EXPECT_TRUE(second_failure(watch, 3'500'000'000));
  FailureWatch apart;
  EXPECT_FALSE(second_failure(apart, 0));
  // A gap of exactly one interval no longer counts as within it.
  EXPECT_FALSE(second_failure(apart, FAILURE_INTERVAL_NS));
}

}  // namespace
}  // namespace kestuvan
