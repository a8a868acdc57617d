#pragma once
// A rotor recorded as a lab would record it: a steady pulse line and a direction line that
// reverses once, written as a value change dump or, through libsigrok's own srzip writer, as a
// sigrok session file; and what the counting rules must make of it at any time.

#include <libsigrok/libsigrok.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace kestuvan {

struct RecordedRotor {
  std::uint64_t rate_hz = 1'000'000;
  double seconds = 30.0;
  double turns_per_minute = 600.0;
  int marks = 12;               // pulse-line changes a turn
  double reversal_at = 15.002;  // seconds, between two pulse changes; the direction goes high
  std::string direction_name = "D1";
  std::string pulse_name = "D0";

  std::uint64_t samples() const { return static_cast<std::uint64_t>(seconds * rate_hz); }
  std::uint64_t reversal_sample() const {
    return static_cast<std::uint64_t>(reversal_at * static_cast<double>(rate_hz));
  }
  // The samples at which the pulse line changes: the k-th change at k periods, rounded.
  std::vector<std::uint64_t> pulse_changes() const {
    const double period = static_cast<double>(rate_hz) * 60.0 / (turns_per_minute * marks);
    std::vector<std::uint64_t> changes;
    for (std::uint64_t k = 1;; ++k) {
      const auto at = static_cast<std::uint64_t>(static_cast<double>(k) * period + 0.5);
      if (at >= samples()) return changes;
      changes.push_back(at);
    }
  }
  std::int64_t sample_ns(std::uint64_t sample) const {
    return static_cast<std::int64_t>(sample * (1'000'000'000 / rate_hz));
  }

  // Pulses each way the counting rules have counted once every sample before `before_ns` has
  // been read: the first pass finds the pulse line changed against the line it starts from.
  struct Counted {
    std::uint64_t clockwise = 1;
    std::uint64_t counterclockwise = 0;
  };
  Counted counted_before(std::int64_t before_ns) const {
    Counted counted;
    for (const std::uint64_t at : pulse_changes()) {
      if (sample_ns(at) >= before_ns) break;
      ++(at < reversal_sample() ? counted.clockwise : counted.counterclockwise);
    }
    return counted;
  }

  void write_vcd(const std::string& path) const {
    std::ofstream out(path, std::ios::binary);
    out << "$date a lab's recording $end\n$version hand-written $end\n"
        << "$timescale 1 us $end\n$scope module rotor $end\n"
        << "$var wire 1 ! " << pulse_name << " $end\n"
        << "$var wire 1 \" " << direction_name << " $end\n"
        << "$upscope $end\n$enddefinitions $end\n#0\n0!\n0\"\n";
    const std::uint64_t per_us = rate_hz / 1'000'000;
    bool pulse = false;
    bool reversed = false;
    for (const std::uint64_t at : pulse_changes()) {
      if (!reversed && at > reversal_sample()) {
        out << '#' << reversal_sample() / per_us << "\n1\"\n";
        reversed = true;
      }
      pulse = !pulse;
      out << '#' << at / per_us << '\n' << (pulse ? '1' : '0') << "!\n";
    }
    out << '#' << samples() / per_us << '\n';
  }

  // Through libsigrok's srzip output, as PulseView saves a capture.
  void write_session_file(const std::string& path) const {
    sr_context* context = nullptr;
    sr_init(&context);
    sr_dev_inst* const device = sr_dev_inst_user_new("Lab", "bench", "1");
    sr_dev_inst_channel_add(device, 0, SR_CHANNEL_LOGIC, pulse_name.c_str());
    sr_dev_inst_channel_add(device, 1, SR_CHANNEL_LOGIC, direction_name.c_str());
    const sr_output* const output =
        sr_output_new(sr_output_find(const_cast<char*>("srzip")), nullptr, device, path.c_str());
    GString* ignored = nullptr;
    sr_datafeed_header header{1, {0, 0}};
    sr_datafeed_packet packet{SR_DF_HEADER, &header};
    sr_output_send(output, &packet, &ignored);
    sr_config rate{SR_CONF_SAMPLERATE, g_variant_ref_sink(g_variant_new_uint64(rate_hz))};
    GSList* const config = g_slist_append(nullptr, &rate);
    sr_datafeed_meta meta{config};
    packet = {SR_DF_META, &meta};
    sr_output_send(output, &packet, &ignored);
    g_slist_free(config);
    g_variant_unref(rate.data);

    const std::vector<std::uint64_t> changes = pulse_changes();
    std::vector<std::uint8_t> chunk(1U << 22U);
    std::size_t next_change = 0;
    bool pulse = false;
    for (std::uint64_t from = 0; from < samples(); from += chunk.size()) {
      const std::uint64_t count = std::min<std::uint64_t>(chunk.size(), samples() - from);
      for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t sample = from + i;
        while (next_change < changes.size() && changes[next_change] <= sample) {
          pulse = !pulse;
          ++next_change;
        }
        chunk[i] =
            static_cast<std::uint8_t>((pulse ? 1 : 0) | (sample >= reversal_sample() ? 2 : 0));
      }
      sr_datafeed_logic logic{count, 1, chunk.data()};
      packet = {SR_DF_LOGIC, &logic};
      sr_output_send(output, &packet, &ignored);
    }
    packet = {SR_DF_END, nullptr};
    sr_output_send(output, &packet, &ignored);
    sr_output_free(output);
    sr_exit(context);
  }
};

}  // namespace kestuvan
