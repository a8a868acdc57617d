// Home Assistant's discovery through a real mosquitto the test starts on loopback: the program's
// configs as a Home Assistant that starts later finds them, its birth message, and the removal
// of a retired rotor.
#include <gtest/gtest.h>

#include <set>

#include "tests/discovery_checks.h"
#include "tests/export_fixtures.h"

namespace kestuvan {
namespace {

using namespace kestuvan::testing;

// Configs are looked for below this prefix, readings and status below TOPIC. SETTLED is built from
// the prefix, so it has to stay defined after it.
const std::string PREFIX = "homeassistant";
const std::string TOPIC = "lab/rotor1";
// Not a config's topic: published after a subscription, it arrives after every retained message
// the subscription brought.
const std::string SETTLED = PREFIX + "/kestuvan-test/settled";

std::string broker_url(const Broker& broker) {
  return "mqtt://127.0.0.1:" + std::to_string(broker.port) + "/" + TOPIC;
}

// Gives every config message received so far, not the latest per topic, so counts grow from 7 to
// 14 when the configs are sent again. An empty payload counts too. The "/sensor/" part keeps out
// SETTLED and the birth message, which the same subscription brings.
std::vector<Message> configs_in(const Subscriber& subscriber) {
  std::vector<Message> configs;
  for (const Message& message : subscriber.messages()) {
    if (message.topic.starts_with(PREFIX + "/sensor/")) configs.push_back(message);
  }
  return configs;
}

// Waits until the retained messages of `subscriber`'s subscription have all come.
bool settled(Subscriber& subscriber) {
  // The marker proves nothing unless it is sent once the subscription is in place. The
  // subscription must also cover SETTLED, as PREFIX + "/#" does, or the wait below cannot succeed.
  if (!subscriber.wait_until([&] { return subscriber.subscribed(); })) return false;
  subscriber.publish(SETTLED, "settled");
  return subscriber.wait_until([&] { return !subscriber.on(SETTLED).empty(); });
}

// The readings are JSON texts already and are joined unquoted: {"a":1} and {"a":2} give
// [{"a":1},{"a":2}], and no readings give []. A size above 1 means that something already follows
// the bracket, so a comma is due.
std::string json_array(const std::vector<std::string>& readings) {
  std::string array = "[";
  for (const std::string& reading : readings) array += (array.size() > 1 ? "," : "") + reading;
  return array + "]";
}

class KestuvanDiscovery : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(MOSQUITTO)) GTEST_SKIP() << "no " << MOSQUITTO << " here";
    // jq_here has recorded a failure by then, so a missing jq fails the test, while a missing
    // mosquitto only skips it. The skip here just keeps the body from running.
    if (!jq_here()) GTEST_SKIP();
  }
  // Made anew for each test. The broker and the programs are locals of the test body, so they are
  // gone before the directory is.
  TemporaryDirectory directory;
};

