/*
 * Reads two channels of a libsigrok logic analyzer as the direction and pulse lines. The
 * constructor finds and configures the device, starts the session thread and blocks until the
 * first session has started or failed. On that thread acquire() runs one session after another,
 * and the library's packets reach take_packet, which pushes changes, coverage and losses into
 * feed_. The pass takes them out in read_status_port, whose first call also lets packets in. Once
 * the thread runs, the stream and gap state belongs to it alone; the pass sees only the feed and
 * other shared flags.
 */
#include "platform/sensors/sigrok_sensor.h"

#include <libsigrok/libsigrok.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <span>

#include "platform/io/setting_text.h"
#include "platform/io/setup_error.h"
#include "platform/sensors/gpio_sensor.h"

namespace kestuvan {
namespace {

constexpr const char* WITHOUT_ANALYZER = "or run without it (KESTUVAN_SENSOR=sigrok:demo:D1,D0)";

// The monotonic clock does not jump when the wall clock is set, so arrival times and gaps can be
// taken as plain differences.
std::int64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::string driver_text(const SigrokSetting& setting) {
  return "sigrok driver " + quoted_setting(setting.driver);
}

bool has_option(GArray* options, std::uint32_t key) {
  if (options == nullptr) return false;
  for (guint i = 0; i < options->len; ++i) {
    if (g_array_index(options, std::uint32_t, i) == key) return true;
  }
  return false;
}

// The drivers whose devices are logic analyzers, e.g. "demo, fx2lafw, saleae-logic16".
std::string logic_drivers(sr_dev_driver** drivers) {
  std::string names;
  for (sr_dev_driver** driver = drivers; driver != nullptr && *driver != nullptr; ++driver) {
    // Asked without a device, the library gives the options of the driver itself, which say what
    // class of device it handles. The array is the caller's to free.
    GArray* const options = sr_dev_options(*driver, nullptr, nullptr);
    if (has_option(options, SR_CONF_LOGIC_ANALYZER)) {
      names += (names.empty() ? "" : ", ") + std::string((*driver)->name);
    }
    if (options != nullptr) g_array_free(options, TRUE);
  }
  return names;
}

sr_dev_driver* find_driver(sr_context* context, const SigrokSetting& setting) {
  sr_dev_driver** const drivers = sr_driver_list(context);
  for (sr_dev_driver** driver = drivers; driver != nullptr && *driver != nullptr; ++driver) {
    if (setting.driver == (*driver)->name) return *driver;
  }
  throw SetupError(driver_text(setting) + ": libsigrok has no such driver; its logic analyzer " +
                   "drivers: " + logic_drivers(drivers));
}

sr_dev_inst* find_device(sr_dev_driver* driver, const SigrokSetting& setting) {
  GSList* options = nullptr;
  sr_config conn{SR_CONF_CONN, nullptr};
  if (!setting.conn.empty()) {
    // The list holds only the address of `conn`, and `conn` only a pointer to the variant. The
    // reference taken here keeps the variant alive through the scan and is dropped after it.
    conn.data = g_variant_ref_sink(g_variant_new_string(setting.conn.c_str()));
    options = g_slist_append(options, &conn);
  }
  GSList* const devices = sr_driver_scan(driver, options);
  g_slist_free(options);
  if (conn.data != nullptr) g_variant_unref(conn.data);
  if (devices == nullptr) {
    throw SetupError(
        "sigrok " + setting.driver +
        (setting.conn.empty() ? std::string(": no device found")
                              : ": no device found at " + quoted_setting(setting.conn)) +
        "; check the analyzer's cable (lsusb lists it), that you may use it (the plugdev group "
        "of the udev rules libsigrok4 installs: sudo usermod -aG plugdev $USER, then log in "
        "again) and its firmware (an fx2lafw board needs sigrok-firmware-fx2lafw), " +
        WITHOUT_ANALYZER + sigrok_message_suffix());
  }
  // The first device found is the one used. Freeing the list leaves the device itself alone, since
  // that belongs to the driver.
  auto* const device = static_cast<sr_dev_inst*>(devices->data);
  g_slist_free(devices);
  return device;
}

// "fx2lafw "Saleae Logic"": the driver and the device as the library names it.
std::string device_text(const SigrokSetting& setting, const sr_dev_inst* device) {
  std::string model;
  for (const char* part : {sr_dev_inst_vendor_get(device), sr_dev_inst_model_get(device)}) {
    if (part != nullptr && *part != '\0') model += (model.empty() ? "" : " ") + std::string(part);
  }
  return "sigrok " + setting.driver + (model.empty() ? std::string() : " " + quoted_setting(model));
}

unsigned channel_bit(const std::vector<SigrokChannel>& channels, const std::string& name,
                     const std::string& device) {
  const SigrokChannel* const channel = find_sigrok_channel(channels, name);
  if (channel == nullptr) {
    throw SetupError(device + ": no channel " + quoted_setting(name) +
                     "; its channels: " + channel_names(channels));
  }
  return channel->index;
}

// The rates the device offers, where the driver lists them.
struct RateList {
  std::vector<std::uint64_t> rates;
  OfferedRates offered;
  bool known = false;
};

// `known` stays false when the driver cannot list its rates; the constructor then skips its own
// check and leaves the refusal to the device.
RateList offered_rates(sr_dev_driver* driver, sr_dev_inst* device) {
  RateList list;
  GVariant* answer = nullptr;
  if (sr_config_list(driver, device, nullptr, SR_CONF_SAMPLERATE, &answer) != SR_OK ||
      answer == nullptr) {
    return list;
  }
  const auto take = [&](const char* key) {
    GVariant* const value = g_variant_lookup_value(answer, key, G_VARIANT_TYPE("at"));
    if (value == nullptr) return false;
    gsize count = 0;
    const auto* rates =
        static_cast<const guint64*>(g_variant_get_fixed_array(value, &count, sizeof(guint64)));
    // The array lies inside the variant, so it is copied before the variant is released.
    list.rates.assign(rates, rates + count);
    g_variant_unref(value);
    return true;
  };
  if (take("samplerates")) {
    list.offered.list = list.rates;
    // An empty list tells nothing about the rates, so it must not count as refusing every one.
    list.known = !list.rates.empty();
  } else if (take("samplerate-steps") && list.rates.size() >= 3) {
    // The three values are the lowest rate, the highest and the step between rates.
    list.offered.low = list.rates[0];
    list.offered.high = list.rates[1];
    list.offered.step = list.rates[2];
    list.known = true;
  }
  g_variant_unref(answer);
  return list;
}

// A null `group` means the whole device. configure() ignores a false result, while the constructor
// turns one for the rate into a SetupError.
bool set_value(const sr_dev_inst* device, const sr_channel_group* group, std::uint32_t key,
               GVariant* value) {
  // The library sinks the floating value.
  return sr_config_set(device, group, key, value) == SR_OK;
}

}  // namespace

SigrokSensor::SigrokSensor(const SigrokSetting& setting) : setting_(setting) {
  // Drops a complaint left by earlier use of the library, so that the errors below quote only what
  // this set-up caused.
  take_sigrok_message();
  driver_ = find_driver(context_.get(), setting_);
  // A driver has to be initialised before it can be scanned for devices.
  const int initialised = sr_driver_init(context_.get(), driver_);
  if (initialised != SR_OK) {
    throw SetupError(driver_text(setting_) + ": cannot start: " + sr_strerror(initialised) +
                     sigrok_message_suffix());
  }
  device_ = find_device(driver_, setting_);
  const std::string device = device_text(setting_, device_);
  const std::vector<SigrokChannel> channels = sigrok_logic_channels(device_);
  direction_bit_ = channel_bit(channels, setting_.direction, device);
  pulse_bit_ = channel_bit(channels, setting_.pulse, device);
  description_ = device + " " + setting_.direction + "/" + setting_.pulse + " at " +
                 rate_text(setting_.rate_hz);

  const int opened = sr_dev_open(device_);
  if (opened != SR_OK) {
    throw SetupError(device + ": cannot open: " + sr_strerror(opened) + sigrok_message_suffix() +
                     "; check that you may use it (the plugdev group) and that no other program "
                     "holds it, " +
                     WITHOUT_ANALYZER);
  }
  opened_ = true;
  const RateList rates = offered_rates(driver_, device_);
  if (rates.known && !rate_offered(rates.offered, setting_.rate_hz)) {
    throw SetupError(device + ": " + rate_text(setting_.rate_hz) +
                     " is not a rate it offers; the nearest: " +
                     nearest_rates(rates.offered, setting_.rate_hz) + " (rate=HZ, with k or M)");
  }
  configure();
  // configure() has sent the rate already, but it ignores the answer and discards the message.
  // Sending it again gives a result to check and a message to quote.
  if (!set_value(device_, nullptr, SR_CONF_SAMPLERATE, g_variant_new_uint64(setting_.rate_hz))) {
    throw SetupError(device + ": the rate " + rate_text(setting_.rate_hz) + " was refused" +
                     sigrok_message_suffix());
  }
  // Only gives the stream its bits and rate for now; the first packet replaces it with one that
  // has a real origin.
  stream_ = start_logic_stream(direction_bit_, pulse_bit_, setting_.rate_hz, 0);

  std::future<std::string> started = first_start_.get_future();
  thread_ = start_session_thread("sigrok session thread", [this] { serve(); });
  // Blocks until acquire() has tried its first start, which sets the promise whatever the outcome.
  // An empty string means no problem.
  const std::string problem = started.get();
  if (!problem.empty()) {
    // serve() does not return before a stop is asked for, even when the start failed, so a join
    // without this would wait for ever.
    control_.stop();
    thread_.join();
    throw SetupError(device + ": cannot start the acquisition: " + problem);
  }
}

SigrokSensor::~SigrokSensor() {
  // The stop ends a running session and releases wait_for_stop(). Only after the join can the
  // thread no longer touch device_ and opened_, so the device is closed last, unless a failed
  // reopening has left it closed.
  control_.stop();
  if (thread_.joinable()) thread_.join();
  if (opened_) sr_dev_close(device_);
}

// The demo driver masks its samples to as many low bits as channels are enabled: every channel
// up to the higher of the two is enabled, the others (and every analog one) are not.
void SigrokSensor::configure() {
  // With the two lines on bits 5 and 2, channels 0 to 5 are enabled.
  const unsigned highest = std::max(direction_bit_, pulse_bit_);
  for (GSList* item = sr_dev_inst_channels_get(device_); item != nullptr; item = item->next) {
    auto* const channel = static_cast<sr_channel*>(item->data);
    const bool wanted = channel->type == SR_CHANNEL_LOGIC && channel->index >= 0 &&
                        static_cast<unsigned>(channel->index) <= highest;
    sr_dev_channel_enable(channel, wanted ? TRUE : FALSE);
  }
  set_value(device_, nullptr, SR_CONF_SAMPLERATE, g_variant_new_uint64(setting_.rate_hz));
  if (setting_.limit_samples > 0) {
    set_value(device_, nullptr, SR_CONF_LIMIT_SAMPLES,
              g_variant_new_uint64(setting_.limit_samples));
  }
  if (!setting_.pattern.empty()) {
    for (GSList* item = sr_dev_inst_channel_groups_get(device_); item != nullptr;
         item = item->next) {
      // Each call consumes its floating variant, so every group gets a new one. A group that
      // refuses the pattern is passed over.
      set_value(device_, static_cast<const sr_channel_group*>(item->data), SR_CONF_PATTERN_MODE,
                g_variant_new_string(setting_.pattern.c_str()));
    }
  }
  // Refusals above are tolerated, so their messages must not turn up in a later error.
  take_sigrok_message();
}

void SigrokSensor::fail(int error) {
  // The wake comes last, so that a pass it rouses finds the fault and the end already set. Samples
  // still in the ring are handed out before the reader counts the feed as ended.
  faults_.note(error, true);
  feed_.finish();
  feed_.wake();
}

void SigrokSensor::serve() {
  acquire();
  control_.wait_for_stop();
}

void SigrokSensor::acquire() {
  // Each turn of the loop is one session. A stream that ends by itself is followed by a reopened
  // device and a new session, until a stop, a refused start, a fault or a failed reopening ends
  // the loop.
  bool first = true;
  for (;;) {
    sr_session* raw = nullptr;
    sr_session_new(context_.get(), &raw);
    const SigrokSession session(raw);
    sr_session_dev_add(raw, device_);
    sr_session_datafeed_callback_add(raw, on_packet, this);
    int result = SR_OK;
    const bool started = control_.start(raw, result);
    if (first) {
      first = false;
      // A promise takes one value, hence the first turn only. A start turned down by an early stop
      // leaves `result` at SR_OK and is reported as no problem.
      first_start_.set_value(started || result == SR_OK
                                 ? std::string()
                                 : std::string(sr_strerror(result)) + sigrok_message_suffix());
    }
    if (!started) {
      // A start prevented by a stop is not a fault; one the library refused is.
      if (result != SR_OK) fail(EIO);
      return;
    }
    control_.run(raw);
    if (control_.stopping() || faults_.read().device_gone) return;

    // The stream ended by itself: the time until the next one covers is lost.
    const std::int64_t now = monotonic_ns();
    if (streaming_) {
      // The gap begins where the samples taken end, not when the session returned. The next stream
      // counts its samples from zero, so this one's count is carried over, and losing_ keeps the
      // gap open until a packet closes it.
      lost_from_ = covered_until_ns(stream_);
      delivered_before_ += stream_.samples;
      streaming_ = false;
      losing_ = true;
    }
    // Books the gap so far and moves its start on, so that take_packet adds only the rest. With
    // samples up to 10.0 s, an end at 10.2 s and a next origin at 10.5 s, 0.2 s is booked here and
    // 0.3 s there.
    if (losing_ && now > lost_from_) {
      feed_.lose_time(now - lost_from_);
      lost_from_ = now;
    }
    feed_.wake();
    // failures_ is shared with the shortfalls in take_packet, so a shortfall and an ended stream
    // within one interval also make two.
    if (second_failure(failures_, now)) {
      fail(EIO);
      return;
    }
    sr_dev_close(device_);
    // The destructor relies on opened_ to know whether there is a device left to close.
    opened_ = sr_dev_open(device_) == SR_OK;
    if (!opened_) {
      fail(ENODEV);
      return;
    }
    configure();
  }
}

// The library hands back the pointer registered in acquire(), and calls this while the session
// runs on the session thread.
void SigrokSensor::on_packet(const sr_dev_inst* /*device*/, const sr_datafeed_packet* packet,
                             void* sensor) {
  static_cast<SigrokSensor*>(sensor)->take_packet(*packet);
}

void SigrokSensor::take_packet(const sr_datafeed_packet& packet) {
  // Packets are dropped until the first read_status_port(), so the stream begins with the reading
  // and not during set-up.
  if (packet.type != SR_DF_LOGIC || !wanted_.load(std::memory_order_acquire)) return;
  if (faults_.read().device_gone) return;
  const auto& logic = *static_cast<const sr_datafeed_logic*>(packet.payload);
  if (logic.unitsize == 0) return;
  const std::uint64_t count = logic.length / logic.unitsize;
  const std::int64_t now = monotonic_ns();
  // At 1 MHz a first packet of 1,000 samples covers 1 ms, which puts sample 0 at 1 ms before its
  // arrival.
  if (!streaming_) {
    // The first packet's samples were taken just before it came.
    std::int64_t origin = now - sample_time_ns(0, setting_.rate_hz, count);
    if (losing_) {
      // The new stream may not reach back over time already covered or booked as lost; what lies
      // between is the rest of the gap.
      origin = std::max(origin, lost_from_);
      feed_.lose_time(origin - lost_from_);
      losing_ = false;
    }
    stream_ = start_logic_stream(direction_bit_, pulse_bit_, setting_.rate_hz, origin);
    // The lag floor was learnt against the old stream's origin and means nothing for the new one.
    delivery_ = DeliveryWatch{};
    streaming_ = true;
  }
  // Reaches to the end of this packet, though none of its samples has been taken yet. A shortfall
  // found here can thus move the origin before any of them gets its time.
  const std::int64_t reach =
      sample_time_ns(stream_.origin_ns, stream_.rate_hz, stream_.samples + count);
  if (const std::int64_t missing = watch_delivery(delivery_, now, reach); missing > 0) {
    // The samples after the shortfall keep their true time.
    stream_.origin_ns += missing;
    feed_.lose_time(missing);
    if (second_failure(failures_, now)) {
      fail(EIO);
      return;
    }
  }
  // After an overflow the latest levels go in first, at the time the stream has reached, so that
  // the pass gets them right even if this packet holds no change. With the ring still full,
  // resync_ stays set and the packet's changes count as lost.
  if (resync_ && feed_.push(LogicSample{covered_until_ns(stream_), stream_status(stream_)})) {
    resync_ = false;
  }
  take_logic_packet(stream_,
                    std::span(static_cast<const std::uint8_t*>(logic.data),
                              static_cast<std::size_t>(count * logic.unitsize)),
                    logic.unitsize, [this](const LogicSample& sample) {
                      // A pass too slow for the device: the changes dropped are known losses.
                      if (resync_ || !feed_.push(sample)) {
                        // Counted per sample handed out, so both lines changing at once make two.
                        feed_.lose_changes(1);
                        // Nothing more is pushed until the levels have been put back, even if room
                        // appears within the packet.
                        resync_ = true;
                      }
                    });
  // Coverage follows the pushes: the reader takes it before it pops, so an empty ring then means
  // that no sample lies before it.
  feed_.cover(covered_until_ns(stream_), delivered_before_ + stream_.samples);
  feed_.wake();
}

// A sample read beside the ring could run ahead of samples still in it, so with none waiting
// the levels stay those of the last sample.
std::uint8_t SigrokSensor::read_status_port() {
  if (!began_) [[unlikely]] {
    began_ = true;
    wanted_.store(true, std::memory_order_release);
  }
  return reader_.read(
      feed_, [this](std::int64_t bound) { return gate_.let_through_before(bound); },
      [](std::int64_t) {},
      [this] {
        // True only when the gate's descriptor was readable, so only then is that one cleared. The
        // feed's wake-up is cleared before the reader looks at the ring again; one raised in
        // between stays set and merely cuts the next wait short.
        if (wait_for_feed(feed_, gate_.wake_fd(), GPIO_WAIT_NS)) gate_.clear_wake();
        feed_.clear_wake();
        // A live device may always bring more, so the wait never reports an end; the reader waits
        // once a read at most.
        return true;
      });
}

SourceTimeline SigrokSensor::source_timeline() {
  SourceTimeline timeline;
  const std::int64_t deadline = gate_.latest_deadline_ns();
  // Before the first tick of a measurement, the machine's clock, on which the stream is set.
  timeline.now_ns =
      std::max(reader_.latest_edge_ns(), deadline != NO_QUEUED_EDGE ? deadline : monotonic_ns());
  // What the pass has reached, not what a burst of packets brought ahead of it.
  const std::int64_t ahead = feed_.covered_ns() - timeline.now_ns;
  // Read after the coverage, whose acquire pairs with the release in cover(), so the count is at
  // least as new as the coverage.
  const std::uint64_t samples = feed_.samples();
  // At 1 MHz, coverage 2 ms ahead of the pass makes 2,000 samples not reached yet.
  const std::uint64_t unreached =
      ahead > 0 ? static_cast<std::uint64_t>(static_cast<double>(ahead) * 1e-9 *
                                             static_cast<double>(setting_.rate_hz))
                : 0;
  // The time ahead may include gaps that brought no samples, so the estimate can exceed the count;
  // the minimum keeps the unsigned difference from wrapping round.
  timeline.samples = samples - std::min(samples, unreached);
  timeline.lost_ns = feed_.lost_ns();
  timeline.samples_per_second = static_cast<double>(setting_.rate_hz);
  return timeline;
}

}  // namespace kestuvan
