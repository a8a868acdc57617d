// Home Assistant's discovery configs as text, without a broker: the topics in Home Assistant's
// grammar, keys it knows, one device, templates that read the reading's keys, the readings'
// values fitting each entity's class, the ids made from the topic, the prefixes refused.
#include "platform/export/mqtt_discovery.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <vector>

#include "platform/export/mqtt_text.h"
#include "platform/log/log_row.h"
#include "tests/discovery_checks.h"

namespace kestuvan {
namespace {

using namespace kestuvan::testing;

const DiscoverySettings LAB{"homeassistant", "lab/rotor1", "1.0"};

std::set<std::string> reading_keys() {
  std::set<std::string> keys;
  for (const LogColumn& column : log_columns()) keys.insert(std::string(column.name));
  return keys;
}

TEST(MqttDiscovery, EachConfigIsInHomeAssistantsGrammarWithKeysItKnowsAndOneDevice) {
  if (!jq_here()) return;
  const std::vector<RetainedMessage> configs = discovery_configs(LAB);
  ASSERT_EQ(configs.size(), discovery_entities().size());
  std::set<std::string> unique_ids;
  std::set<std::string> devices;
  for (const RetainedMessage& config : configs) {
    const std::optional<std::string> object_id = sensor_object_id(config.topic, LAB.prefix);
    ASSERT_TRUE(object_id) << config.topic;
    const std::optional<ConfigFacts> facts = config_facts(config.payload);
    ASSERT_TRUE(facts) << "jq cannot read " << config.payload;
    EXPECT_EQ(unknown_keys(*facts), "") << config.payload;
    EXPECT_EQ(facts->member("unique_id"), *object_id) << "the object id is the unique id";
    EXPECT_TRUE(unique_ids.insert(facts->member("unique_id")).second) << facts->member("unique_id");
    EXPECT_EQ(facts->member("state_topic"), "lab/rotor1/reading");
    EXPECT_EQ(facts->member("availability_topic"), "lab/rotor1/status");
    EXPECT_EQ(facts->expire_after, "5") << "five refreshes of 0.98866 s";
    EXPECT_FALSE(facts->member("name").empty());
    const std::optional<std::string> key = template_key(facts->member("value_template"));
    ASSERT_TRUE(key) << facts->member("value_template");
    EXPECT_TRUE(reading_keys().contains(*key)) << *key << " is no key of the reading";
    EXPECT_EQ(facts->origin_keys, (std::vector<std::string>{"name", "sw_version"}));
    devices.insert(facts->device);
  }
  ASSERT_EQ(devices.size(), 1U) << "one device shared by all";
  EXPECT_EQ(*devices.begin(),
            R"({"identifiers":["kestuvan_lab_rotor1"],"name":"KESTUVAN lab/rotor1",)"
            R"("model":"KESTUVAN rotor","sw_version":"1.0"})");
  EXPECT_TRUE(unique_ids.contains("kestuvan_lab_rotor1_speed"));
}

// The figures Home Assistant is given, and how it is to keep them.
TEST(MqttDiscovery, TheEntitiesAreTheSpeedsTheDirectionTheTotalsAndTheLosses) {
  if (!jq_here()) return;
  struct Case {
    const char* key;
    const char* unit;
    const char* state_class;
    const char* device_class;
  };
  const Case cases[] = {
      {"speed", "rpm", "measurement", ""},
      {"precise_speed", "rpm", "measurement", ""},
      {"direction", "", "", "enum"},
      {"turns_clockwise_total", "", "total_increasing", ""},
      {"turns_counterclockwise_total", "", "total_increasing", ""},
      {"direction_changes_total", "", "total_increasing", ""},
      {"possibly_lost", "", "measurement", ""},
  };
  const std::vector<RetainedMessage> configs = discovery_configs(LAB);
  ASSERT_EQ(configs.size(), std::size(cases));
  for (std::size_t i = 0; i < configs.size(); ++i) {
    const Case& c = cases[i];
    ConfigFacts facts = *config_facts(configs[i].payload);
    EXPECT_EQ(template_key(facts.member("value_template")), c.key);
    EXPECT_EQ(facts.member("unit_of_measurement"), c.unit) << c.key;
    EXPECT_EQ(facts.member("state_class"), c.state_class) << c.key;
    EXPECT_EQ(facts.member("device_class"), c.device_class) << c.key;
    const std::vector<std::string> options =
        *c.device_class == '\0' ? std::vector<std::string>{}
                                : std::vector<std::string>{"clockwise", "counterclockwise"};
    EXPECT_EQ(facts.options, options) << c.key;
  }
}

// A start reading (nulls), readings both ways with totals rising, and one whose speed JSON cannot
// carry: every value fits its entity's class.
TEST(MqttDiscovery, EveryReadingsValuesFitTheirEntitiesClasses) {
  if (!jq_here()) return;
  const LocalTime time{2026, 12, 23, 18, 4, 5, 123, 3600};
  RefreshRecord start;
  start.kind = RefreshKind::Start;
  start.divisions = 4;
  std::string readings = "[";
  append_reading_json(start, time, readings);
  for (int i = 1; i <= 3; ++i) {
    RefreshRecord record;
    record.kind = i == 2 ? RefreshKind::Change : RefreshKind::Periodic;
    record.divisions = 4;
    record.direction_line = i == 2 ? 1.0F : 0.0F;
    record.speed = i == 3 ? std::numeric_limits<float>::infinity() : 30.0F * static_cast<float>(i);
    record.sampling.known = true;
    record.sampling.precise_speed = 29.9999 * i;
    record.sampling.possibly_lost = i - 1;
    record.sampling.pulses_total = {40ULL * i, 8ULL * i};
    record.sampling.turns_total = {10ULL * i, 2ULL * i};
    record.sampling.direction_changes_total = {static_cast<std::uint64_t>(i), 1};
    readings += ",";
    append_reading_json(record, time, readings);
  }
  readings += "]";
  for (const RetainedMessage& config : discovery_configs(LAB)) {
    EXPECT_EQ(state_type_problems(*config_facts(config.payload), readings), "") << config.payload;
  }
  EXPECT_EQ(jq(readings, "map(.direction)"), R"([null,"clockwise","counterclockwise","clockwise"])")
      << "the reading's own words are the enum's options";
}

TEST(MqttDiscovery, IdsComeFromTheTopicInTheCharactersHomeAssistantAllows) {
  const struct {
    const char* topic;
    const char* node;
  } cases[] = {
      {"lab/rotor1", "kestuvan_lab_rotor1"},
      {"rotor", "kestuvan_rotor"},
      {"Lab-2/rotor_b", "kestuvan_Lab-2_rotor_b"},
      {"a b.c/d\"e", "kestuvan_a_b_c_d_e"},
      {"sala/rotore-\xc3\xa8", "kestuvan_sala_rotore-__"},
  };
  for (const auto& c : cases) EXPECT_EQ(discovery_node_id(c.topic), c.node) << c.topic;
  EXPECT_EQ(discovery_birth_topic("homeassistant"), "homeassistant/status");
}

// A topic with quotes and a backslash is written as a JSON string and read back whole.
TEST(MqttDiscovery, TheTopicIsEscapedInTheConfigs) {
  if (!jq_here()) return;
  const DiscoverySettings odd{"ha/discovery", R"(lab/"rotor"\1)", "1.0"};
  for (const RetainedMessage& config : discovery_configs(odd)) {
    ASSERT_TRUE(sensor_object_id(config.topic, odd.prefix)) << config.topic;
    const std::optional<ConfigFacts> facts = config_facts(config.payload);
    ASSERT_TRUE(facts) << config.payload;
    EXPECT_EQ(facts->member("state_topic"), R"(lab/"rotor"\1/reading)");
  }
}

TEST(MqttDiscovery, APrefixHomeAssistantCouldNotUseIsRefusedWithTheReason) {
  const struct {
    const char* prefix;
    const char* problem;
  } cases[] = {
      {"homeassistant", ""},
      {"ha/discovery", ""},
      {"", "it is empty"},
      {"ha/#", "it holds a wildcard (+ or #)"},
      {"+", "it holds a wildcard (+ or #)"},
      {"/homeassistant", "it begins or ends with /"},
      {"homeassistant/", "it begins or ends with /"},
      {"ha\x01", "it is not UTF-8 without control characters, as MQTT asks"},
      {"ha\xff", "it is not UTF-8 without control characters, as MQTT asks"},
      {"lab/rotor1", "it is the readings' topic as well"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(discovery_prefix_problem(c.prefix, "lab/rotor1"), c.problem) << c.prefix;
  }
  EXPECT_EQ(discovery_prefix_problem(std::string(65500, 'h'), "lab/rotor1"),
            "the configs' topics under it would be longer than MQTT's 65535 bytes");
}

TEST(MqttDiscovery, TheRemovalsEmptyEveryConfigsTopic) {
  const std::vector<RetainedMessage> configs = discovery_configs(LAB);
  const std::vector<RetainedMessage> removals = discovery_removals(LAB);
  ASSERT_EQ(removals.size(), configs.size());
  for (std::size_t i = 0; i < removals.size(); ++i) {
    EXPECT_EQ(removals[i].topic, configs[i].topic);
    EXPECT_EQ(removals[i].payload, "");
  }
}

}  // namespace
}  // namespace kestuvan
