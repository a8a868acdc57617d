// The program publishing to a real mosquitto the test starts on loopback.
#include <gtest/gtest.h>

#include <set>

#include "tests/export_fixtures.h"

namespace kestuvan {
namespace {

using namespace kestuvan::testing;

std::size_t periodic_readings(const Subscriber& subscriber, const std::string& topic) {
  std::size_t count = 0;
  for (const std::string& json : subscriber.on(topic)) {
    count += json.find("\"kind\":\"periodic\"") != std::string::npos;
  }
  return count;
}

// A reading's key: its time and kind are the same in the log and on the broker.
std::string key(const std::map<std::string, std::string>& row) {
  return row.at("time") + " " + row.at("kind");
}

class KestuvanMqtt : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(MOSQUITTO)) GTEST_SKIP() << "no " << MOSQUITTO << " here";
  }
  TemporaryDirectory directory;
};

TEST_F(KestuvanMqtt, ReadingsArriveWithTheLogsValuesAndACleanEndLeavesOffline) {
  Broker broker(directory.path);
  ASSERT_TRUE(broker.start());
  Subscriber subscriber(broker.port, "rotor/#");
  ASSERT_TRUE(eventually([&] { return subscriber.subscribed(); }));
  const auto log = directory.path / "run.csv";
  Child program(kestuvan_command({"--log", log.string(), "--mqtt",
                                  "mqtt://127.0.0.1:" + std::to_string(broker.port) + "/rotor"}),
                {}, directory.path / "errors");
  ASSERT_TRUE(eventually([&] { return periodic_readings(subscriber, "rotor/reading") >= 4; }))
      << program.said();
  EXPECT_EQ(program.end(SIGTERM), 128 + SIGTERM);

  std::map<std::string, std::map<std::string, std::string>> published;
  for (const std::string& json : subscriber.on("rotor/reading")) {
    const auto members = json_members(json);
    published[key(members)] = members;
  }
  const auto rows = log_table(log);
  ASSERT_GE(rows.size(), 5U);
  for (const auto& row : rows) {
    ASSERT_TRUE(published.contains(key(row))) << key(row) << " was not published";
    EXPECT_EQ(published[key(row)], row) << "the same fields and values as the log's row";
  }
  EXPECT_EQ(published.size(), rows.size()) << "every reading is a row of the log";

  const std::vector<std::string> status = subscriber.on("rotor/status");
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(status.front(), "online");
  EXPECT_EQ(status.back(), "offline");
  Subscriber later(broker.port, "rotor/status");
  ASSERT_TRUE(eventually([&] { return !later.on("rotor/status").empty(); }));
  EXPECT_EQ(later.messages().front().payload, "offline");
  EXPECT_TRUE(later.messages().front().retained);
  EXPECT_EQ(program.said().find("MQTT"), std::string::npos) << "nothing lost: nothing said";
}

TEST_F(KestuvanMqtt, StatusIsRetainedOnlineAndTurnsOfflineWhenTheProgramIsKilled) {
  Broker broker(directory.path);
  ASSERT_TRUE(broker.start());
  Child program(
      kestuvan_command({"--mqtt", "mqtt://127.0.0.1:" + std::to_string(broker.port) + "/rotor"}),
      {}, directory.path / "errors");
  Subscriber watcher(broker.port, "rotor/reading");
  ASSERT_TRUE(eventually([&] { return !watcher.on("rotor/reading").empty(); }));
  Subscriber subscriber(broker.port, "rotor/status");
  ASSERT_TRUE(eventually([&] { return !subscriber.messages().empty(); }));
  EXPECT_EQ(subscriber.messages().front().payload, "online");
  EXPECT_TRUE(subscriber.messages().front().retained) << "a late subscriber is told too";
  EXPECT_EQ(program.end(SIGKILL), 128 + SIGKILL);
  ASSERT_TRUE(eventually([&] { return subscriber.on("rotor/status").size() >= 2; }))
      << "the broker's last will";
  EXPECT_EQ(subscriber.on("rotor/status").back(), "offline");
}

