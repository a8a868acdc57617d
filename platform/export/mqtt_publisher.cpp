#include "platform/export/mqtt_publisher.h"

#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "platform/export/mqtt_discovery.h"
#include "platform/io/setting_text.h"
#include "platform/io/setup_error.h"
#include "platform/io/small_file.h"
#include "platform/log/refresh_log_file.h"
#include "platform/process/exit_steps.h"
#include "platform/process/standard_error.h"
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
// How long the orderly `offline` of a clean end waits for its acknowledgement.
constexpr std::chrono::milliseconds OFFLINE_PATIENCE{200};
constexpr std::string_view OPENSSL_ERROR = "OpenSSL Error[";
constexpr std::string_view LIBRARY_ERROR = "Error: ";
// libmosquitto's own thread (mosquitto_loop_start) takes no stack size, so its loop runs on
// this thread of ours, where the resolver and OpenSSL's handshake run too.
constexpr std::size_t PUBLISHER_STACK = 1024 * KIB;

using Steady = std::chrono::steady_clock;

std::string first_line(std::string text) {
  const std::size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  return text;
}

// "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed" to its reason.
std::string openssl_reason(std::string_view line) {
  const std::size_t last = line.rfind(':');
  std::string_view reason = last == std::string_view::npos ? line : line.substr(last + 1);
  while (!reason.empty() && reason.front() == ' ') reason.remove_prefix(1);
  return std::string(reason);
}

std::string without_full_stop(std::string text) {
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// Why a libmosquitto call failed, as the library says it, with OpenSSL's first reason, or the
// system's for a socket that failed.
std::string failure_text(int code, int error_number, const std::string& library_error,
                         const std::string& openssl_error) {
  std::string text = library_error;
  if (!openssl_error.empty()) text += (text.empty() ? "" : ": ") + openssl_error;
  if (!text.empty()) return (code == MOSQ_ERR_TLS ? "TLS: " : "") + text;
  if ((code == MOSQ_ERR_ERRNO || code == MOSQ_ERR_CONN_LOST) && error_number != 0) {
    return std::strerror(error_number);
  }
  // The connection closed with nothing more to say; the caller names that.
  if (code == MOSQ_ERR_CONN_LOST) return {};
  return without_full_stop(mosquitto_strerror(code));
}

std::string lost_text(bool was_connected, const std::string& reason) {
  if (was_connected) return "the connection was lost" + (reason.empty() ? "" : ": " + reason);
  return "cannot connect: " + (reason.empty() ? "the broker closed the connection" : reason);
}

// The system's CA store where OpenSSL's default paths lead on Debian, or where its variables
// say. Named as files, not by MOSQ_OPT_TLS_USE_OS_CERTS: with that alone libmosquitto 2.0
// refuses every attempt after the first ("MOSQ_OPT_SSL_CTX_WITH_DEFAULTS used without
// specifying cafile"), so that a connection once lost is never made again.
struct SystemStore {
  const char* file = nullptr;
  const char* directory = nullptr;
};

SystemStore system_store() {
  const auto found = [](const char* variable, const char* path) -> const char* {
    if (const char* set = std::getenv(variable); set != nullptr && *set != '\0') return set;
    return ::access(path, R_OK) == 0 ? path : nullptr;
  };
  return SystemStore{found("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt"),
                     found("SSL_CERT_DIR", "/etc/ssl/certs")};
}

void library_once() {
  static const int initialised = mosquitto_lib_init();
  (void)initialised;
}

// Home Assistant's discovery on the publisher's connection: the configs at every connection and
// again at Home Assistant's birth message. The publisher's thread only, callbacks included.
struct DiscoveryLink {
  std::vector<RetainedMessage> configs;  // empty: no discovery
  std::string birth_topic;
  bool subscribe = false;  // at the next turn: listen for the birth message
  bool publish = false;    // at the next turn: publish the configs
  std::vector<int> mids;   // configs handed over and not yet acknowledged
};

DiscoveryLink discovery_link(const std::string& prefix, const std::string& topic,
                             const std::string& version) {
  DiscoveryLink link;
  if (prefix.empty()) return link;
  link.configs = discovery_configs({prefix, topic, version});
  link.birth_topic = discovery_birth_topic(prefix);
  return link;
}

// From the connect callback: the broker forgot the subscription (a clean session) and may have
// lost the configs.
void discovery_connected(DiscoveryLink& link) {
  link.subscribe = link.publish = !link.configs.empty();
}

// From the message callback. A retained `online` is an old start, not Home Assistant's birth.
void discovery_message(DiscoveryLink& link, const mosquitto_message& message) {
  const std::string_view payload(static_cast<const char*>(message.payload),
                                 static_cast<std::size_t>(message.payloadlen));
  if (!message.retain && link.birth_topic == message.topic && payload == ONLINE) {
    link.publish = !link.configs.empty();
  }
}

// From the loop while connected: what the callbacks asked for.
void discovery_turn(DiscoveryLink& link, mosquitto* handle) {
  if (link.subscribe) {
    link.subscribe = false;
    mosquitto_subscribe(handle, nullptr, link.birth_topic.c_str(), QOS);
  }
  if (!link.publish) return;
  link.publish = false;
  for (const RetainedMessage& config : link.configs) {
    int mid = -1;
    if (mosquitto_publish(handle, &mid, config.topic.c_str(),
                          static_cast<int>(config.payload.size()), config.payload.data(), QOS,
                          true) == MOSQ_ERR_SUCCESS) {
      link.mids.push_back(mid);
    }
  }
}

// From the publish callback: whether `mid` was a config's, which is no reading.
bool discovery_acknowledged(DiscoveryLink& link, int mid) {
  const auto found = std::find(link.mids.begin(), link.mids.end(), mid);
  if (found == link.mids.end()) return false;
  link.mids.erase(found);
  return true;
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
  int online_mid = -1;  // not a reading: its acknowledgement is not counted
  DiscoveryLink discovery;
  Steady::time_point attempt_began{};
  // What libmosquitto logged as errors in this attempt: its latest line of its own, and the
  // first reason OpenSSL gave through it.
  std::string library_error;
  std::string openssl_error;
  bool drop_said = false;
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
  static void on_log(mosquitto* /*handle*/, void* context, int level, const char* text);
  static void on_disconnect(mosquitto* /*handle*/, void* context, int /*reason*/);
  static void on_publish(mosquitto* /*handle*/, void* context, int mid);
  static void on_message(mosquitto* /*handle*/, void* context, const mosquitto_message* message);
};

bool MqttPublisher::Connection::open() {
  const MqttUrl& url = owner.url_;
  reading_topic = url.topic + "/reading";
  status_topic = url.topic + "/status";
  discovery = discovery_link(owner.discovery_prefix_, url.topic, owner.version_);
  handle = mosquitto_new(nullptr, true, this);
  if (handle == nullptr) return false;
  mosquitto_int_option(handle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  set_mqtt_login(handle, url, owner.has_password_, owner.password_, owner.ca_file_);
  mosquitto_will_set(handle, status_topic.c_str(), static_cast<int>(OFFLINE.size()), OFFLINE.data(),
                     QOS, true);
  mosquitto_connect_callback_set(handle, on_connect);
  mosquitto_message_callback_set(handle, on_message);
  mosquitto_log_callback_set(handle, on_log);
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
  // Closing, with no connection and none being made: nothing can be sent any more.
  if (deadline && !socket_open && !connected) return false;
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
      if (!drop_said && owner.say_on_stderr_) {
        say_on_standard_error("kestuvan: MQTT " + mqtt_url_text(owner.url_) +
                              ": the queue is full (" + std::to_string(WAITING_CAPACITY) +
                              " readings): from now on the oldest are dropped until the broker "
                              "can be reached\n");
      }
      drop_said = true;
    }
    waiting.push_back(json);
  }
}

