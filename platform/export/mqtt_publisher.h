#pragma once
// Publishes every refresh to an MQTT broker through libmosquitto, on a thread of its own: the
// refresh hands its record to a lock-free queue and never waits for the network. Readings wait
// in a bounded queue while the broker cannot be reached, the oldest dropped and counted, and the
// connection is tried again with a growing pause. Crossing threads: the hand-over queue and the
// counters; the libmosquitto handle and the waiting readings belong to the publisher's thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "console/single_producer_ring.h"
#include "measurement/refresh_record.h"
#include "platform/export/mqtt_text.h"
#include "platform/log/refresh_log_file.h"

struct mosquitto;

namespace kestuvan {

inline constexpr const char* MQTT_VARIABLE = "KESTUVAN_MQTT";
inline constexpr const char* MQTT_PASSWORD_VARIABLE = "KESTUVAN_MQTT_PASSWORD";
inline constexpr std::chrono::milliseconds MQTT_DRAIN_PATIENCE{2000};

struct MqttSettings {
  std::string url;                      // as given
  std::optional<std::string> password;  // from the environment; wins over the file
  std::string password_file;            // empty: none
  std::string ca_file;                  // empty: the system's store (mqtts only)
  bool say_on_stderr = false;  // an unattended run says a refused connection when it happens
};

struct MqttCounts {
  std::uint64_t sent = 0;     // acknowledged by the broker
  std::uint64_t dropped = 0;  // the waiting queue was full
  std::uint64_t unsent = 0;   // still waiting at the end
};

// The broker's URL; SetupError, one line naming `origin` (the option or the variable), when it
// is not accepted.
MqttUrl accepted_mqtt_url(std::string_view text, std::string_view origin = MQTT_VARIABLE);

// The password file read, unless the password came from the environment, and the CA file
// checked: each a regular file of at most 64 KiB, opened without waiting, the password's never
// through a link. Done while the process may still be root; `settings` then carries the
// password itself. SetupError, one line, for a file refused.
void read_mqtt_files(MqttSettings& settings);

class MqttPublisher final : public StampedRefreshLog {
 public:
  static constexpr std::size_t HANDOVER_CAPACITY = 256;
  // One hour of refreshes at one a second.
  static constexpr std::size_t WAITING_CAPACITY = 3600;

  // SetupError for a URL that is not accepted, a password or CA file refused (read_mqtt_files).
  // Starts the thread, which connects when it can.
  explicit MqttPublisher(const MqttSettings& settings);
  ~MqttPublisher() override;
  MqttPublisher(const MqttPublisher&) = delete;
  MqttPublisher& operator=(const MqttPublisher&) = delete;

  // Program thread only.
  void record_at(const RefreshRecord& record, std::int64_t wall_nanoseconds) noexcept override;

  // Takes no further record and gives the thread at most `patience` to send what waits, say
  // `offline` and disconnect; false when it did not finish in that time.
  bool finish(std::chrono::milliseconds patience);
  MqttCounts counts() const;
  // One line for standard error when readings were lost or refused; empty when all were sent.
  std::string summary() const;
  std::string description() const;

 private:
  struct Entry {
    RefreshRecord record;
    std::int64_t wall_nanoseconds = 0;
  };
  struct Connection;

  void run();

  MqttUrl url_;
  std::string password_;
  bool has_password_ = false;
  std::string ca_file_;
  bool say_on_stderr_ = false;
  SingleProducerRing<Entry, HANDOVER_CAPACITY> handover_;
  std::atomic<bool> closing_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> late_{false};
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::uint64_t> unsent_{0};
  std::atomic<int> refusal_{0};  // the broker's latest CONNACK refusal, 0 for none
  std::thread thread_;
};

// An exit step: sends what waits with a bounded wait and says what could not be sent.
void finish_mqtt_publisher(void* context);

}  // namespace kestuvan
