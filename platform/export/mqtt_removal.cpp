/*
 * Clears retained discovery configs from the broker in one blocking session. The URL and files are
 * checked before a client is made; then it connects, publishes one empty message for each removal
 * and disconnects. The waits turn mosquitto_loop themselves, and its callbacks fill a Removal on
 * this function's stack that the wait conditions read. A wait that fails throws, and the end of
 * its text tells whether nothing was removed or some configs may remain.
 */
#include "platform/export/mqtt_removal.h"

#include <mosquitto.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/export/mqtt_discovery.h"
#include "platform/io/setup_error.h"

namespace kestuvan {
namespace {

constexpr int KEEPALIVE_SECONDS = 30;
constexpr int QOS = 1;
constexpr int LOOP_MILLISECONDS = 50;
constexpr const char* NOTHING_REMOVED = "; nothing was removed";
constexpr const char* SOME_LEFT = "; some entities may be left, run it again";

using Steady = std::chrono::steady_clock;

// What the callbacks saw, inside mosquitto_loop on this thread.
struct Removal {
  bool answered = false;  // the broker's CONNACK came
  int refusal = 0;        // its refusal, 0 for none
  std::size_t acknowledged = 0;
};

struct HandleDeleter {
  void operator()(mosquitto* handle) const { mosquitto_destroy(handle); }
};

// libmosquitto's reason for `code`, errno's text where it says a system call failed.
std::string cause(int code) {
  // errno is read here, so nothing that may change it should come between the failed call and this
  // one.
  return code == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(code);
}

}  // namespace

std::size_t remove_discovered_entities(const MqttSettings& given, std::string_view origin,
                                       std::chrono::milliseconds patience) {
  const MqttUrl url = accepted_mqtt_url(given.url, origin);
  MqttSettings settings = given;
  read_mqtt_files(settings);
  const std::string broker = "MQTT " + mqtt_url_text(url);
  const std::vector<RetainedMessage> removals =
      discovery_removals({settings.discovery_prefix, url.topic, settings.version});

  mosquitto_lib_init();
  // Declared before the handle and so destroyed after it: the callbacks hold this address for as
  // long as the handle lives.
  Removal removal;
  const std::unique_ptr<mosquitto, HandleDeleter> owned(mosquitto_new(nullptr, true, &removal));
  mosquitto* const handle = owned.get();
  if (handle == nullptr) {
    throw_setup_error(broker + ": cannot make a client", errno, "nothing was removed");
  }
  mosquitto_int_option(handle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  set_mqtt_login(handle, url, settings.password.has_value(), settings.password.value_or(""),
                 settings.ca_file);
  mosquitto_connect_callback_set(handle, [](mosquitto*, void* context, int code) {
    auto* state = static_cast<Removal*>(context);
    state->answered = true;
    state->refusal = code;
  });
  mosquitto_publish_callback_set(handle, [](mosquitto*, void* context, int) {
    ++static_cast<Removal*>(context)->acknowledged;
  });

  // One deadline serves both waits: with 10 s of patience, a broker that takes 4 s to answer
  // leaves 6 s for the acknowledgements.
  const auto deadline = Steady::now() + patience;
  // `late` and `failed` say what went wrong, `outcome` what was left behind.
  const auto wait_for = [&](auto done, const char* late, const char* failed, const char* outcome) {
    // The condition is tested before the clock, so an answer that came in the last turn still
    // counts, and an empty list of removals ends the second wait at once.
    while (!done()) {
      if (Steady::now() >= deadline) {
        throw SetupError(broker + ": " + late + " within " +
                         std::to_string(patience.count() / 1000) + " s" + outcome);
      }
      if (const int code = mosquitto_loop(handle, LOOP_MILLISECONDS, 1); code != MOSQ_ERR_SUCCESS) {
        throw SetupError(broker + ": " + failed + ": " + cause(code) + outcome);
      }
    }
  };
  // This only begins the connection; the CONNACK arrives through the callback during the wait
  // below.
  if (const int code =
          mosquitto_connect_async(handle, url.host.c_str(), url.port, KEEPALIVE_SECONDS);
      code != MOSQ_ERR_SUCCESS) {
    throw SetupError(broker + ": cannot reach the broker: " + cause(code) + NOTHING_REMOVED);
  }
  wait_for([&] { return removal.answered; }, "the broker did not answer", "cannot reach the broker",
           NOTHING_REMOVED);
  if (removal.refusal != 0) {
    throw SetupError(broker + ": the broker refused the connection: " +
                     mosquitto_connack_string(removal.refusal) + NOTHING_REMOVED);
  }
  // A message that could not be queued gets no acknowledgement, so the count below stays short and
  // the wait ends in an error.
  for (const RetainedMessage& message : removals) {
    // An empty retained payload: the broker forgets the config, Home Assistant the entity.
    mosquitto_publish(handle, nullptr, message.topic.c_str(), 0, nullptr, QOS, true);
  }
  wait_for([&] { return removal.acknowledged == removals.size(); },
           "the broker did not acknowledge every removal", "the connection failed", SOME_LEFT);
  // The removals are already acknowledged here, so the result of the goodbye and of its last loop
  // turn does not matter.
  mosquitto_disconnect(handle);
  mosquitto_loop(handle, LOOP_MILLISECONDS, 1);
  return removals.size();
}

}  // namespace kestuvan
