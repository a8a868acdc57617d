/*
 * Turns the settings and one fixed table of entities into the topics and JSON payloads of Home
 * Assistant's discovery, without any network call. The device and origin text is built once and
 * joined to the end of each entity's config. Configs and removals derive their topics through the
 * same helper, so a removal lands on the topic its config was published to. The publisher fetches
 * the configs when it sets up its connection, and sends them after each connect and at each birth
 * message.
 */
#include "platform/export/mqtt_discovery.h"

#include <algorithm>
#include <array>

#include "measurement/refresh_period.h"
#include "platform/export/mqtt_text.h"
#include "platform/log/log_row.h"

namespace kestuvan {
namespace {

constexpr int EXPIRE_AFTER_REFRESHES = 5;
// The readings' QoS, so that Home Assistant subscribes with it too.
constexpr int READING_QOS = 1;
constexpr std::string_view MEASUREMENT = "measurement";
constexpr std::string_view TOTAL_INCREASING = "total_increasing";
constexpr std::string_view RPM = "rpm";
// MQTT writes a string's length in two bytes, so a topic can't be longer than this.
constexpr std::size_t LONGEST_TOPIC = 65535;

// Home Assistant has no class for a rotational speed, so the speeds have none; the totals are
// the 64-bit ones, which never stop, and a restart that drops them is read as a new cycle.
constexpr std::array<DiscoveryEntity, 7> ENTITIES{{
    {"speed", "Speed", RPM, "", MEASUREMENT, {}, false},
    {"precise_speed", "Precise speed", RPM, "", MEASUREMENT, {}, false},
    {"direction", "Direction", "", "enum", "", DIRECTION_WORDS, false},
    {"turns_clockwise_total", "Turns clockwise", "", "", TOTAL_INCREASING, {}, false},
    {"turns_counterclockwise_total",
     "Turns counter-clockwise",
     "",
     "",
     TOTAL_INCREASING,
     {},
     false},
    {"direction_changes_total", "Direction changes", "", "", TOTAL_INCREASING, {}, false},
    {"possibly_lost", "Changes possibly lost", "", "", MEASUREMENT, {}, true},
}};

// Plain ASCII ranges, free of the locale; each byte of a multi-byte UTF-8 character falls outside
// them, whether char is signed or not.
bool object_id_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// With prefix "homeassistant", topic "lab/rotor1" and key "speed":
// homeassistant/sensor/kestuvan_lab_rotor1_speed/config.
std::string config_topic(const std::string& prefix, std::string_view topic,
                         const DiscoveryEntity& entity) {
  return prefix + "/sensor/" + discovery_node_id(topic) + "_" + std::string(entity.key) + "/config";
}

// A JSON member `"name":` with a separating comma before all but the first.
void append_name(std::string_view name, std::string& json) {
  // Only a just-opened object ends in a brace of this kind, so no flag is needed for the first
  // member; `json` must already hold that brace, as back() needs a non-empty string.
  if (json.back() != '{') json.push_back(',');
  append_json_string(name, json);
  json.push_back(':');
}

// An empty value leaves the member out altogether, which is how the table's empty unit, device
// class and state class stay unset.
void append_text_member(std::string_view name, std::string_view value, std::string& json) {
  if (value.empty()) return;
  append_name(name, json);
  append_json_string(value, json);
}

void append_number_member(std::string_view name, int value, std::string& json) {
  append_name(name, json);
  json.append(std::to_string(value));
}

// The one device all the entities belong to, and the program that announced them.
std::string device_and_origin(const DiscoverySettings& settings) {
  std::string json = "{";
  append_name("device", json);
  json.append("{");
  append_name("identifiers", json);
  json.push_back('[');
  append_json_string(discovery_node_id(settings.topic), json);
  json.push_back(']');
  append_text_member("name", "KESTUVAN " + settings.topic, json);
  append_text_member("model", "KESTUVAN rotor", json);
  append_text_member("sw_version", settings.version, json);
  json.push_back('}');
  append_name("origin", json);
  json.append("{");
  append_text_member("name", "kestuvan", json);
  append_text_member("sw_version", settings.version, json);
  json.push_back('}');
  json.push_back('}');
  return json;
}

std::string entity_config(const DiscoverySettings& settings, const DiscoveryEntity& entity,
                          std::string_view device) {
  std::string json = "{";
  append_text_member("name", entity.name, json);
  // The same id as in the config's topic, so it changes when the settings' topic does.
  append_text_member("unique_id", discovery_node_id(settings.topic) + "_" + std::string(entity.key),
                     json);
  append_text_member("state_topic", settings.topic + "/reading", json);
  // A null renders as "None", which Home Assistant reads as unknown.
  append_text_member("value_template", "{{ value_json." + std::string(entity.key) + " }}", json);
  // The publisher's `online` and `offline` are Home Assistant's default availability payloads, so
  // the config need not name them.
  append_text_member("availability_topic", settings.topic + "/status", json);
  append_number_member("expire_after", discovery_expire_after_seconds(), json);
  append_number_member("qos", READING_QOS, json);
  append_text_member("unit_of_measurement", entity.unit, json);
  append_text_member("device_class", entity.device_class, json);
  append_text_member("state_class", entity.state_class, json);
  if (!entity.options.empty()) {
    append_name("options", json);
    json.push_back('[');
    for (const std::string_view option : entity.options) {
      if (json.back() != '[') json.push_back(',');
      append_json_string(option, json);
    }
    json.push_back(']');
  }
  if (entity.diagnostic) append_text_member("entity_category", "diagnostic", json);
  // The device and the origin, shared: `device` without its opening brace.
  json.push_back(',');
  // The last brace of `device` closes this config too, so none is added here and nothing may be
  // appended after it.
  json.append(device.substr(1));
  return json;
}

}  // namespace

std::span<const DiscoveryEntity> discovery_entities() { return ENTITIES; }

int discovery_expire_after_seconds() {
  // Rounded up to whole seconds, so that the expiry is never shorter than the refreshes it allows
  // for: 2.5 s would give 3, and 10 s stays 10.
  constexpr double seconds = EXPIRE_AFTER_REFRESHES * REFRESH_PERIOD_SECONDS;
  constexpr int whole = static_cast<int>(seconds);
  return whole + (seconds > whole ? 1 : 0);
}

std::string discovery_prefix_problem(std::string_view prefix, std::string_view topic) {
  if (prefix.empty()) return "it is empty";
  if (prefix.find_first_of("+#") != std::string_view::npos) return "it holds a wildcard (+ or #)";
  if (prefix.starts_with('/') || prefix.ends_with('/')) return "it begins or ends with /";
  if (!mqtt_text(prefix)) return "it is not UTF-8 without control characters, as MQTT asks";
  // TOPIC/status would be PREFIX/status, where Home Assistant says it has started.
  if (prefix == topic) return "it is the readings' topic as well";
  // The topics differ only in their keys, so the longest key decides:
  // "turns_counterclockwise_total" has 28 bytes and the fixed parts 25, which leaves 65482 for
  // prefix and topic together.
  std::size_t longest = 0;
  for (const DiscoveryEntity& entity : ENTITIES) {
    longest = std::max(longest, config_topic(std::string(prefix), topic, entity).size());
  }
  if (longest > LONGEST_TOPIC) {
    return "the configs' topics under it would be longer than MQTT's 65535 bytes";
  }
  return {};
}

// Works byte by byte, so the id is as long as the topic plus nine, and a two-byte character
// becomes two underscores.
std::string discovery_node_id(std::string_view topic) {
  std::string id = "kestuvan_";
  for (const char c : topic) id.push_back(object_id_character(c) ? c : '_');
  return id;
}

// The publisher subscribes to this as a filter, which is one reason the prefix may hold no
// wildcard.
std::string discovery_birth_topic(std::string_view prefix) {
  return std::string(prefix) + "/status";
}

std::vector<RetainedMessage> discovery_configs(const DiscoverySettings& settings) {
  const std::string device = device_and_origin(settings);
  std::vector<RetainedMessage> configs;
  configs.reserve(ENTITIES.size());
  for (const DiscoveryEntity& entity : ENTITIES) {
    configs.push_back({config_topic(settings.prefix, settings.topic, entity),
                       entity_config(settings, entity, device)});
  }
  return configs;
}

// Needs the prefix and topic the configs were announced with; the version plays no part. Sent as
// retained, an empty payload also clears the config the broker keeps.
std::vector<RetainedMessage> discovery_removals(const DiscoverySettings& settings) {
  std::vector<RetainedMessage> removals;
  removals.reserve(ENTITIES.size());
  for (const DiscoveryEntity& entity : ENTITIES)
    removals.push_back({config_topic(settings.prefix, settings.topic, entity), {}});
  return removals;
}

}  // namespace kestuvan
