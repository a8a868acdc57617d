#pragma once
// What Home Assistant asks of an MQTT discovery config, checked as Home Assistant reads it: the
// topic's grammar, the keys it knows (and no abbreviation beside them), the value template's key
// in the reading, the reading's values against the entity's class. The configs are read by jq.

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/json_query.h"

namespace kestuvan::testing {

// Home Assistant's full names for an MQTT sensor's keys, its device's and its origin's
// (home-assistant.io/integrations/sensor.mqtt, and the device and origin mappings of MQTT
// discovery).
inline const std::set<std::string> SENSOR_KEYS{"availability",
                                               "availability_mode",
                                               "availability_template",
                                               "availability_topic",
                                               "default_entity_id",
                                               "device",
                                               "device_class",
                                               "enabled_by_default",
                                               "encoding",
                                               "entity_category",
                                               "entity_picture",
                                               "expire_after",
                                               "force_update",
                                               "icon",
                                               "json_attributes_template",
                                               "json_attributes_topic",
                                               "last_reset_value_template",
                                               "name",
                                               "object_id",
                                               "options",
                                               "origin",
                                               "payload_available",
                                               "payload_not_available",
                                               "platform",
                                               "qos",
                                               "state_class",
                                               "state_topic",
                                               "suggested_display_precision",
                                               "unique_id",
                                               "unit_of_measurement",
                                               "value_template"};
inline const std::set<std::string> DEVICE_KEYS{"configuration_url", "connections",  "hw_version",
                                               "identifiers",       "manufacturer", "model",
                                               "model_id",          "name",         "serial_number",
                                               "suggested_area",    "sw_version",   "via_device"};
inline const std::set<std::string> ORIGIN_KEYS{"name", "sw_version", "support_url"};
// The abbreviations Home Assistant also takes for those keys: a config mixing them in is one
// that only some versions read as meant.
inline const std::set<std::string> ABBREVIATIONS{"avty",
                                                 "avty_mode",
                                                 "avty_t",
                                                 "avty_tpl",
                                                 "dev",
                                                 "dev_cla",
                                                 "e",
                                                 "en",
                                                 "ent_cat",
                                                 "ent_pic",
                                                 "exp_aft",
                                                 "frc_upd",
                                                 "ic",
                                                 "json_attr_t",
                                                 "json_attr_tpl",
                                                 "lrst_val_tpl",
                                                 "o",
                                                 "obj_id",
                                                 "ops",
                                                 "p",
                                                 "pl_avail",
                                                 "pl_not_avail",
                                                 "stat_cla",
                                                 "stat_t",
                                                 "sug_dsp_prc",
                                                 "uniq_id",
                                                 "unit_of_meas",
                                                 "val_tpl",
                                                 "cns",
                                                 "cu",
                                                 "hw",
                                                 "ids",
                                                 "mf",
                                                 "mdl",
                                                 "mdl_id",
                                                 "sa",
                                                 "sn",
                                                 "sw",
                                                 "url"};

// `<prefix>/<component>/[<node_id>/]<object_id>/config`, ids of [a-zA-Z0-9_-]: the object id
// of a sensor's config topic, nullopt when the topic is not one.
inline std::optional<std::string> sensor_object_id(const std::string& topic,
                                                   const std::string& prefix) {
  if (!topic.starts_with(prefix + "/")) return std::nullopt;
  static const std::regex grammar(R"(([a-z_]+)/(?:([a-zA-Z0-9_-]+)/)?([a-zA-Z0-9_-]+)/config)");
  std::smatch parts;
  const std::string rest = topic.substr(prefix.size() + 1);
  if (!std::regex_match(rest, parts, grammar) || parts[1] != "sensor") return std::nullopt;
  return parts[3].str();
}

// A config as jq reads it: its keys, its device's and origin's, its options, its text members.
struct ConfigFacts {
  std::vector<std::string> keys;
  std::vector<std::string> device_keys;
  std::vector<std::string> origin_keys;
  std::vector<std::string> options;
  std::map<std::string, std::string> text;  // the members whose values are strings
  std::string device;                       // the device block, compact
  std::string expire_after;                 // as jq writes it; empty when missing

