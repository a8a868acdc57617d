#pragma once
// A logic analyzer read live through libsigrok: two of its channels as the direction line and
// the pulse line, sampled on the analyzer's own crystal. The library's session runs on a
// thread of its own; each logic packet becomes samples (those where a channel changed), each
// timed by its index over the analyzer's rate, set on the machine's monotonic clock at the
// stream's start, and they reach the pass through a lock-free ring. With none waiting the pass
// waits for them or for the tick gate's wake-up, at most one tick, and lets a tick through
// once no sample before its deadline is still to come.
//
// A stream that ends by itself (an fx2lafw that overran ends its stream, and the library its
// session) or that delivers fewer samples than the time that passed is a loss of that time;
// the first is reopened, and a second failure within one refresh interval, or a device that
// cannot be opened again (unplugged), is the sensor's failure.

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "console/devices.h"
#include "platform/sensors/read_faults.h"
#include "platform/sensors/sensor_details.h"
#include "platform/sensors/sigrok_feed.h"
#include "platform/sensors/sigrok_library.h"
#include "platform/sensors/sigrok_samples.h"
#include "platform/sensors/sigrok_setting.h"
#include "platform/timing/tick_gate.h"

struct sr_dev_driver;
struct sr_datafeed_packet;

namespace kestuvan {

class SigrokSensor final : public SensorPort, public SensorDetails {
 public:
  // Finds the driver and the device, checks the channels and the rate and starts the
  // acquisition; SetupError, naming what is wrong and what to do, when any of it fails.
  explicit SigrokSensor(const SigrokSetting& setting);
  ~SigrokSensor() override;
  SigrokSensor(const SigrokSensor&) = delete;
  SigrokSensor& operator=(const SigrokSensor&) = delete;

  // The levels just after the next sample, or after a wait that met none (or a tick the gate
  // let through), the levels of the last one.
  std::uint8_t read_status_port() override;
  std::uint64_t known_losses() override { return feed_.lost_changes(); }
  SensorFault fault() override { return faults_.read(); }
  SampleKind sample_kind() const override { return SampleKind::Clocked; }
  std::int64_t delivered_edge_time_ns() override { return reader_.edge_time_ns(); }
  SourceTimeline source_timeline() override;

  std::string details() const override { return {}; }
  std::string opened_description() const override { return description_; }
  TickGate* tick_gate() override { return &gate_; }

 private:
  static void on_packet(const struct sr_dev_inst* device, const sr_datafeed_packet* packet,
                        void* sensor);
  void take_packet(const sr_datafeed_packet& packet);
  void serve();
  void acquire();
  void configure();
  void fail(int error);

  SigrokSetting setting_;
  SigrokContext context_;
  sr_dev_driver* driver_ = nullptr;
  struct sr_dev_inst* device_ = nullptr;
  bool opened_ = false;
  unsigned direction_bit_ = 1;
  unsigned pulse_bit_ = 0;
  std::string description_;
  TickGate gate_;
  SampleFeed feed_;
  ReadFaults faults_;
  SessionControl control_;
  std::promise<std::string> first_start_;

  // The session thread's.
  LogicStream stream_;
  bool streaming_ = false;      // stream_ has its origin
  std::int64_t lost_from_ = 0;  // where the time not covered began, or is counted to
  bool losing_ = false;         // a stream ended and the next has not begun
  std::uint64_t delivered_before_ = 0;
  DeliveryWatch delivery_;
  FailureWatch failures_;
  bool resync_ = false;  // samples were dropped: the next to fit gives the levels again

  // The pass's.
  bool began_ = false;
  FeedReader reader_;

  std::atomic<bool> wanted_{false};  // the pass has begun: packets before it are not kept
  StartedThread thread_;
};

}  // namespace kestuvan