TEST_F(KestuvanDiscovery, ARotorAppearsInAHomeAssistantThatStartsLaterAndAgainAtItsBirth) {
  Broker broker(directory.path);
  ASSERT_TRUE(broker.start());
  Subscriber rotor(broker.port, TOPIC + "/#");
  ASSERT_TRUE(rotor.wait_until([&] { return rotor.subscribed(); }));
  Child program(kestuvan_command({"--mqtt", broker_url(broker), "--mqtt-discovery", PREFIX}), {},
                directory.path / "errors");
  // Readings of both directions, the reversal every 2 s.
  const std::string reading_topic = TOPIC + "/reading";
  // Four readings with a counterclockwise one among them give the checks on the templates more
  // than a single state to look at.
  ASSERT_TRUE(rotor.wait_until([&] {
    const std::vector<std::string> readings = rotor.on(reading_topic);
    return readings.size() >= 4 &&
           json_array(readings).find("\"counterclockwise\"") != std::string::npos;
  })) << program.said();

  // Subscribes only after the program has been publishing for a while, so configs sent earlier
  // reach it only if the broker retained them.
  Subscriber home_assistant(broker.port, PREFIX + "/#");
  ASSERT_TRUE(settled(home_assistant));
  const std::vector<Message> configs = configs_in(home_assistant);
  ASSERT_EQ(configs.size(), 7U) << "one config per entity";
  const std::string readings = json_array(rotor.on(reading_topic));
  std::set<std::string> unique_ids;
  for (const Message& config : configs) {
    EXPECT_TRUE(config.retained) << config.topic;
    const std::optional<std::string> object_id = sensor_object_id(config.topic, PREFIX);
    EXPECT_TRUE(object_id) << config.topic << " is not in Home Assistant's grammar";
    const std::optional<ConfigFacts> facts = config_facts(config.payload);
    // Asserted rather than expected, because facts is dereferenced from here on.
    ASSERT_TRUE(facts) << "jq cannot read " << config.payload;
    EXPECT_EQ(unknown_keys(*facts), "") << config.payload;
    EXPECT_EQ(facts->member("unique_id"), object_id.value_or("")) << config.topic;
    // insert reports false for an id already in the set, so two entities sharing one fail here.
    EXPECT_TRUE(unique_ids.insert(facts->member("unique_id")).second) << facts->member("unique_id");
    EXPECT_EQ(facts->member("state_topic"), reading_topic);
    EXPECT_EQ(facts->member("availability_topic"), TOPIC + "/status");
    const std::optional<std::string> key = template_key(facts->member("value_template"));
    ASSERT_TRUE(key) << facts->member("value_template");
    // The filter turns each reading into true or false and is true when none lacks the key. It
    // would also be true for an empty array, but at least four readings were awaited above.
    EXPECT_EQ(jq(readings, "map(has(\"" + *key + "\")) | all"), "true")
        << *key << " is not in every reading";
    EXPECT_EQ(state_type_problems(*facts, readings), "") << config.payload;
  }
  // The topic's slash becomes an underscore: lab/rotor1 gives kestuvan_lab_rotor1, followed by the
  // entity.
  EXPECT_TRUE(unique_ids.contains("kestuvan_lab_rotor1_speed"));

  Subscriber status(broker.port, TOPIC + "/status");
  ASSERT_TRUE(status.wait_until([&] { return !status.messages().empty(); }));
  EXPECT_EQ(status.messages().front().payload, "online");
  EXPECT_TRUE(status.messages().front().retained) << "available to a Home Assistant that starts";

  // Home Assistant starts again: its birth message, not retained, as it sends it by default.
  home_assistant.publish(PREFIX + "/status", "online");
  // The subscriber keeps the first 7 messages, so 7 more make 14. The set below then shows that
  // they came on the same topics and added no new ones.
  ASSERT_TRUE(home_assistant.wait_until([&] { return configs_in(home_assistant).size() >= 14; }))
      << "the configs published again";
  std::set<std::string> again;
  for (const Message& config : configs_in(home_assistant)) again.insert(config.topic);
  EXPECT_EQ(again.size(), 7U) << "the same topics";
  EXPECT_EQ(program.end(SIGTERM), 128 + SIGTERM);
  const std::string said = program.said();
  EXPECT_TRUE(said.starts_with("kestuvan: measuring: ") && said.find('\n') == said.size() - 1)
      << "the start-up line alone, nothing lost: " << said;
}

