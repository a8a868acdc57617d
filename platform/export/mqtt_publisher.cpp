#include "platform/export/mqtt_publisher.h"

#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "platform/io/setting_text.h"
#include "platform/io/setup_error.h"
#include "platform/io/small_file.h"
#include "platform/log/refresh_log_file.h"
#include "platform/process/exit_steps.h"
#include "platform/process/standard_error.h"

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
  int online_mid = -1;  // not a reading: its acknowledgement is not counted
  Steady::time_point attempt_began{};
  // What libmosquitto logged as errors in this attempt: its latest line of its own, and the
  // first reason OpenSSL gave through it.
  std::string library_error;
  std::string openssl_error;
  bool drop_said = false;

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
    const SystemStore store = system_store();
    if (!ca_file_.empty()) {
      mosquitto_tls_set(handle, ca_file_.c_str(), nullptr, nullptr, nullptr, nullptr);
    } else if (mosquitto_tls_set(handle, store.file, store.directory, nullptr, nullptr, nullptr) !=
               MOSQ_ERR_SUCCESS) {
      mosquitto_int_option(handle, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    }
  }
  mosquitto_connect_callback_set(handle, [](mosquitto*, void* context, int code) {
    auto* state = static_cast<Connection*>(context);
    MqttPublisher* self = state->owner;
    if (code != 0) {
      self->note_cause(std::string("the broker refused the connection: ") +
                       mosquitto_connack_string(code));
      state->refused = true;
      return;
    }
    self->note_cause({});
    state->connected = true;
    state->announce = true;
  });
  mosquitto_log_callback_set(handle, [](mosquitto*, void* context, int level, const char* text) {
    if ((level & MOSQ_LOG_ERR) == 0 || text == nullptr) return;
    auto* state = static_cast<Connection*>(context);
    std::string_view line(text);
    if (line.starts_with(OPENSSL_ERROR)) {
      // The first names the cause; the ones after it, the layers it went through.
      if (state->openssl_error.empty()) state->openssl_error = openssl_reason(line);
      return;
    }
    if (line.starts_with(LIBRARY_ERROR)) line.remove_prefix(LIBRARY_ERROR.size());
    state->library_error = without_full_stop(std::string(line));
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
    if (mid == state->online_mid) return;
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
        if (!link.drop_said && say_on_stderr_) {
          say_on_standard_error("kestuvan: MQTT " + mqtt_url_text(url_) + ": the queue is full (" +
                                std::to_string(WAITING_CAPACITY) +
                                " readings): from now on the oldest are dropped until the broker "
                                "can be reached\n");
        }
        link.drop_said = true;
      }
      link.waiting.push_back(json);
    }
    const auto now = Steady::now();
    if (!deadline && closing_.load(std::memory_order_acquire) && handover_.empty()) {
      // Counted from the end's asking, so that the log and the broker drain side by side.
      deadline = end_deadline(MQTT_DRAIN_PATIENCE);
    }
    const bool all_sent = link.waiting.empty() && link.in_flight == 0;
    // With nothing left to send the end goes on at once: the allowance is a limit, not a wait.
    if (deadline && (now >= *deadline || all_sent)) {
      if (link.connected && !offline_sent) {
        mosquitto_publish(handle, &link.status_mid, link.status_topic.c_str(),
                          static_cast<int>(OFFLINE.size()), OFFLINE.data(), QOS, true);
        offline_sent = true;
        deadline = now + OFFLINE_PATIENCE;
        continue;
      }
      if (!link.connected || link.status_acknowledged || now >= *deadline) break;
    }
    // Closing, with no connection and none being made: nothing can be sent any more.
    if (deadline && !link.socket_open && !link.connected) break;
    if (!link.socket_open && now >= next_attempt && !deadline) {
      link.library_error.clear();
      link.openssl_error.clear();
      errno = 0;
      const int code =
          mosquitto_connect_async(handle, url_.host.c_str(), url_.port, KEEPALIVE_SECONDS);
      link.socket_open = code == MOSQ_ERR_SUCCESS;
      if (!link.socket_open) {
        note_cause("cannot connect: " +
                   failure_text(code, errno, link.library_error, link.openssl_error));
      }
      link.attempt_began = now;
      next_attempt = now + pause;
      pause = std::min(pause * 2, LONGEST_PAUSE);
    }
    // A broker that takes the connection and never answers: the attempt is given up, to be
    // made again after the pause.
    if (link.socket_open && !link.connected && now - link.attempt_began >= MQTT_CONNECT_PATIENCE) {
      note_cause("cannot connect: timed out, no answer within " +
                 std::to_string(MQTT_CONNECT_PATIENCE.count()) + " s");
      mosquitto_disconnect(handle);
      link.socket_open = false;
    }
    if (link.refused) {
      link.refused = false;
      mosquitto_disconnect(handle);
    }
    if (link.connected && link.announce) {
      link.announce = false;
      mosquitto_publish(handle, &link.online_mid, link.status_topic.c_str(),
                        static_cast<int>(ONLINE.size()), ONLINE.data(), QOS, true);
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
      // The disconnect callback clears it inside the loop.
      const bool was_connected = link.connected;
      errno = 0;
      const int code = mosquitto_loop(handle, LOOP_MILLISECONDS, 1);
      if (code != MOSQ_ERR_SUCCESS) {
        const int error_number = errno;
        // A refusal has been named by the connect callback already.
        if (!link.refused) {
          note_cause(lost_text(was_connected, failure_text(code, error_number, link.library_error,
                                                           link.openssl_error)));
        }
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
  const auto deadline = Steady::now() + patience;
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
