#pragma once
// Publishes every refresh to an MQTT broker through libmosquitto, on a thread of its own: the
// refresh hands its record to a lock-free queue and never waits for the network. Readings wait
// in a bounded queue while the broker cannot be reached, the oldest dropped and counted, and the
// connection is tried again with a growing pause. Why a connection fails is named as
// libmosquitto and OpenSSL report it (a refusal, a certificate that does not verify, a refused
// or timed-out connection): said at once, when it first happens and when it changes, for a run
// nobody watches, and in the end line. Crossing threads: the hand-over queue, the counters and
// the cause (under its mutex); the libmosquitto handle and the waiting readings belong to the
// publisher's thread. With a discovery prefix, Home Assistant's configs are published at every
// connection and again when Home Assistant says it has started.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "console/single_producer_ring.h"
#include "measurement/refresh_record.h"
#include "platform/export/mqtt_text.h"
#include "platform/log/refresh_log_file.h"
#include "platform/process/thread_start.h"

struct mosquitto;

namespace kestuvan {

inline constexpr const char* MQTT_VARIABLE = "KESTUVAN_MQTT";
inline constexpr const char* MQTT_PASSWORD_VARIABLE = "KESTUVAN_MQTT_PASSWORD";
// How long the way out gives readings still waiting, counted from the moment the end was
// asked; with none waiting it goes on as soon as `offline` is acknowledged.
inline constexpr std::chrono::milliseconds MQTT_DRAIN_PATIENCE{2000};
// A connection with no CONNACK this long after it was begun is given up and named "timed out".
inline constexpr std::chrono::seconds MQTT_CONNECT_PATIENCE{5};

struct MqttSettings {
  std::string url;                      // as given
  std::optional<std::string> password;  // from the environment; wins over the file
  std::string password_file;            // empty: none
  std::string ca_file;                  // empty: the system's store (mqtts only)
  bool say_on_stderr = false;    // an unattended run says why it cannot connect when it happens
  std::string discovery_prefix;  // Home Assistant's discovery prefix; empty: no discovery
  std::string version;           // the program's, for the discovery configs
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

// The user name, the password (none when `has_password` is false) and TLS with the CA file (the
// system's store when empty) set on a new handle, for `url`.
void set_mqtt_login(mosquitto* handle, const MqttUrl& url, bool has_password,
                    const std::string& password, const std::string& ca_file);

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

  // Takes no further record; the thread sends what waits until MQTT_DRAIN_PATIENCE after the
  // end was asked, says `offline` and disconnects. Any thread, once.
  void begin_finish();
  // begin_finish, then waits at most `patience` for the thread; false when it did not finish in
  // that time.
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
  // The cause a connection failed by, or empty once connected; said when it changes.
  void note_cause(std::string cause);

  MqttUrl url_;
  std::string password_;
  bool has_password_ = false;
  std::string ca_file_;
  bool say_on_stderr_ = false;
  std::string discovery_prefix_;  // empty: no discovery
  std::string version_;
  SingleProducerRing<Entry, HANDOVER_CAPACITY> handover_;
  std::atomic<bool> closing_{false};
  std::atomic<bool> late_{false};
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::uint64_t> unsent_{0};
  mutable std::mutex cause_mutex_;
  std::string cause_;  // why the connection fails now; empty while it works
  StartedThread thread_;
};

// An exit step: sends what waits with a bounded wait and says what could not be sent.
void finish_mqtt_publisher(void* context);

}  // namespace kestuvan