// A broker replaced by one that never saw the configs (its storage lost) has them again at the
// program's next connection.
TEST_F(KestuvanDiscovery, EveryConnectionPublishesTheConfigsAgain) {
  Broker broker(directory.path);
  ASSERT_TRUE(broker.start());
  Subscriber first(broker.port, PREFIX + "/#");
  ASSERT_TRUE(first.wait_until([&] { return first.subscribed(); }));
  Child program(kestuvan_command({"--mqtt", broker_url(broker), "--mqtt-discovery", PREFIX}), {},
                directory.path / "errors");
  ASSERT_TRUE(first.wait_until([&] { return configs_in(first).size() == 7; })) << program.said();
  broker.stop();
  // An empty directory of its own, so the second broker cannot find the first one's retained
  // messages.
  TemporaryDirectory fresh;
  Broker replaced(fresh.path);
  // The program goes on using the URL it was started with, so the new broker has to listen on the
  // old port.
  replaced.port = broker.port;
  ASSERT_TRUE(replaced.start());
  // Nothing can be retained in the new broker yet, so a reading arriving here must come from the
  // program's new connection.
  Subscriber watcher(replaced.port, TOPIC + "/reading");
  ASSERT_TRUE(watcher.wait_until([&] { return !watcher.messages().empty(); })) << "connected again";
  // A new subscription is needed to check the retained flag: a broker normally clears it on
  // messages it passes on to a subscription that already exists.
  Subscriber later(replaced.port, PREFIX + "/#");
  ASSERT_TRUE(settled(later));
  EXPECT_EQ(configs_in(later).size(), 7U);
  for (const Message& config : configs_in(later)) EXPECT_TRUE(config.retained) << config.topic;
  EXPECT_EQ(program.end(SIGTERM), 128 + SIGTERM);
}

TEST_F(KestuvanDiscovery, RemovalLeavesNoRetainedConfigAndOpensNoSensor) {
  Broker broker(directory.path);
  ASSERT_TRUE(broker.start());
  // This one subscription lasts through both runs, so the run's 7 configs and the removal's 7
  // messages end up in one list.
  Subscriber watcher(broker.port, PREFIX + "/#");
  ASSERT_TRUE(watcher.wait_until([&] { return watcher.subscribed(); }));
  {
    Child program(kestuvan_command({"--mqtt", broker_url(broker), "--mqtt-discovery", PREFIX}), {},
                  directory.path / "errors-run");
    ASSERT_TRUE(watcher.wait_until([&] { return configs_in(watcher).size() == 7; }))
        << program.said();
    EXPECT_EQ(program.end(SIGTERM), 128 + SIGTERM);
  }
  // A sensor that cannot be opened: the removal never tries it.
  Child removal({KESTUVAN_BINARY, "--sensor", "parport:/dev/nonexistent-port", "--mqtt",
                 broker_url(broker), "--mqtt-discovery", PREFIX, "--mqtt-discovery-remove"},
                {}, directory.path / "errors-removal");
  EXPECT_EQ(removal.wait(), 0) << removal.said();
  EXPECT_EQ(removal.said(),
            "kestuvan: 7 entities removed from Home Assistant under " + PREFIX + "\n");
  ASSERT_TRUE(watcher.wait_until([&] { return configs_in(watcher).size() == 14; }));
  // Entries 0 to 6 are the configs of the first run, 7 to 13 those of the removal. In MQTT a
  // retained message with an empty payload deletes the one kept for its topic.
  for (std::size_t i = 7; i < 14; ++i) {
    EXPECT_EQ(configs_in(watcher)[i].payload, "") << "Home Assistant's way of removing it";
  }

  Subscriber later(broker.port, PREFIX + "/#");
  ASSERT_TRUE(settled(later));
  // Zero means something only because settled has seen the marker arrive; without it, the configs
  // might merely not have come yet.
  EXPECT_EQ(configs_in(later).size(), 0U) << "no retained config is left";
}

TEST_F(KestuvanDiscovery, RemovalWithNoBrokerToReachIsOneLineAndStatus1) {
  // A free port has no listener, so the connection is refused at once instead of timing out.
  const std::string url = "mqtt://127.0.0.1:" + std::to_string(free_port()) + "/" + TOPIC;
  // No sensor is named, as the removal does not need one. The command itself is well formed, hence
  // status 1 and not the 2 of a misuse.
  Child removal(
      {KESTUVAN_BINARY, "--mqtt", url, "--mqtt-discovery", PREFIX, "--mqtt-discovery-remove"}, {},
      directory.path / "errors");
  EXPECT_EQ(removal.wait(), 1);
  EXPECT_EQ(removal.said(), "kestuvan: MQTT " + url +
                                ": cannot reach the broker: Connection refused; nothing was "
                                "removed\n");
}

}  // namespace
}  // namespace kestuvan
