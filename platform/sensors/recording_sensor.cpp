/*
 * Replays a recorded waveform as a live sensor, with the recording's time as the clock. The
 * constructor opens the file, settles the two channels and the rate, and only then starts a reader
 * thread. That thread drives libsigrok, whose packets come back through on_packet and go as timed
 * samples into feed_. The sampling thread takes them out in read_status_port, which also fires the
 * ticks due before each sample and, when paced, sleeps until their time. The two threads meet in
 * feed_, control_ and stop_; the tick and pace fields belong to the sampling thread alone.
 */
#include "platform/sensors/recording_sensor.h"

#include <libsigrok/libsigrok.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <span>
#include <thread>

#include "platform/io/setting_text.h"
#include "platform/io/setup_error.h"
#include "platform/sensors/gpio_sensor.h"
#include "platform/timing/real_tick_source.h"

namespace kestuvan {
namespace {

// A VCD's header is looked for in this much of the file at most.
constexpr std::size_t VCD_HEADER_LIMIT = 16U << 20U;
constexpr std::size_t VCD_CHUNK = 1U << 16U;
// The reading thread's sleep while the ring is full.
constexpr auto FULL_RING_SLEEP = std::chrono::microseconds(200);
// A playback that fell this far behind its pace (a stop of the process, the prompt after a
// restart) takes it up again from where it is instead of racing to catch up.
constexpr std::int64_t PACE_SLIP_NS = 54'925'000;
// 8,640,000, the modulus that wraps the recorded time of day at midnight.
constexpr std::uint64_t HUNDREDTHS_PER_DAY = 24ULL * 3600ULL * 100ULL;

std::int64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The deadline is absolute, so a signal that interrupts the sleep does not lengthen it: the loop
// sleeps again towards the same instant.
void sleep_until_ns(std::int64_t deadline) {
  const timespec until{static_cast<time_t>(deadline / 1'000'000'000),
                       static_cast<long>(deadline % 1'000'000'000)};
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

struct Unit {
  std::string_view name;
  int thousands;  // the unit is 1000^-thousands s
};
constexpr Unit UNITS[] = {{"s", 0}, {"ms", 1}, {"us", 2}, {"ns", 3}, {"ps", 4}, {"fs", 5}};

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                           text.front() == '\n')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Where the header ends: after the line of the $end of $enddefinitions, which the library
// wants whole; npos while it has not.
std::size_t header_end(std::string_view text) {
  const std::size_t definitions = text.find("$enddefinitions");
  if (definitions == std::string_view::npos) return std::string_view::npos;
  // The search starts 15 characters on, past $enddefinitions itself, whose first four characters
  // would otherwise match as $end.
  const std::size_t end = text.find("$end", definitions + 15);
  if (end == std::string_view::npos) return end;
  const std::size_t line = text.find('\n', end);
  // While the newline has not been read yet this is npos, which makes open_vcd append another
  // chunk and search again.
  return line == std::string_view::npos ? line : line + 1;
}

}  // namespace

// Takes the text between $timescale and $end, splits it into leading digits and a unit, with or
// without space between them, and turns the step into steps per second. For "10 us" the unit gives
// 1,000,000 per second, divided by 10 that is 100,000. A missing keyword, another multiple or an
// unknown unit gives 0, which open_vcd reports as an error.
std::uint64_t vcd_timescale_rate(std::string_view header) {
  const std::size_t keyword = header.find("$timescale");
  if (keyword == std::string_view::npos) return 0;
  const std::size_t from = keyword + 10;
  const std::size_t end = header.find("$end", from);
  if (end == std::string_view::npos) return 0;
  std::string_view text = trimmed(header.substr(from, end - from));
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  const std::string_view number = text.substr(0, digits);
  const std::string_view unit = trimmed(text.substr(digits));
  const std::uint64_t multiple = number == "1"     ? 1
                                 : number == "10"  ? 10
                                 : number == "100" ? 100
                                                   : 0;
  if (multiple == 0) return 0;
  for (const Unit& candidate : UNITS) {
    if (candidate.name != unit) continue;
    std::uint64_t per_second = 1;
    for (int i = 0; i < candidate.thousands; ++i) per_second *= 1000;
    // Only a whole rate is returned. The largest value here, 10^15 for fs, fits easily in 64 bits.
    return per_second % multiple == 0 ? per_second / multiple : 0;
  }
  return 0;
}

// Adds the recording's elapsed time to the starting time of day, both in hundredths of a second,
// and wraps at midnight. A start at 23:59:59.50 is 8,639,950; one second later the sum is
// 8,640,050, which leaves 50, or 00:00:00.50.
TimeOfDay RecordingSensor::RecordedClock::time_of_day() {
  const std::uint64_t start = ((static_cast<std::uint64_t>(start_.hours) * 60 +
                                static_cast<std::uint64_t>(start_.minutes)) *
                                   60 +
                               static_cast<std::uint64_t>(start_.seconds)) *
                                  100 +
                              static_cast<std::uint64_t>(start_.hundredths);
  // Clamped at 0 before the cast, since a negative time would become a huge unsigned one. A
  // hundredth is 10,000,000 ns.
  const auto elapsed =
      static_cast<std::uint64_t>(std::max<std::int64_t>(0, sensor_.now_ns()) / 10'000'000);
  const std::uint64_t now = (start + elapsed) % HUNDREDTHS_PER_DAY;
  return TimeOfDay{static_cast<int>(now / 360000), static_cast<int>(now / 6000 % 60),
                   static_cast<int>(now / 100 % 60), static_cast<int>(now % 100)};
}

double RecordingSensor::RecordedClock::monotonic_seconds() {
  return static_cast<double>(sensor_.now_ns()) * 1e-9;
}

// Starts the tick count afresh at the recording's present time. Later deadlines are computed from
// tick_start_ and the tick's number. Clearing pace_set_ makes the next pace() tie recorded time to
// machine time anew, so time spent before the installation is not owed.
void RecordingSensor::RecordedTicks::install(PeriodicEvent& event) {
  sensor_.event_ = &event;
  sensor_.tick_start_ = sensor_.now_ns();
  sensor_.latest_tick_ = sensor_.tick_start_;
  sensor_.ticks_done_ = 0;
  sensor_.pace_set_ = false;
}

// Without an event read_status_port fires no ticks, and only samples move the time on.
void RecordingSensor::RecordedTicks::remove() { sensor_.event_ = nullptr; }

RecordingSensor::RecordingSensor(const RecordingSetting& setting, Clock& clock)
    : setting_(setting),
      file_("recording " + quoted_setting(setting.path)),
      clock_(*this, clock.time_of_day()) {
  take_sigrok_message();
  // Checked before either opener runs, so a missing or forbidden file is reported with its errno
  // for both kinds.
  if (::access(setting_.path.c_str(), R_OK) != 0) {
    throw_setup_error(file_, errno,
                      "name a sigrok session file (.sr) or a value change dump (.vcd) that you "
                      "may read");
  }
  if (setting_.kind == RecordingKind::Session) {
    open_session_file();
  } else {
    open_vcd();
  }
  // Built after the opening, which fills in the channel names left out of the setting and the
  // rate.
  description_ = "recording " + setting_.path + " " + setting_.direction + "/" + setting_.pulse +
                 " at " + rate_text(rate_hz_);
  // The stream has to be set up before the thread starts, because the packets handled there write
  // to it.
  stream_ = start_logic_stream(direction_bit_, pulse_bit_, rate_hz_, 0);
  thread_ = start_session_thread("recording reader thread", [this] {
    if (setting_.kind == RecordingKind::Session) {
      serve();
    } else {
      serve_vcd();
    }
    control_.wait_for_stop();
  });
}

// The order matters. stop_ ends the VCD loop and a push() waiting on a full ring, and control_ is
// told to stop too. The join comes before anything is freed, as the thread uses the session, the
// input and the file. The session goes before the input, whose device was added to it.
RecordingSensor::~RecordingSensor() {
  stop_.store(true, std::memory_order_relaxed);
  control_.stop();
  if (thread_.joinable()) thread_.join();
  session_.reset();
  if (input_ != nullptr) sr_input_free(input_);
  if (vcd_ != nullptr) std::fclose(vcd_);
}

// Settles which bit of a sample is the direction and which the pulse. Without names in the setting
// it takes D1 and D0 if both exist, else the first two channels: A and B make A the direction and
// B the pulse. The choice is written back to setting_ for the description.
void RecordingSensor::choose_channels(const sr_dev_inst* device) {
  const std::vector<SigrokChannel> channels = sigrok_logic_channels(device);
  if (setting_.direction.empty()) {
    const bool named = find_sigrok_channel(channels, "D1") != nullptr &&
                       find_sigrok_channel(channels, "D0") != nullptr;
    if (!named && channels.size() < 2) {
      throw SetupError(file_ + ": it has " + std::to_string(channels.size()) + " logic channels (" +
                       channel_names(channels) + "); expected two, the direction and the pulse");
    }
    setting_.direction = named ? "D1" : channels[0].name;
    setting_.pulse = named ? "D0" : channels[1].name;
  }
  // Names from the setting and names just chosen pass the same lookup, which stores each channel's
  // index as its bit.
  for (const auto& [name, bit] :
       {std::pair{&setting_.direction, &direction_bit_}, std::pair{&setting_.pulse, &pulse_bit_}}) {
    const SigrokChannel* const channel = find_sigrok_channel(channels, *name);
    if (channel == nullptr) {
      throw SetupError(file_ + ": no channel " + quoted_setting(*name) +
                       "; its channels: " + channel_names(channels) +
                       " (recording:PATH:DIRECTION,PULSE names two of them)");
    }
    *bit = channel->index;
  }
}

void RecordingSensor::open_session_file() {
  sr_session* raw = nullptr;
  const int loaded = sr_session_load(context_.get(), setting_.path.c_str(), &raw);
  if (loaded != SR_OK) {
    throw SetupError(file_ + ": not a sigrok session file (" + sr_strerror(loaded) +
                     sigrok_message_suffix() +
                     "); expected a .sr file as PulseView or sigrok-cli saves it");
  }
  // Owned from here on, so the session is released if a later check throws.
  session_.reset(raw);
  GSList* devices = nullptr;
  sr_session_dev_list(raw, &devices);
  if (devices == nullptr) {
    throw SetupError(file_ + ": no device in it; expected a logic recording");
  }
  auto* const device = static_cast<sr_dev_inst*>(devices->data);
  // Frees the list only; the device still belongs to the session. Just the first device is used.
  g_slist_free(devices);
  choose_channels(device);
  GVariant* rate = nullptr;
  if (sr_config_get(sr_dev_inst_driver_get(device), device, nullptr, SR_CONF_SAMPLERATE, &rate) ==
          SR_OK &&
      rate != nullptr) {
    rate_hz_ = g_variant_get_uint64(rate);
    g_variant_unref(rate);
  }
  // The rate is still 0 when the query failed or the file gave none. Without it samples could not
  // be timed.
  if (rate_hz_ == 0) {
    throw SetupError(file_ + ": no sample rate in it; expected a logic recording with its rate");
  }
  sr_session_datafeed_callback_add(raw, on_packet, this);
}

// Reads only as far as the header's end, derives the rate from it, then gives libsigrok the header
// alone so that the channels are known before the reader thread sends the changes.
void RecordingSensor::open_vcd() {
  vcd_ = std::fopen(setting_.path.c_str(), "rb");
  if (vcd_ == nullptr) {
    throw_setup_error(file_, errno, "name a value change dump (.vcd) that you may read");
  }
  std::string text;
  std::size_t end = std::string::npos;
  char chunk[VCD_CHUNK];
  while (end == std::string::npos && text.size() < VCD_HEADER_LIMIT) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, vcd_);
    if (got == 0) break;
    text.append(chunk, got);
    end = header_end(text);
  }
  const std::string expected =
      "; expected a value change dump: a header of $var definitions with a $timescale, ended by "
      "$enddefinitions $end, then the changes";
  if (end == std::string::npos) {
    throw SetupError(file_ + ": not a value change dump: no $enddefinitions $end" + expected);
  }
  const std::uint64_t timescale_rate = vcd_timescale_rate(std::string_view(text).substr(0, end));
  if (timescale_rate == 0) {
    throw SetupError(file_ +
                     ": not a value change dump this program reads: no $timescale of 1, "
                     "10 or 100 s, ms, us, ns, ps or fs" +
                     expected);
  }
  // The factor brings fast timescales down to the limit: 1 ns is 1,000,000,000 Hz, so the factor
  // is 100 and the rate 10,000,000. At 1 us the factor is 1 and the rate stays 1,000,000. The
  // library gets the same factor, so its samples match rate_hz_.
  const std::uint64_t factor =
      timescale_rate > RECORDING_RATE_LIMIT_HZ ? timescale_rate / RECORDING_RATE_LIMIT_HZ : 1;
  rate_hz_ = timescale_rate / factor;

  // The table owns its entries: keys are duplicated for g_free, and g_variant_ref_sink turns the
  // floating value into a reference that the table can release.
  GHashTable* const options = g_hash_table_new_full(
      g_str_hash, g_str_equal, g_free, reinterpret_cast<GDestroyNotify>(g_variant_unref));
  g_hash_table_insert(options, g_strdup("downsample"),
                      g_variant_ref_sink(g_variant_new_int32(static_cast<gint32>(factor))));
  input_ = sr_input_new(sr_input_find(const_cast<char*>("vcd")), options);
  g_hash_table_destroy(options);
  if (input_ == nullptr) {
    throw SetupError(file_ + ": libsigrok cannot read value change dumps" +
                     sigrok_message_suffix());
  }
  GString* const header = g_string_new_len(text.data(), static_cast<gssize>(end));
  const int sent = sr_input_send(input_, header);
  g_string_free(header, TRUE);
  sr_dev_inst* const device = sr_input_dev_inst_get(input_);
  if (sent != SR_OK || device == nullptr) {
    throw SetupError(file_ + ": not a value change dump libsigrok reads" + sigrok_message_suffix() +
                     expected);
  }
  choose_channels(device);
  // The input's device needs a session for its packets to reach on_packet. This session is not
  // run; serve_vcd drives it by sending text.
  sr_session* raw = nullptr;
  sr_session_new(context_.get(), &raw);
  session_.reset(raw);
  sr_session_dev_add(raw, device);
  sr_session_datafeed_callback_add(raw, on_packet, this);
  // What was read past the header goes to the library first.
  std::fseek(vcd_, static_cast<long>(end), SEEK_SET);
}

// Runs on the reader thread. The last three calls are made even if the session did not start, so
// that the pass learns of the end. finish() precedes wake(), so a woken pass finds the end already
// marked.
void RecordingSensor::serve() {
  int result = SR_OK;
  if (control_.start(session_.get(), result)) control_.run(session_.get());
  feed_.cover(covered_until_ns(stream_), stream_.samples);
  feed_.finish();
  feed_.wake();
}

void RecordingSensor::serve_vcd() {
  char chunk[VCD_CHUNK];
  while (!stop_.load(std::memory_order_relaxed)) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, vcd_);
    if (got == 0) break;
    GString* const text = g_string_new_len(chunk, static_cast<gssize>(got));
    const int sent = sr_input_send(input_, text);
    g_string_free(text, TRUE);
    if (sent != SR_OK) break;
  }
  // Lets the input module process what it still holds back. Skipped on a stop, when nobody takes
  // the samples any more.
  if (!stop_.load(std::memory_order_relaxed)) sr_input_end(input_);
  feed_.cover(covered_until_ns(stream_), stream_.samples);
  feed_.finish();
  feed_.wake();
}