TEST_F(KestuvanMqtt, ABrokerStoppedForFiveSecondsLosesNoReading) {
  Broker broker(directory.path);
  ASSERT_TRUE(broker.start());
  // A lasting session: the broker keeps what comes while the subscriber is cut off too.
  Subscriber subscriber(broker.port, "rotor/reading", "kestuvan-test-subscriber");
  ASSERT_TRUE(eventually([&] { return subscriber.subscribed(); }));
  const auto log = directory.path / "run.csv";
  Child program(kestuvan_command({"--log", log.string(), "--mqtt",
                                  "mqtt://127.0.0.1:" + std::to_string(broker.port) + "/rotor"}),
                {}, directory.path / "errors");
  ASSERT_TRUE(eventually([&] { return periodic_readings(subscriber, "rotor/reading") >= 2; }));
  broker.stop();
  // The outage itself: five seconds of refreshes wait in the program's queue.
  std::this_thread::sleep_for(5s);
  const std::size_t rows_in_outage = log_table(log).size();
  ASSERT_TRUE(broker.start());
  ASSERT_TRUE(eventually([&] {
    std::set<std::string> seen;
    for (const std::string& json : subscriber.on("rotor/reading")) {
      seen.insert(key(json_members(json)));
    }
    return seen.size() >= rows_in_outage + 2;
  })) << program.said();
  EXPECT_EQ(program.end(SIGTERM), 128 + SIGTERM);

  std::set<std::string> seen;
  for (const std::string& json : subscriber.on("rotor/reading")) {
    seen.insert(key(json_members(json)));
  }
  const auto rows = log_table(log);
  ASSERT_GT(rows.size(), rows_in_outage);
  for (const auto& row : rows) EXPECT_TRUE(seen.contains(key(row))) << key(row) << " was lost";
}

TEST_F(KestuvanMqtt, APasswordFromItsFileIsTakenAndAWrongOneIsReported) {
  const auto passwords = directory.path / "passwords";
  std::ofstream(passwords) << "rotor:secret\n";
  ASSERT_EQ(std::system(("mosquitto_passwd -U " + passwords.string()).c_str()), 0);
  Broker broker(directory.path, passwords.string());
  ASSERT_TRUE(broker.start());
  Subscriber subscriber(broker.port, "rotor/#", nullptr, "rotor", "secret");
  ASSERT_TRUE(eventually([&] { return subscriber.subscribed(); }));
  const std::string url = "mqtt://rotor@127.0.0.1:" + std::to_string(broker.port) + "/rotor";

  const auto password_file = directory.path / "password";
  std::ofstream(password_file) << "secret\n";
  {
    Child program(kestuvan_command({"--mqtt", url, "--mqtt-password-file", password_file}), {},
                  directory.path / "errors-right");
    EXPECT_TRUE(eventually([&] { return periodic_readings(subscriber, "rotor/reading") >= 1; }))
        << program.said();
    EXPECT_EQ(program.end(SIGTERM), 128 + SIGTERM);
  }
  Child program(kestuvan_command({"--mqtt", url}), {{"KESTUVAN_MQTT_PASSWORD", "wrong"}},
                directory.path / "errors-wrong");
  const std::string refused = "the broker refused the connection: Connection Refused: not";
  // Refused, and the measurement begun: its readings wait for a connection that never comes.
  ASSERT_TRUE(eventually([&] {
    const std::string said = program.said();
    return said.find(refused) != std::string::npos &&
           said.find("kestuvan: measuring: ") != std::string::npos;
  })) << program.said();
  EXPECT_EQ(program.end(SIGTERM), 128 + SIGTERM) << program.said();
  const std::string said = program.said();
  EXPECT_NE(said.find("readings not sent, " + refused), std::string::npos) << said;
}

// A CA of the test's own and the broker's certificate for 127.0.0.1, made with openssl.
bool make_certificates(const std::filesystem::path& directory) {
  const std::string in = "cd " + directory.string() + " && ";
  return std::system((in + "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem "
                           "-days 2 -subj '/CN=kestuvan test CA' >/dev/null 2>&1 && "
                           "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
                           "-subj '/CN=127.0.0.1' >/dev/null 2>&1 && "
                           "printf 'subjectAltName=IP:127.0.0.1\\n' >ext && "
                           "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key "
                           "-CAcreateserial -out server.pem -days 2 -extfile ext >/dev/null 2>&1")
                         .c_str()) == 0;
}

