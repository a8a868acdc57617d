#pragma once
// Takes a retired rotor out of Home Assistant: one connection to the broker, on the calling
// thread, that replaces each discovery config with an empty retained one and ends. No sensor is
// opened and no thread started.

#include <chrono>
#include <cstddef>
#include <string_view>

#include "platform/export/mqtt_publisher.h"

namespace kestuvan {

inline constexpr std::chrono::milliseconds MQTT_REMOVAL_PATIENCE{10000};

// Publishes the removals of settings.discovery_prefix for the URL's topic (QoS 1, retained) and
// waits for the broker to acknowledge them all; returns how many. SetupError, one line, for a
// URL or file refused (`origin` names the URL's option or variable), a broker that cannot be
// reached or refuses the connection, or acknowledgements missing after `patience`.
std::size_t remove_discovered_entities(const MqttSettings& settings, std::string_view origin,
                                       std::chrono::milliseconds patience = MQTT_REMOVAL_PATIENCE);

}  // namespace kestuvan