void RecordingSensor::on_packet(const sr_dev_inst* /*device*/, const sr_datafeed_packet* packet,
                                void* sensor) {
  static_cast<RecordingSensor*>(sensor)->take_packet(*packet);
}

// Returns false only when stop_ is set while the ring is full. Without that test the destructor's
// join could wait forever, since the pass no longer empties the ring.
bool RecordingSensor::push(const LogicSample& sample) {
  // Nothing of a recording is dropped: the reader waits for the pass.
  while (!feed_.push(sample)) {
    if (stop_.load(std::memory_order_relaxed)) return false;
    // The pass may be asleep while the ring is full, and then no room would appear.
    feed_.wake();
    std::this_thread::sleep_for(FULL_RING_SLEEP);
  }
  return true;
}

void RecordingSensor::take_packet(const sr_datafeed_packet& packet) {
  // A rate is accepted only before the first samples, because samples are timed by index over the
  // rate and a later change would shift them all.
  if (packet.type == SR_DF_META && !streaming_) {
    // The library's own rate for the samples, where it says one.
    const auto& meta = *static_cast<const sr_datafeed_meta*>(packet.payload);
    for (GSList* item = meta.config; item != nullptr; item = item->next) {
      const auto* config = static_cast<const sr_config*>(item->data);
      if (config->key == SR_CONF_SAMPLERATE && g_variant_get_uint64(config->data) > 0) {
        stream_.rate_hz = g_variant_get_uint64(config->data);
      }
    }
    return;
  }
  if (packet.type != SR_DF_LOGIC) return;
  const auto& logic = *static_cast<const sr_datafeed_logic*>(packet.payload);
  // Guards the division below.
  if (logic.unitsize == 0) return;
  streaming_ = true;
  // Counts whole samples only: 7 bytes in units of 2 give 3 samples, and the span leaves the odd
  // byte out.
  const std::uint64_t count = logic.length / logic.unitsize;
  take_logic_packet(stream_,
                    std::span(static_cast<const std::uint8_t*>(logic.data),
                              static_cast<std::size_t>(count * logic.unitsize)),
                    logic.unitsize, [this](const LogicSample& sample) { push(sample); });
  // Comes after the pushes, so the time announced as covered does not run ahead of the samples in
  // the ring.
  feed_.cover(covered_until_ns(stream_), stream_.samples);
  feed_.wake();
}

