#pragma once
// The settings of the two sources read through libsigrok, and the texts they share:
//   sigrok:DRIVER[@CONN]:DIRECTION,PULSE[,rate=HZ]   a logic analyzer, live
//   recording:PATH[:DIRECTION,PULSE]                 a recorded waveform (.sr or .vcd)
// DIRECTION and PULSE are the device's or the file's channel names (D1, D0, ...).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestuvan {

inline constexpr std::uint64_t SIGROK_DEFAULT_RATE_HZ = 1'000'000;

struct SigrokSetting {
  std::string driver;  // e.g. fx2lafw, demo
  std::string conn;    // SR_CONF_CONN, e.g. 1.7; empty: the first device found
  std::string direction;
  std::string pulse;
  std::uint64_t rate_hz = SIGROK_DEFAULT_RATE_HZ;
  // For the tests of the library's demo driver: a sample count after which the device ends its
  // stream (SR_CONF_LIMIT_SAMPLES, 0 for none) and its pattern; no setting text gives them.
  std::uint64_t limit_samples = 0;
  std::string pattern;
};

// OPTIONS as after "sigrok:"; SettingProblem when it is wrong.
SigrokSetting parse_sigrok_setting(std::string_view options);
// E.g. "sigrok fx2lafw D1/D0 at 2 MHz", before the device says its model.
std::string sigrok_description(const SigrokSetting& setting);

enum class RecordingKind : std::uint8_t { Session, Vcd };

struct RecordingSetting {
  std::string path;
  RecordingKind kind = RecordingKind::Session;
  // Empty: D1 and D0 where the file has them, else its first two channels.
  std::string direction;
  std::string pulse;
};

// OPTIONS as after "recording:"; SettingProblem when it is wrong (an unknown extension).
RecordingSetting parse_recording_setting(std::string_view options);
// E.g. "recording run.sr", before the file says its channels and rate.
std::string recording_description(const RecordingSetting& setting);

// "2M", "500k", "1.5M" or "2000000": a whole number of hertz above 0; nothing otherwise.
std::optional<std::uint64_t> parse_rate(std::string_view text);
// "2 MHz", "500 kHz", "1.5 MHz", "100 Hz".
std::string rate_text(std::uint64_t hz);

// The rates a device offers: a list, or steps from `low` to `high` by `step`.
struct OfferedRates {
  std::span<const std::uint64_t> list;
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  std::uint64_t step = 0;
};
bool rate_offered(const OfferedRates& offered, std::uint64_t hz);
// The offered rates nearest to `hz`, one or two of them, e.g. "1 MHz or 2 MHz".
std::string nearest_rates(const OfferedRates& offered, std::uint64_t hz);

}  // namespace kestuvan
