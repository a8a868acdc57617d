#pragma once
// A recorded waveform as the sensor: a sigrok session file (.sr, as PulseView saves it, read
// with sr_session_load) or a value change dump (.vcd, through libsigrok's input module), two of
// its channels as the direction line and the pulse line. A thread of its own reads the file
// through the library into a lock-free ring of samples, each timed by its index over the
// recording's rate, waiting while the ring is full, so that nothing is lost.
//
// The recording is the program's clock (Playback): its ticks fall on the recording's time, the
// refresh's seconds are the recording's, and unattended it runs as fast as the machine can.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "console/devices.h"
#include "console/periodic_event.h"
#include "platform/sensors/recording_playback.h"
#include "platform/sensors/sensor_details.h"
#include "platform/sensors/sigrok_feed.h"
#include "platform/sensors/sigrok_library.h"
#include "platform/sensors/sigrok_samples.h"
#include "platform/sensors/sigrok_setting.h"

struct sr_input;
struct sr_datafeed_packet;

namespace kestuvan {

// The highest rate a VCD is expanded to: its timescale's rate is divided down to it. Every
// sample of a recording is taken, and a rotor's edges need microseconds, not nanoseconds.
inline constexpr std::uint64_t RECORDING_RATE_LIMIT_HZ = 10'000'000;

// The rate a VCD header's $timescale gives (1 us: 1 MHz); 0 when it has none or it is not one.
std::uint64_t vcd_timescale_rate(std::string_view header);

class RecordingSensor final : public SensorPort, public SensorDetails, public Playback {
 public:
  // Opens the file and reads its channels and rate; SetupError, naming the file and what was
  // expected, when it is not a recording this program can read. `clock` gives the time of day
  // the recording starts at.
  RecordingSensor(const RecordingSetting& setting, Clock& clock);
  ~RecordingSensor() override;
  RecordingSensor(const RecordingSensor&) = delete;
  RecordingSensor& operator=(const RecordingSensor&) = delete;

  // The levels just after the next sample, or after a tick of the recording's time that falls
  // before it, the levels of the last one.
  std::uint8_t read_status_port() override;
  SampleKind sample_kind() const override { return SampleKind::Clocked; }
  std::int64_t delivered_edge_time_ns() override { return reader_.edge_time_ns(); }
  SourceTimeline source_timeline() override;

  std::string details() const override { return {}; }
  std::string opened_description() const override { return description_; }
  Playback* playback() override { return this; }

  Clock& clock() override { return clock_; }
  TickSource& ticks() override { return ticks_; }
  void play_at_own_pace() override { paced_ = true; }
  bool ended() const override { return reader_.ended(); }

  // The recording's rate, as the file gives it.
  std::uint64_t rate_hz() const { return rate_hz_; }

 private:
  class RecordedClock final : public Clock {
   public:
    RecordedClock(RecordingSensor& sensor, TimeOfDay start) : sensor_(sensor), start_(start) {}
    TimeOfDay time_of_day() override;
    double monotonic_seconds() override;

   private:
    RecordingSensor& sensor_;
    TimeOfDay start_;
  };
  class RecordedTicks final : public TickSource {
   public:
    explicit RecordedTicks(RecordingSensor& sensor) : sensor_(sensor) {}
    void install(PeriodicEvent& event) override;
    void remove() override;

   private:
    RecordingSensor& sensor_;
  };

  static void on_packet(const struct sr_dev_inst* device, const sr_datafeed_packet* packet,
                        void* sensor);
  void take_packet(const sr_datafeed_packet& packet);
  void open_session_file();
  void open_vcd();
  void choose_channels(const struct sr_dev_inst* device);
  void serve();
  void serve_vcd();
  bool push(const LogicSample& sample);
  std::int64_t now_ns() const;
  void pace(std::int64_t time_ns);

  RecordingSetting setting_;
  SigrokContext context_;
  std::string file_;  // quoted, for the messages
  SigrokSession session_;
  const sr_input* input_ = nullptr;
  std::FILE* vcd_ = nullptr;
  std::uint64_t rate_hz_ = 0;
  unsigned direction_bit_ = 1;
  unsigned pulse_bit_ = 0;
  std::string description_;
  SampleFeed feed_;
  SessionControl control_;
  std::atomic<bool> stop_{false};

  // The reading thread's.
  LogicStream stream_;
  bool streaming_ = false;

  // The pass's.
  RecordedClock clock_;
  RecordedTicks ticks_{*this};
  PeriodicEvent* event_ = nullptr;
  std::int64_t tick_start_ = 0;
  std::uint64_t ticks_done_ = 0;
  std::int64_t latest_tick_ = 0;
  FeedReader reader_;
  bool paced_ = false;
  bool pace_set_ = false;
  std::int64_t pace_real_ns_ = 0;
  std::int64_t pace_recorded_ns_ = 0;

  StartedThread thread_;
};

}  // namespace kestuvan
