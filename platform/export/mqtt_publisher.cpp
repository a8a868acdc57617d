#include "platform/export/mqtt_publisher.h"

#include <mosquitto.h>
#include <unistd.h>

#include <deque>
#include <thread>

#include "platform/io/fd_io.h"
#include "platform/io/setting_text.h"
#include "platform/io/setup_error.h"
#include "platform/io/small_file.h"
#include "platform/log/refresh_log_file.h"
#include "platform/process/thread_start.h"

namespace kestuvan {
namespace {

constexpr int KEEPALIVE_SECONDS = 30;
constexpr int QOS = 1;
constexpr int LOOP_MILLISECONDS = 50;
// Readings handed to libmosquitto and not yet acknowledged: its own queue stays this short.
constexpr int IN_FLIGHT = 20;
constexpr std::chrono::seconds FIRST_PAUSE{1};
constexpr std::chrono::seconds LONGEST_PAUSE{60};
constexpr std::string_view OFFLINE = "offline";
constexpr std::string_view ONLINE = "online";
constexpr std::string_view PEM_CERTIFICATE = "-----BEGIN CERTIFICATE-----";
// libmosquitto's own thread (mosquitto_loop_start) takes no stack size, so its loop runs on
// this thread of ours, where the resolver and OpenSSL's handshake run too.
constexpr std::size_t PUBLISHER_STACK = 1024 * KIB;

using Steady = std::chrono::steady_clock;

std::string first_line(std::string text) {
  const std::size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  return text;
}

void library_once() {
  static const int initialised = mosquitto_lib_init();
  (void)initialised;
}

}  // namespace

// The thread's own state and the steps of its loop; libmosquitto's callbacks run inside
// mosquitto_loop on that thread.
struct MqttPublisher::Connection {
  explicit Connection(MqttPublisher& publisher) : owner(publisher) {}
  ~Connection() {
    if (handle != nullptr) mosquitto_destroy(handle);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The handle with its options, last will and callbacks; false when there is none.
  bool open();
  // One turn of the loop: what was handed over, the drain at the end, the connection, the
  // readings, the network. False once the thread is to end.
  bool turn();
  // Says goodbye to the broker and counts what could not be sent.
  void close();

 private:
  enum class Drain { Go, Again, End };

  MqttPublisher& owner;
  mosquitto* handle = nullptr;
  std::string reading_topic;
  std::string status_topic;
  std::deque<std::string> waiting;
  bool connected = false;
  bool socket_open = false;
  // Set by the callbacks, acted on by the loop: publishing or disconnecting from inside a
  // callback takes libmosquitto's locks in the opposite order to its loop.
  bool announce = false;
  bool refused = false;
  int in_flight = 0;
  int status_mid = -1;  // the `offline` of a clean end, until acknowledged
  bool status_acknowledged = false;
  std::chrono::seconds pause = FIRST_PAUSE;
  Steady::time_point next_attempt = Steady::now();
  std::optional<Steady::time_point> deadline;  // once closing: the end of the drain
  bool offline_sent = false;
  std::string json;

  void take_handed_over();
  Drain drain(Steady::time_point now);
  void keep_connected(Steady::time_point now);
  void send_waiting();
  void run_network();
  int publish(int* mid, const std::string& topic, std::string_view payload, bool retain) const;

  static void on_connect(mosquitto* /*handle*/, void* context, int code);
  static void on_disconnect(mosquitto* /*handle*/, void* context, int /*reason*/);
  static void on_publish(mosquitto* /*handle*/, void* context, int mid);
};

bool MqttPublisher::Connection::open() {
  const MqttUrl& url = owner.url_;
  reading_topic = url.topic + "/reading";
  status_topic = url.topic + "/status";
  handle = mosquitto_new(nullptr, true, this);
  if (handle == nullptr) return false;
  mosquitto_int_option(handle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  if (!url.user.empty() || owner.has_password_) {
    mosquitto_username_pw_set(handle, url.user.empty() ? nullptr : url.user.c_str(),
                              owner.has_password_ ? owner.password_.c_str() : nullptr);
  }
  mosquitto_will_set(handle, status_topic.c_str(), static_cast<int>(OFFLINE.size()), OFFLINE.data(),
                     QOS, true);
  if (url.tls) {
    if (owner.ca_file_.empty()) {
      mosquitto_int_option(handle, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    } else {
      mosquitto_tls_set(handle, owner.ca_file_.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
  }
  mosquitto_connect_callback_set(handle, on_connect);
  mosquitto_disconnect_callback_set(handle, on_disconnect);
  mosquitto_publish_callback_set(handle, on_publish);
  return true;
}

bool MqttPublisher::Connection::turn() {
  take_handed_over();
  const auto now = Steady::now();
  switch (drain(now)) {
    case Drain::End:
      return false;
    case Drain::Again:
      return true;
    case Drain::Go:
      break;
  }
  keep_connected(now);
  if (connected) send_waiting();
  run_network();
  return true;
}

void MqttPublisher::Connection::close() {
  if (connected) {
    mosquitto_disconnect(handle);
    mosquitto_loop(handle, LOOP_MILLISECONDS, 1);
  }
  owner.unsent_.store(waiting.size() + static_cast<std::size_t>(in_flight));
}

void MqttPublisher::Connection::take_handed_over() {
  Entry entry;
  while (owner.handover_.pop(entry)) {
    json.clear();
    append_reading_json(entry.record, local_time(entry.wall_nanoseconds), json);
    if (waiting.size() == WAITING_CAPACITY) {
      waiting.pop_front();
      owner.dropped_.fetch_add(1, std::memory_order_relaxed);
    }
    waiting.push_back(json);
  }
}

// Once closing: send what waits until the deadline, then an orderly `offline` with a short
// wait for its acknowledgement.
MqttPublisher::Connection::Drain MqttPublisher::Connection::drain(Steady::time_point now) {
  if (!deadline && owner.closing_.load(std::memory_order_acquire) && owner.handover_.empty()) {
    deadline = now + MQTT_DRAIN_PATIENCE;
  }
  if (!deadline) return Drain::Go;
  const bool all_sent = waiting.empty() && in_flight == 0;
  if (now < *deadline && !(all_sent && (offline_sent || !connected))) return Drain::Go;
  if (connected && !offline_sent) {
    publish(&status_mid, status_topic, OFFLINE, true);
    offline_sent = true;
    deadline = now + std::chrono::milliseconds(200);
    return Drain::Again;
  }
  if (!connected || status_acknowledged || now >= *deadline) return Drain::End;
  return Drain::Go;
}

void MqttPublisher::Connection::keep_connected(Steady::time_point now) {
  const MqttUrl& url = owner.url_;
  if (!socket_open && now >= next_attempt && !deadline) {
    const int code = mosquitto_connect_async(handle, url.host.c_str(), url.port, KEEPALIVE_SECONDS);
    socket_open = code == MOSQ_ERR_SUCCESS;
    next_attempt = now + pause;
    pause = std::min(pause * 2, LONGEST_PAUSE);
  }
  if (refused) {
    refused = false;
    mosquitto_disconnect(handle);
  }
  if (connected && announce) {
    announce = false;
    publish(nullptr, status_topic, ONLINE, true);
  }
}

void MqttPublisher::Connection::send_waiting() {
  pause = FIRST_PAUSE;
  while (!offline_sent && !waiting.empty() && in_flight < IN_FLIGHT) {
    if (publish(nullptr, reading_topic, waiting.front(), false) != MOSQ_ERR_SUCCESS) break;
    ++in_flight;
    waiting.pop_front();
  }
}

void MqttPublisher::Connection::run_network() {
  if (!socket_open) {
    std::this_thread::sleep_for(std::chrono::milliseconds(LOOP_MILLISECONDS));
    return;
  }
  if (mosquitto_loop(handle, LOOP_MILLISECONDS, 1) != MOSQ_ERR_SUCCESS) {
    socket_open = false;
    connected = false;
  }
}

int MqttPublisher::Connection::publish(int* mid, const std::string& topic, std::string_view payload,
                                       bool retain) const {
  return mosquitto_publish(handle, mid, topic.c_str(), static_cast<int>(payload.size()),
                           payload.data(), QOS, retain);
}

void MqttPublisher::Connection::on_connect(mosquitto* /*handle*/, void* context, int code) {
  auto* link = static_cast<Connection*>(context);
  MqttPublisher& self = link->owner;
  if (code != 0) {
    const int before = self.refusal_.exchange(code);
    if (before != code && self.say_on_stderr_) {
      write_all(STDERR_FILENO, "kestuvan: MQTT " + mqtt_url_text(self.url_) +
                                   ": the broker refused the connection: " +
                                   mosquitto_connack_string(code) + "\n");
    }
    link->refused = true;
    return;
  }
  self.refusal_.store(0);
  link->connected = true;
  link->announce = true;
}

void MqttPublisher::Connection::on_disconnect(mosquitto* /*handle*/, void* context,
                                              int /*reason*/) {
  static_cast<Connection*>(context)->connected = false;
}

void MqttPublisher::Connection::on_publish(mosquitto* /*handle*/, void* context, int mid) {
  auto* link = static_cast<Connection*>(context);
  if (mid == link->status_mid) {
    link->status_acknowledged = true;
    return;
  }
  if (link->in_flight > 0) --link->in_flight;
  link->owner.sent_.fetch_add(1, std::memory_order_relaxed);
}

MqttUrl accepted_mqtt_url(std::string_view text, std::string_view origin) {
  const MqttUrlParse parsed = parse_mqtt_url(text);
  if (!parsed.url) {
    throw SetupError(std::string(origin) + "=" + quoted_setting(mqtt_url_shown(text)) +
                     " is not an MQTT URL: " + parsed.problem +
                     "; the form is mqtt://[USER@]HOST[:PORT]/TOPIC");
  }
  return *parsed.url;
}

void read_mqtt_files(MqttSettings& settings) {
  if (!settings.password && !settings.password_file.empty()) {
    // Not followed as a link: the password goes to the broker, whatever file it came from.
    settings.password = first_line(
        read_small_file(settings.password_file, "--mqtt-password-file", LastLink::Refused));
    settings.password_file.clear();
  }
  if (!settings.ca_file.empty()) {
    // Followed: a certificate store's files are links (/etc/ssl/certs).
    const std::string text = read_small_file(settings.ca_file, "--mqtt-ca", LastLink::Followed);
    if (text.find(PEM_CERTIFICATE) == std::string::npos) {
      throw SetupError("--mqtt-ca=" + quoted_setting(settings.ca_file) +
                       " is not a CA certificate: it holds no PEM certificate; name a file such "
                       "as /etc/ssl/certs/ca-certificates.crt");
    }
  }
}

MqttPublisher::MqttPublisher(const MqttSettings& given) {
  url_ = accepted_mqtt_url(given.url);
  MqttSettings settings = given;
  read_mqtt_files(settings);
  if (settings.password) {
    password_ = *settings.password;
    has_password_ = true;
  }
  ca_file_ = settings.ca_file;
  say_on_stderr_ = settings.say_on_stderr;
  library_once();
  thread_ = start_thread("MQTT publisher thread", PUBLISHER_STACK, [this] { run(); });
}

MqttPublisher::~MqttPublisher() {
  closing_.store(true, std::memory_order_release);
  // The thread keeps to its own drain deadline, so this wait is bounded.
  thread_.join();
}

void MqttPublisher::record_at(const RefreshRecord& record, std::int64_t wall_nanoseconds) noexcept {
  if (closing_.load(std::memory_order_relaxed)) return;
  if (!handover_.push(Entry{record, wall_nanoseconds})) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
  }
}

std::string MqttPublisher::description() const { return mqtt_url_text(url_); }

void MqttPublisher::run() {
  Connection link(*this);
  if (!link.open()) return;
  while (link.turn()) {
  }
  link.close();
}

bool MqttPublisher::finish(std::chrono::milliseconds patience) {
  closing_.store(true, std::memory_order_release);
  // The thread keeps to the patience itself; the margin is for its orderly `offline`.
  if (thread_.join_until(Steady::now() + patience + std::chrono::milliseconds(500))) return true;
  late_.store(true);
  return false;
}

MqttCounts MqttPublisher::counts() const {
  return MqttCounts{sent_.load(), dropped_.load(), unsent_.load()};
}

std::string MqttPublisher::summary() const {
  const MqttCounts now = counts();
  std::string parts;
  const auto add = [&parts](const std::string& part) {
    parts += parts.empty() ? "" : ", ";
    parts += part;
  };
  if (now.dropped != 0) {
    add(std::to_string(now.dropped) +
        " readings dropped (the broker could not be reached for longer than the queue holds)");
  }
  if (now.unsent != 0) add(std::to_string(now.unsent) + " readings not sent");
  if (late_.load()) add("the connection was still busy at the end, the last readings may be lost");
  if (const int refusal = refusal_.load(); refusal != 0) {
    add(std::string("the broker refused the connection: ") + mosquitto_connack_string(refusal));
  }
  return parts.empty() ? parts : "MQTT " + mqtt_url_text(url_) + ": " + parts;
}

void finish_mqtt_publisher(void* context) {
  auto* publisher = static_cast<MqttPublisher*>(context);
  publisher->finish(MQTT_DRAIN_PATIENCE);
  const std::string line = publisher->summary();
  if (!line.empty()) write_all(STDERR_FILENO, "kestuvan: " + line + "\n");
}

}  // namespace kestuvan
