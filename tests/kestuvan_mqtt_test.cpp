// The program publishing to a real mosquitto the test starts on loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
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
    std::optional<std::string> line;
  };
  const std::string run = KESTUVAN_BINARY;
  const Case cases[] = {
      {kestuvan_command({"--mqtt", "http://broker/rotor"}),
       "kestuvan: --mqtt=\"http://broker/rotor\" is not an MQTT URL: it does not begin with "
       "mqtt:// or mqtts://; the form is mqtt://[USER@]HOST[:PORT]/TOPIC\n"},
      // The password is refused, and never echoed.
      {kestuvan_command({"--mqtt", "mqtt://kv:hunter2@127.0.0.1/rotor"}),
       "kestuvan: --mqtt=\"mqtt://kv:***@127.0.0.1/rotor\" is not an MQTT URL: it holds a "
       "password; give it in --mqtt-password-file or KESTUVAN_MQTT_PASSWORD; the form is "
       "mqtt://[USER@]HOST[:PORT]/TOPIC\n"},
      {kestuvan_command({"--mqtt", "mqtt://kv:hun/ter2@127.0.0.1/rotor"}),
       "kestuvan: --mqtt=\"mqtt://kv:***@127.0.0.1/rotor\" is not an MQTT URL: the port is not a "
       "number from 1 to 65535; the form is mqtt://[USER@]HOST[:PORT]/TOPIC\n"},
      // A host and a topic that would only fail later, with nobody told.
      {kestuvan_command({"--mqtt", "mqtt://bro%00ker/rotor"}),
       "kestuvan: --mqtt=\"mqtt://bro%00ker/rotor\" is not an MQTT URL: the host holds a "
       "character no host name has (a name holds letters, digits, - _ and .); the form is "
       "mqtt://[USER@]HOST[:PORT]/TOPIC\n"},
      {kestuvan_command({"--mqtt", "mqtt://127.0.0.1/ro\ntor\x1B]0;OWNED\x07"}),
       "kestuvan: --mqtt=\"mqtt://127.0.0.1/ro\\x0Ator\\x1B]0;OWNED\\x07\" is not an MQTT URL: the "
       "topic is not UTF-8 without control characters, as MQTT asks; the form is "
       "mqtt://[USER@]HOST[:PORT]/TOPIC\n"},
      {kestuvan_command({"--mqtt", "mqtt://127.0.0.1/" + std::string(70000, 'a')}),
       "kestuvan: --mqtt=\"mqtt://127.0.0.1/" + std::string(63, 'a') +
           "\" (cut, 70017 bytes) is not an MQTT URL: the topic is 70000 bytes long; with /reading "
           "it must fit MQTT's 65535 bytes; the form is mqtt://[USER@]HOST[:PORT]/TOPIC\n"},
      {kestuvan_command(
           {"--mqtt", "mqtt://127.0.0.1/r", "--mqtt-password-file", "/nonexistent/pw"}),
       "kestuvan: --mqtt-password-file=\"/nonexistent/pw\": cannot read it: No such file or "
       "directory; name a file this user may read\n"},
      {kestuvan_command({"--mqtt", "mqtts://127.0.0.1/r", "--mqtt-ca", not_a_certificate.string()}),
       std::nullopt},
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
    EXPECT_EQ(program.wait(5s), 1) << c.command.back().substr(0, 80);
    const std::string said = program.said();
    if (c.line) {
      EXPECT_EQ(said, *c.line);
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

// The password and CA files: a regular file of at most 64 KiB, looked at before it is opened
// and opened without waiting. Each of these used to abort (a directory: std::__ios_failure),
// eat memory until std::bad_alloc (/dev/zero) or hang with no line (a FIFO).
TEST(KestuvanExports, SecretFilesThatAreNoSmallRegularFileAreRefusedWithOneLine) {
  TemporaryDirectory directory;
  const std::string fifo = (directory.path / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = (directory.path / "large").string();
  std::ofstream(large) << std::string(64 * 1024 + 1, 'a');
  const std::string password = (directory.path / "password").string();
  std::ofstream(password) << "secret\n";
  const std::string link = (directory.path / "link").string();
  std::filesystem::create_symlink(password, link);
  struct Case {
    const char* option;
    std::string path;
    std::string why;
  };
  const std::string regular = ", not a regular file; name a regular file\n";
  const std::string larger =
      " is larger than 65536 bytes, the most that is read for it; name the "
      "right file\n";
  const Case cases[] = {
      {"--mqtt-password-file", directory.path.string(), " is a directory" + regular},
      {"--mqtt-password-file", "/dev/zero", " is a character device" + regular},
      {"--mqtt-password-file", fifo, " is a FIFO (named pipe)" + regular},
      {"--mqtt-password-file", large, larger},
      {"--mqtt-password-file", link,
       " is a symbolic link, which is not followed to a secret; name the file itself\n"},
      {"--mqtt-ca", directory.path.string(), " is a directory" + regular},
      {"--mqtt-ca", "/dev/zero", " is a character device" + regular},
      {"--mqtt-ca", fifo, " is a FIFO (named pipe)" + regular},
      {"--mqtt-ca", large, larger},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.path);
    Child program(kestuvan_command({"--mqtt", "mqtts://127.0.0.1/r", c.option, c.path}), {},
                  directory.path / ("errors-" + std::to_string(index++)));
    EXPECT_EQ(program.wait(), 1);
    EXPECT_EQ(program.said(), "kestuvan: " + std::string(c.option) + "=\"" + c.path + "\"" + c.why);
  }
}

// An accepted URL is named in the start-up line and the end line as a refused one is echoed:
// escaped (a right-to-left override in a UTF-8 topic would turn the line round), and cut.
TEST(KestuvanExports, AnAcceptedUrlIsEscapedAndCutInTheLinesThatNameIt) {
  TemporaryDirectory directory;
  const std::string nobody_there = "mqtt://127.0.0.1:" + std::to_string(free_port()) + "/";
  struct Case {
    std::string topic;
    std::string shown;
  };
  const Case cases[] = {
      {"r\xE2\x80\xAEotor/\xC2\xB5", nobody_there + "r\\xE2\\x80\\xAEotor/\\xC2\\xB5"},
      {std::string(60000, 'a'), nobody_there + std::string(80 - nobody_there.size(), 'a') +
                                    " (cut, " + std::to_string(nobody_there.size() + 60000) +
                                    " bytes)"},
  };
  int index = 0;
  for (const Case& c : cases) {
    Child program(kestuvan_command({"--mqtt", nobody_there + c.topic}), {},
                  directory.path / ("errors-" + std::to_string(index++)));
    ASSERT_TRUE(eventually([&] {
      return program.said().find("kestuvan: measuring: ") != std::string::npos;
    })) << program.said().substr(0, 400);
    EXPECT_EQ(program.end(SIGTERM), 128 + SIGTERM);
    const std::string said = program.said();
    EXPECT_NE(said.find(", exports " + c.shown + "\n"), std::string::npos) << said;
    EXPECT_NE(said.find("kestuvan: MQTT " + c.shown + ": "), std::string::npos) << said;
    EXPECT_EQ(
        std::count_if(said.begin(), said.end(),
                      [](char byte) { return byte != '\n' && (byte < 0x20 || byte >= 0x7F); }),
        0)
        << "printable ASCII only";
    EXPECT_LT(said.size(), 1000U) << "two short lines, whatever the topic's length";
  }
}

}  // namespace
}  // namespace kestuvan