// Once closing: send what waits until the deadline, then an orderly `offline` with a short
// wait for its acknowledgement.
MqttPublisher::Connection::Drain MqttPublisher::Connection::drain(Steady::time_point now) {
  if (!deadline && owner.closing_.load(std::memory_order_acquire) && owner.handover_.empty()) {
    // Counted from the end's asking, so that the log and the broker drain side by side.
    deadline = end_deadline(MQTT_DRAIN_PATIENCE);
  }
  if (!deadline) return Drain::Go;
  const bool all_sent = waiting.empty() && in_flight == 0;
  // With nothing left to send the end goes on at once: the allowance is a limit, not a wait.
  if (now < *deadline && !all_sent) return Drain::Go;
  if (connected && !offline_sent) {
    publish(&status_mid, status_topic, OFFLINE, true);
    offline_sent = true;
    deadline = now + OFFLINE_PATIENCE;
    return Drain::Again;
  }
  if (!connected || status_acknowledged || now >= *deadline) return Drain::End;
  return Drain::Go;
}

void MqttPublisher::Connection::keep_connected(Steady::time_point now) {
  const MqttUrl& url = owner.url_;
  if (!socket_open && now >= next_attempt && !deadline) {
    library_error.clear();
    openssl_error.clear();
    errno = 0;
    const int code = mosquitto_connect_async(handle, url.host.c_str(), url.port, KEEPALIVE_SECONDS);
    socket_open = code == MOSQ_ERR_SUCCESS;
    if (!socket_open) {
      owner.note_cause("cannot connect: " +
                       failure_text(code, errno, library_error, openssl_error));
    }
    attempt_began = now;
    next_attempt = now + pause;
    pause = std::min(pause * 2, LONGEST_PAUSE);
  }
  // A broker that takes the connection and never answers: the attempt is given up, to be made
  // again after the pause.
  if (socket_open && !connected && now - attempt_began >= MQTT_CONNECT_PATIENCE) {
    owner.note_cause("cannot connect: timed out, no answer within " +
                     std::to_string(MQTT_CONNECT_PATIENCE.count()) + " s");
    mosquitto_disconnect(handle);
    socket_open = false;
  }
  if (refused) {
    refused = false;
    mosquitto_disconnect(handle);
  }
  if (connected && announce) {
    announce = false;
    publish(&online_mid, status_topic, ONLINE, true);
  }
  if (connected && !offline_sent) discovery_turn(discovery, handle);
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
  // The disconnect callback clears it inside the loop.
  const bool was_connected = connected;
  errno = 0;
  const int code = mosquitto_loop(handle, LOOP_MILLISECONDS, 1);
  if (code == MOSQ_ERR_SUCCESS) return;
  const int error_number = errno;
  // A refusal has been named by the connect callback already.
  if (!refused) {
    owner.note_cause(
        lost_text(was_connected, failure_text(code, error_number, library_error, openssl_error)));
  }
  socket_open = false;
  connected = false;
}

