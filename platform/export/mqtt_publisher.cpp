#include "platform/export/mqtt_publisher.h"

#include <mosquitto.h>
#include <unistd.h>

#include <deque>

#include "platform/io/fd_io.h"
#include "platform/io/setting_text.h"
#include "platform/io/setup_error.h"
#include "platform/io/small_file.h"
#include "platform/log/refresh_log_file.h"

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

// The thread's own state; libmosquitto's callbacks run inside mosquitto_loop on that thread.
struct MqttPublisher::Connection {
  MqttPublisher* owner = nullptr;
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

  ~Connection() {
    if (handle != nullptr) mosquitto_destroy(handle);
  }
};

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
  thread_ = std::thread(&MqttPublisher::run, this);
}

MqttPublisher::~MqttPublisher() {
  closing_.store(true, std::memory_order_release);
  // The thread keeps to its own drain deadline, so this wait is bounded.
  if (thread_.joinable()) thread_.join();
}

void MqttPublisher::record_at(const RefreshRecord& record, std::int64_t wall_nanoseconds) noexcept {
  if (closing_.load(std::memory_order_relaxed)) return;
  if (!handover_.push(Entry{record, wall_nanoseconds})) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
  }
}

std::string MqttPublisher::description() const { return mqtt_url_text(url_); }

void MqttPublisher::run() {
  Connection link;
  link.owner = this;
  link.reading_topic = url_.topic + "/reading";
  link.status_topic = url_.topic + "/status";
  link.handle = mosquitto_new(nullptr, true, &link);
  if (link.handle == nullptr) {
    finished_.store(true);
    return;
  }
  mosquitto* handle = link.handle;
  mosquitto_int_option(handle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  if (!url_.user.empty() || has_password_) {
    mosquitto_username_pw_set(handle, url_.user.empty() ? nullptr : url_.user.c_str(),
                              has_password_ ? password_.c_str() : nullptr);
  }
  mosquitto_will_set(handle, link.status_topic.c_str(), static_cast<int>(OFFLINE.size()),
                     OFFLINE.data(), QOS, true);
  if (url_.tls) {
    if (ca_file_.empty()) {
      mosquitto_int_option(handle, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    } else {
      mosquitto_tls_set(handle, ca_file_.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
  }
  mosquitto_connect_callback_set(handle, [](mosquitto*, void* context, int code) {
    auto* state = static_cast<Connection*>(context);
    MqttPublisher* self = state->owner;
    if (code != 0) {
      const int before = self->refusal_.exchange(code);
      if (before != code && self->say_on_stderr_) {
        write_all(STDERR_FILENO, "kestuvan: MQTT " + mqtt_url_text(self->url_) +
                                     ": the broker refused the connection: " +
                                     mosquitto_connack_string(code) + "\n");
      }
      state->refused = true;
      return;
    }
    self->refusal_.store(0);
    state->connected = true;
    state->announce = true;
  });
  mosquitto_disconnect_callback_set(handle, [](mosquitto*, void* context, int) {
    static_cast<Connection*>(context)->connected = false;
  });
  mosquitto_publish_callback_set(handle, [](mosquitto*, void* context, int mid) {
    auto* state = static_cast<Connection*>(context);
    if (mid == state->status_mid) {
      state->status_acknowledged = true;
      return;
    }
    if (state->in_flight > 0) --state->in_flight;
    state->owner->sent_.fetch_add(1, std::memory_order_relaxed);
  });

  std::chrono::seconds pause = FIRST_PAUSE;
  auto next_attempt = Steady::now();
  std::optional<Steady::time_point> deadline;
  bool offline_sent = false;
  std::string json;
  Entry entry;
  for (;;) {
    while (handover_.pop(entry)) {
      json.clear();
      append_reading_json(entry.record, local_time(entry.wall_nanoseconds), json);
      if (link.waiting.size() == WAITING_CAPACITY) {
        link.waiting.pop_front();
        dropped_.fetch_add(1, std::memory_order_relaxed);
      }
      link.waiting.push_back(json);
    }
    const auto now = Steady::now();
    if (!deadline && closing_.load(std::memory_order_acquire) && handover_.empty()) {
      deadline = now + MQTT_DRAIN_PATIENCE;
    }
    const bool all_sent = link.waiting.empty() && link.in_flight == 0;
    if (deadline && (now >= *deadline || (all_sent && (offline_sent || !link.connected)))) {
      if (link.connected && !offline_sent) {
        mosquitto_publish(handle, &link.status_mid, link.status_topic.c_str(),
                          static_cast<int>(OFFLINE.size()), OFFLINE.data(), QOS, true);
        offline_sent = true;
        deadline = now + std::chrono::milliseconds(200);
        continue;
      }
      if (!link.connected || link.status_acknowledged || now >= *deadline) break;
    }
    if (!link.socket_open && now >= next_attempt && !deadline) {
      const int code =
          mosquitto_connect_async(handle, url_.host.c_str(), url_.port, KEEPALIVE_SECONDS);
      link.socket_open = code == MOSQ_ERR_SUCCESS;
      next_attempt = now + pause;
      pause = std::min(pause * 2, LONGEST_PAUSE);
    }
    if (link.refused) {
      link.refused = false;
      mosquitto_disconnect(handle);
    }
    if (link.connected && link.announce) {
      link.announce = false;
      mosquitto_publish(handle, nullptr, link.status_topic.c_str(), static_cast<int>(ONLINE.size()),
                        ONLINE.data(), QOS, true);
    }
    if (link.connected) {
      pause = FIRST_PAUSE;
      while (!offline_sent && !link.waiting.empty() && link.in_flight < IN_FLIGHT) {
        const std::string& front = link.waiting.front();
        if (mosquitto_publish(handle, nullptr, link.reading_topic.c_str(),
                              static_cast<int>(front.size()), front.data(), QOS,
                              false) != MOSQ_ERR_SUCCESS) {
          break;
        }
        ++link.in_flight;
        link.waiting.pop_front();
      }
    }
    if (link.socket_open) {
      if (mosquitto_loop(handle, LOOP_MILLISECONDS, 1) != MOSQ_ERR_SUCCESS) {
        link.socket_open = false;
        link.connected = false;
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(LOOP_MILLISECONDS));
    }
  }
  if (link.connected) {
    mosquitto_disconnect(handle);
    mosquitto_loop(handle, LOOP_MILLISECONDS, 1);
  }
  unsent_.store(link.waiting.size() + static_cast<std::size_t>(link.in_flight));
  finished_.store(true, std::memory_order_release);
}

bool MqttPublisher::finish(std::chrono::milliseconds patience) {
  closing_.store(true, std::memory_order_release);
  // The thread keeps to the patience itself; the margin is for its orderly `offline`.
  const auto deadline = Steady::now() + patience + std::chrono::milliseconds(500);
  while (!finished_.load(std::memory_order_acquire)) {
    if (Steady::now() >= deadline) {
      late_.store(true);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (thread_.joinable()) thread_.join();
  return true;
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