TEST_F(KestuvanMqtt, TlsCarriesTheReadingsWithTheGivenCaAndNotWithoutIt) {
  if (std::system("command -v openssl >/dev/null") != 0) GTEST_SKIP() << "no openssl here";
  ASSERT_TRUE(make_certificates(directory.path));
  Broker broker(directory.path);
  const int tls_port = free_port();
  const std::string dir = directory.path.string();
  broker.more = "listener " + std::to_string(tls_port) + " 127.0.0.1\ncafile " + dir +
                "/ca.pem\ncertfile " + dir + "/server.pem\nkeyfile " + dir + "/server.key\n";
  ASSERT_TRUE(broker.start());
  ASSERT_TRUE(eventually([&] { return accepts(tls_port); }));
  // The test listens on the plain listener of the same broker.
  Subscriber subscriber(broker.port, "rotor/#");
  ASSERT_TRUE(eventually([&] { return subscriber.subscribed(); }));
  const std::string url = "mqtts://127.0.0.1:" + std::to_string(tls_port) + "/rotor";
  {
    Child program(kestuvan_command({"--mqtt", url, "--mqtt-ca", dir + "/ca.pem"}), {},
                  directory.path / "errors-ca");
    EXPECT_TRUE(eventually([&] { return periodic_readings(subscriber, "rotor/reading") >= 1; }))
        << program.said();
    EXPECT_EQ(program.end(SIGTERM), 128 + SIGTERM);
  }
  const std::size_t before = subscriber.on("rotor/reading").size();
  Child program(kestuvan_command({"--mqtt", url}), {}, directory.path / "errors-system");
  ASSERT_TRUE(eventually(
      [&] { return program.said().find("kestuvan: measuring: ") != std::string::npos; }));
  EXPECT_EQ(program.end(SIGTERM), 128 + SIGTERM);
  EXPECT_NE(program.said().find(" readings not sent"), std::string::npos)
      << "the system's store does not know the test's CA: " << program.said();
  EXPECT_EQ(subscriber.on("rotor/reading").size(), before);
}

TEST(KestuvanExports, SetUpFailuresAreOneLineAndExit1AtOnce) {
  TemporaryDirectory directory;
  const auto not_a_certificate = directory.path / "ca.pem";
  std::ofstream(not_a_certificate) << "hello\n";
  struct Case {
    std::vector<std::string> command;
    const char* line;
  };
  const std::string run = KESTUVAN_BINARY;
  const Case cases[] = {
      {kestuvan_command({"--mqtt", "http://broker/rotor"}),
       "kestuvan: --mqtt=\"http://broker/rotor\" is not an MQTT URL: it does not begin with "
       "mqtt:// or mqtts://; the form is mqtt://[USER@]HOST[:PORT]/TOPIC\n"},
      {kestuvan_command(
           {"--mqtt", "mqtt://127.0.0.1/r", "--mqtt-password-file", "/nonexistent/pw"}),
       "kestuvan: --mqtt-password-file=\"/nonexistent/pw\": cannot read it: No such file or "
       "directory; name a file this user may read\n"},
      {kestuvan_command({"--mqtt", "mqtts://127.0.0.1/r", "--mqtt-ca", not_a_certificate.string()}),
       nullptr},
      {kestuvan_command({"--metrics", "localhost:http"}),
       "kestuvan: --metrics=\"localhost:http\" is not a metrics address: the port is not a number "
       "from 1 to 65535; the form is [HOST:]PORT\n"},
      {{run, "--display", "none", "--divisions", "abc", "--sensor", "simulated"},
       "kestuvan: --divisions=\"abc\" refused: it is not a number\n"},
      {{run, "--display", "none", "--divisions", "0", "--sensor", "simulated"},
       "kestuvan: --divisions=\"0\" refused: it is not above 0\n"},
      {{run, "--display", "none", "--sensor", "simulated"},
       "kestuvan: with --display none and neither a terminal nor a pipe on standard input, the "
       "divisions must be given: --divisions N or KESTUVAN_DIVISIONS\n"},
  };
  int index = 0;
  for (const Case& c : cases) {
    Child program(c.command, {}, directory.path / ("errors-" + std::to_string(index++)));
    EXPECT_EQ(program.wait(5s), 1) << c.command.back();
    const std::string said = program.said();
    if (c.line != nullptr) {
      EXPECT_EQ(said, c.line);
    } else {
      EXPECT_TRUE(said.starts_with("kestuvan: --mqtt-ca=") && said.ends_with("\n") &&
                  said.find('\n') == said.size() - 1)
          << said;
    }
  }
  Child program({run, "--display", "none", "--sensor", "simulated"}, {{"KESTUVAN_DIVISIONS", "-2"}},
                directory.path / "errors-variable");
  EXPECT_EQ(program.wait(5s), 1);
  EXPECT_EQ(program.said(), "kestuvan: KESTUVAN_DIVISIONS=\"-2\" refused: it is not above 0\n");
}

}  // namespace
}  // namespace kestuvan