int MqttPublisher::Connection::publish(int* mid, const std::string& topic, std::string_view payload,
                                       bool retain) const {
  return mosquitto_publish(handle, mid, topic.c_str(), static_cast<int>(payload.size()),
                           payload.data(), QOS, retain);
}

void MqttPublisher::Connection::on_connect(mosquitto* /*handle*/, void* context, int code) {
  auto* link = static_cast<Connection*>(context);
  if (code != 0) {
    link->owner.note_cause(std::string("the broker refused the connection: ") +
                           mosquitto_connack_string(code));
    link->refused = true;
    return;
  }
  link->owner.note_cause({});
  link->connected = true;
  link->announce = true;
  discovery_connected(link->discovery);
}

void MqttPublisher::Connection::on_log(mosquitto* /*handle*/, void* context, int level,
                                       const char* text) {
  if ((level & MOSQ_LOG_ERR) == 0 || text == nullptr) return;
  auto* link = static_cast<Connection*>(context);
  std::string_view line(text);
  if (line.starts_with(OPENSSL_ERROR)) {
    // The first names the cause; the ones after it, the layers it went through.
    if (link->openssl_error.empty()) link->openssl_error = openssl_reason(line);
    return;
  }
  if (line.starts_with(LIBRARY_ERROR)) line.remove_prefix(LIBRARY_ERROR.size());
  link->library_error = without_full_stop(std::string(line));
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
  if (mid == link->online_mid) return;
  if (discovery_acknowledged(link->discovery, mid)) return;
  if (link->in_flight > 0) --link->in_flight;
  link->owner.sent_.fetch_add(1, std::memory_order_relaxed);
}

void MqttPublisher::Connection::on_message(mosquitto* /*handle*/, void* context,
                                           const mosquitto_message* message) {
  discovery_message(static_cast<Connection*>(context)->discovery, *message);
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

void set_mqtt_login(mosquitto* handle, const MqttUrl& url, bool has_password,
                    const std::string& password, const std::string& ca_file) {
  if (!url.user.empty() || has_password) {
    mosquitto_username_pw_set(handle, url.user.empty() ? nullptr : url.user.c_str(),
                              has_password ? password.c_str() : nullptr);
  }
  if (url.tls) {
    const SystemStore store = system_store();
    if (!ca_file.empty()) {
      mosquitto_tls_set(handle, ca_file.c_str(), nullptr, nullptr, nullptr, nullptr);
    } else if (mosquitto_tls_set(handle, store.file, store.directory, nullptr, nullptr, nullptr) !=
               MOSQ_ERR_SUCCESS) {
      mosquitto_int_option(handle, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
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
  discovery_prefix_ = settings.discovery_prefix;
  version_ = settings.version;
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

void MqttPublisher::note_cause(std::string cause) {
  // The library's lines carry outside text (the CA file's path) as it is.
  cause = message_line(cause);
  {
    const std::lock_guard lock(cause_mutex_);
    if (cause == cause_) return;
    cause_ = cause;
  }
  if (!cause.empty() && say_on_stderr_) {
    say_on_standard_error("kestuvan: MQTT " + mqtt_url_text(url_) + ": " + cause + "\n");
  }
}

void MqttPublisher::begin_finish() { closing_.store(true, std::memory_order_release); }

bool MqttPublisher::finish(std::chrono::milliseconds patience) {
  begin_finish();
  if (thread_.join_until(Steady::now() + patience)) return true;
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
  if (parts.empty()) return parts;
  {
    const std::lock_guard lock(cause_mutex_);
    if (!cause_.empty()) add(cause_);
  }
  return parts.empty() ? parts : "MQTT " + mqtt_url_text(url_) + ": " + parts;
}

void finish_mqtt_publisher(void* context) {
  auto* publisher = static_cast<MqttPublisher*>(context);
  // The thread keeps to its own deadline from the end's asking; the margin is for `offline`.
  const auto left =
      end_deadline(MQTT_DRAIN_PATIENCE + OFFLINE_PATIENCE + OFFLINE_PATIENCE / 2) - Steady::now();
  publisher->finish(std::max(std::chrono::milliseconds(0),
                             std::chrono::duration_cast<std::chrono::milliseconds>(left)));
  const std::string line = publisher->summary();
  if (!line.empty()) say_on_standard_error("kestuvan: " + line + "\n");
}

}  // namespace kestuvan