  // A string member's value; empty when there is none.
  std::string member(const std::string& key) const {
    const auto found = text.find(key);
    return found == text.end() ? std::string() : found->second;
  }
};

// nullopt when jq cannot read `payload` as a JSON object.
inline std::optional<ConfigFacts> config_facts(const std::string& payload) {
  const std::optional<std::string> lines =
      jq(payload,
         R"((keys_unsorted[] | "key " + .), (.device // {} | keys_unsorted[] | "device_key " + .),)"
         R"( (.origin // {} | keys_unsorted[] | "origin_key " + .),)"
         R"( (.options // [] | .[] | "option " + .), ("device " + (.device | tojson)),)"
         R"( ("expire_after " + (.expire_after | tostring)),)"
         R"( (to_entries[] | select(.value | type == "string") | "text " + .key + " " + .value))",
         true);
  if (!lines) return std::nullopt;
  ConfigFacts facts;
  std::istringstream stream(*lines);
  for (std::string line; std::getline(stream, line);) {
    const std::size_t space = line.find(' ');
    const std::string kind = line.substr(0, space);
    const std::string value = line.substr(space + 1);
    if (kind == "key") facts.keys.push_back(value);
    if (kind == "device_key") facts.device_keys.push_back(value);
    if (kind == "origin_key") facts.origin_keys.push_back(value);
    if (kind == "option") facts.options.push_back(value);
    if (kind == "device") facts.device = value;
    if (kind == "expire_after") facts.expire_after = value == "null" ? "" : value;
    if (kind == "text") {
      const std::size_t gap = value.find(' ');
      facts.text[value.substr(0, gap)] = value.substr(gap + 1);
    }
  }
  return facts;
}

// The keys Home Assistant does not know, each with where it stands; empty when all are known.
inline std::string unknown_keys(const ConfigFacts& facts) {
  std::string found;
  const auto check = [&found](const std::vector<std::string>& keys,
                              const std::set<std::string>& known, const char* where) {
    for (const std::string& key : keys) {
      if (known.contains(key)) continue;
      found += std::string(" ") + where + key +
               (ABBREVIATIONS.contains(key) ? " (an abbreviation)" : " (unknown)");
    }
  };
  check(facts.keys, SENSOR_KEYS, "");
  check(facts.device_keys, DEVICE_KEYS, "device.");
  check(facts.origin_keys, ORIGIN_KEYS, "origin.");
  return found;
}

// The key `{{ value_json.KEY }}` reads; nullopt for another template.
inline std::optional<std::string> template_key(const std::string& value_template) {
  static const std::regex form(R"(\{\{ value_json\.([a-z_]+) \}\})");
  std::smatch parts;
  if (!std::regex_match(value_template, parts, form)) return std::nullopt;
  return parts[1].str();
}

// How the entity's values in `readings` (a JSON array of readings) break its class; empty when
// they fit: a measurement's and a total's are numbers or null, a total's whole and never
// falling, an enum's among its options or null.
inline std::string state_type_problems(const ConfigFacts& facts, const std::string& readings) {
  const std::optional<std::string> key =
      template_key(facts.text.count("value_template") != 0 ? facts.text.at("value_template") : "");
  if (!key) return "no template reading a key";
  const std::string values = "[.[] | ." + *key + "]";
  const std::string state_class = facts.member("state_class");
  const std::string device_class = facts.member("device_class");
  std::string problems;
  if (state_class == "measurement" || state_class == "total_increasing") {
    const auto types = jq(readings, values + " | map(type) | unique | join(\",\")", true);
    if (types != "number" && types != "null,number" && types != "null") {
      problems += " " + *key + " holds " + types.value_or("nothing jq reads");
    }
  }
  if (state_class == "total_increasing") {
    const auto rising = jq(readings,
                           values +
                               " | map(numbers) | (map(. == floor) | all) and "
                               "([range(1; length) as $i | .[$i] >= .[$i - 1]] | all)",
                           true);
    if (rising != "true") problems += " " + *key + " is not whole and rising";
  }
  if (device_class == "enum") {
    if (!state_class.empty()) problems += " an enum with a state class";
    if (!facts.member("unit_of_measurement").empty()) problems += " an enum with a unit";
    const auto seen = jq(readings, values + " | map(select(. != null)) | unique | .[]", true);
    std::istringstream lines(seen.value_or(""));
    for (std::string value; std::getline(lines, value);) {
      if (std::find(facts.options.begin(), facts.options.end(), value) == facts.options.end()) {
        problems += " " + *key + " holds " + value + ", not an option";
      }
    }
  }
  return problems;
}

}  // namespace kestuvan::testing
