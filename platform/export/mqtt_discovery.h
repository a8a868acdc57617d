#pragma once
// Home Assistant's MQTT discovery as text: for each entity of the rotor, the retained config
// under PREFIX/sensor/<object_id>/config that makes it appear in Home Assistant with no YAML,
// and the empty payload that removes it. Pure over the settings; the publisher sends the pairs.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestuvan {

inline constexpr const char* MQTT_DISCOVERY_VARIABLE = "KESTUVAN_MQTT_DISCOVERY";

struct DiscoverySettings {
  std::string prefix;   // Home Assistant's discovery prefix, e.g. "homeassistant"
  std::string topic;    // the base of TOPIC/reading and TOPIC/status
  std::string version;  // the program's: the device's and the origin's sw_version
};

// One sensor entity: a key of the published reading and how Home Assistant is to read it.
struct DiscoveryEntity {
  std::string_view key;                       // the reading's key; also ends the object id
  std::string_view name;                      // the entity's name beside the device's
  std::string_view unit;                      // empty: none
  std::string_view device_class;              // empty: none
  std::string_view state_class;               // empty: none
  std::span<const std::string_view> options;  // an enum's states
  bool diagnostic = false;                    // shown among the device's diagnostics
};

std::span<const DiscoveryEntity> discovery_entities();

// A value not seen for this long makes the entity unavailable: five refresh periods.
int discovery_expire_after_seconds();

// Why `prefix` cannot be the discovery prefix beside the readings' `topic`; empty when it can.
std::string discovery_prefix_problem(std::string_view prefix, std::string_view topic);

// "kestuvan_" and the topic, each character outside [A-Za-z0-9_-] as "_": the device's
// identifier and the start of every object id, e.g. "kestuvan_lab_rotor1".
std::string discovery_node_id(std::string_view topic);

// Where Home Assistant says `online` when it starts: PREFIX/status.
std::string discovery_birth_topic(std::string_view prefix);

struct RetainedMessage {
  std::string topic;
  std::string payload;
};

// One config per entity, in the order of discovery_entities().
std::vector<RetainedMessage> discovery_configs(const DiscoverySettings& settings);

// The same topics with empty payloads: Home Assistant removes the entities.
std::vector<RetainedMessage> discovery_removals(const DiscoverySettings& settings);

}  // namespace kestuvan
