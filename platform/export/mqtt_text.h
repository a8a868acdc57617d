#pragma once
// The pure parts of publishing to an MQTT broker: the broker's URL and the JSON of a reading.

#include <optional>
#include <string>
#include <string_view>

#include "platform/log/log_row.h"

namespace kestuvan {

inline constexpr int MQTT_PORT = 1883;
inline constexpr int MQTTS_PORT = 8883;

// mqtt://[USER@]HOST[:PORT]/TOPIC or mqtts://...
struct MqttUrl {
  bool tls = false;
  std::string user;  // empty: no user name
  std::string host;  // an IPv6 literal without its brackets
  int port = MQTT_PORT;
  std::string topic;  // the base of TOPIC/reading and TOPIC/status
};

struct MqttUrlParse {
  std::optional<MqttUrl> url;
  std::string problem;  // why it was refused, e.g. "it has no topic after the host"
};

// Refused, besides a malformed URL: a password in it, a host that no name or address can be, a
// topic with a wildcard, one too long for MQTT, or one that is not UTF-8 free of control
// characters (what libmosquitto would refuse to publish to).
MqttUrlParse parse_mqtt_url(std::string_view text);

// The URL as given, for a refusal: its password, if it holds one, shown as ***.
std::string mqtt_url_shown(std::string_view text);

// The URL again, for the start-up line and the end line: without the user name, escaped and
// cut as a refused one is (escaped_setting in platform/io/setting_text.h).
std::string mqtt_url_text(const MqttUrl& url);

// One JSON object with a member for each of the log's columns, in their order: numbers bare,
// words as strings; an empty cell, and a number JSON cannot carry (infinite, not a number), as
// null, so that every number is finite.
void append_reading_json(const RefreshRecord& record, const LocalTime& time, std::string& json);

// Whether `text` is UTF-8 free of control characters, as libmosquitto asks of a topic and a user
// name.
bool mqtt_text(std::string_view text);

// `text` as a JSON string, quotes and control characters escaped.
void append_json_string(std::string_view text, std::string& json);

}  // namespace kestuvan