// The later of the last edge and the last tick. With an edge at 50 ms and a tick at 54 ms it reads
// 54 ms until a later edge or tick.
std::int64_t RecordingSensor::now_ns() const {
  return std::max(reader_.latest_edge_ns(), latest_tick_);
}

// Sleeps until a recorded time is due on the machine's clock, counted from an anchor pair of both
// times. With the anchor at 1,000 ms real and 200 ms recorded, time 230 ms is due at 1,030 ms: at
// 1,010 it sleeps, at 1,040 it returns at once, and at 1,100, beyond the allowed slip, it moves
// the anchor to now.
void RecordingSensor::pace(std::int64_t time_ns) {
  if (!paced_) return;
  const std::int64_t now = monotonic_ns();
  if (!pace_set_) {
    pace_set_ = true;
    pace_real_ns_ = now;
    pace_recorded_ns_ = time_ns;
    return;
  }
  const std::int64_t due = pace_real_ns_ + (time_ns - pace_recorded_ns_);
  if (now > due + PACE_SLIP_NS) {
    pace_real_ns_ = now;
    pace_recorded_ns_ = time_ns;
    return;
  }
  if (now < due) sleep_until_ns(due);
}

// Hands the reader three callbacks: one fires the next tick if it is due by the given bound, one
// paces a sample, and one waits for more data or returns false at the recording's end.
std::uint8_t RecordingSensor::read_status_port() {
  return reader_.read(
      feed_,
      [this](std::int64_t bound) {
        if (event_ == nullptr) return false;
        const std::int64_t deadline = tick_deadline(tick_start_, ticks_done_ + 1);
        // A sample exactly at a tick's deadline happened when the tick fell due: after it.
        if (deadline > bound) return false;
        pace(deadline);
        // Count and time move on before the handler runs, so a handler that asks the clock reads
        // this tick's own deadline.
        ++ticks_done_;
        latest_tick_ = deadline;
        on_timer_tick(*event_);
        return true;
      },
      [this](std::int64_t time_ns) { pace(time_ns); },
      [this] {
        if (reader_.ended()) return false;
        wait_for_feed(feed_, -1, GPIO_WAIT_NS);
        feed_.clear_wake();
        return true;
      });
}

SourceTimeline RecordingSensor::source_timeline() {
  SourceTimeline timeline;
  timeline.now_ns = now_ns();
  // The samples before the time the pass has reached, not those the reader has read ahead.
  const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(0, timeline.now_ns));
  constexpr std::uint64_t NS = 1'000'000'000;
  // Rounds up to count the samples strictly before now. At 10 MHz and 1,000,000,250 ns the whole
  // second gives 10,000,000 and the rest 3, for the samples at 0, 100 and 200 ns. Splitting off
  // the seconds avoids overflow: now times the rate would pass 64 bits after about half an hour.
  timeline.samples = now / NS * rate_hz_ + (now % NS * rate_hz_ + NS - 1) / NS;
  // Nothing is lost, because push() waits for room instead of dropping.
  timeline.lost_ns = 0;
  timeline.samples_per_second = static_cast<double>(rate_hz_);
  return timeline;
}

}  // namespace kestuvan
