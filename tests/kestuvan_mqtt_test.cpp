// The program publishing to a real mosquitto the test starts on loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <set>

#include "platform/export/mqtt_publisher.h"
#include "tests/export_fixtures.h"
#include "tests/pseudo_terminal.h"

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
  ASSERT_TRUE(subscriber.wait_until([&] { return subscriber.subscribed(); }));
  const auto log = directory.path / "run.csv";
  Child program(kestuvan_command({"--log", log.string(), "--mqtt",
                                  "mqtt://127.0.0.1:" + std::to_string(broker.port) + "/rotor"}),
                {}, directory.path / "errors");
  ASSERT_TRUE(subscriber.wait_until([&] {
    return periodic_readings(subscriber, "rotor/reading") >= 4;
  })) << program.said();
  EXPECT_EQ(program.end(SIGTERM), 128 + SIGTERM);
  // The broker passes on after the end what it took before; the offline status comes last.
  ASSERT_TRUE(subscriber.wait_until([&] {
    const std::vector<std::string> status = subscriber.on("rotor/status");
    return !status.empty() && status.back() == "offline";
  })) << "no offline status after the end";

  std::map<std::string, std::map<std::string, std::string>> published;
  for (const std::string& json : subscriber.on("rotor/reading")) {
    const auto members = json_members(json);
    published[key(members)] = members;
  }
  const auto rows = log_table(log);
  ASSERT_GE(rows.size(), 5U);
  for (auto row : rows) {
    ASSERT_TRUE(published.contains(key(row))) << key(row) << " was not published";
    // A number JSON cannot carry (a bound without an upper end) is null there, a word here.
    for (auto& [name, cell] : row) {
      if (cell == "inf" || cell == "-inf" || cell == "nan") cell.clear();
    }
    EXPECT_EQ(published[key(row)], row) << "the same fields and values as the log's row";
  }
  EXPECT_EQ(published.size(), rows.size()) << "every reading is a row of the log";

  const std::vector<std::string> status = subscriber.on("rotor/status");
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(status.front(), "online");
  EXPECT_EQ(status.back(), "offline");
  Subscriber later(broker.port, "rotor/status");
  ASSERT_TRUE(later.wait_until([&] { return !later.on("rotor/status").empty(); }));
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
  ASSERT_TRUE(watcher.wait_until([&] { return !watcher.on("rotor/reading").empty(); }));
  Subscriber subscriber(broker.port, "rotor/status");
  ASSERT_TRUE(subscriber.wait_until([&] { return !subscriber.messages().empty(); }));
  EXPECT_EQ(subscriber.messages().front().payload, "online");
  EXPECT_TRUE(subscriber.messages().front().retained) << "a late subscriber is told too";
  EXPECT_EQ(program.end(SIGKILL), 128 + SIGKILL);
  ASSERT_TRUE(subscriber.wait_until([&] { return subscriber.on("rotor/status").size() >= 2; }))
      << "the broker's last will";
  EXPECT_EQ(subscriber.on("rotor/status").back(), "offline");
}

TEST_F(KestuvanMqtt, ABrokerStoppedForFiveSecondsLosesNoReading) {
  Broker broker(directory.path);
  ASSERT_TRUE(broker.start());
  // A lasting session: the broker keeps what comes while the subscriber is cut off too.
  Subscriber subscriber(broker.port, "rotor/reading", "kestuvan-test-subscriber");
  ASSERT_TRUE(subscriber.wait_until([&] { return subscriber.subscribed(); }));
  const auto log = directory.path / "run.csv";
  Child program(kestuvan_command({"--log", log.string(), "--mqtt",
                                  "mqtt://127.0.0.1:" + std::to_string(broker.port) + "/rotor"}),
                {}, directory.path / "errors");
  ASSERT_TRUE(
      subscriber.wait_until([&] { return periodic_readings(subscriber, "rotor/reading") >= 2; }));
  broker.stop();
  // The outage itself: five refreshes wait in the program's queue.
  const std::size_t rows_at_stop = log_table(log).size();
  ASSERT_TRUE(program.wait_until([&] { return log_table(log).size() >= rows_at_stop + 5; }))
      << program.said();
  const std::size_t rows_in_outage = log_table(log).size();
  ASSERT_TRUE(broker.start());
  ASSERT_TRUE(subscriber.wait_until([&] {
    std::set<std::string> seen;
    for (const std::string& json : subscriber.on("rotor/reading")) {
      seen.insert(key(json_members(json)));
    }
    return seen.size() >= rows_in_outage + 2;
  })) << program.said();
  EXPECT_EQ(program.end(SIGTERM), 128 + SIGTERM);

  const auto rows = log_table(log);
  ASSERT_GT(rows.size(), rows_in_outage);
  const auto seen = [&] {
    std::set<std::string> keys;
    for (const std::string& json : subscriber.on("rotor/reading")) {
      keys.insert(key(json_members(json)));
    }
    return keys;
  };
  // The broker passes on after the end what it took before.
  EXPECT_TRUE(subscriber.wait_until([&] {
    const std::set<std::string> keys = seen();
    return std::ranges::all_of(rows, [&](const auto& row) { return keys.contains(key(row)); });
  }));
  const std::set<std::string> keys = seen();
  for (const auto& row : rows) EXPECT_TRUE(keys.contains(key(row))) << key(row) << " was lost";
}

TEST_F(KestuvanMqtt, APasswordFromItsFileIsTakenAndAWrongOneIsReported) {
  const auto passwords = directory.path / "passwords";
  std::ofstream(passwords) << "rotor:secret\n";
  ASSERT_EQ(std::system(("mosquitto_passwd -U " + passwords.string()).c_str()), 0);
  Broker broker(directory.path, passwords.string());
  ASSERT_TRUE(broker.start());
  Subscriber subscriber(broker.port, "rotor/#", nullptr, "rotor", "secret");
  ASSERT_TRUE(subscriber.wait_until([&] { return subscriber.subscribed(); }));
  const std::string url = "mqtt://rotor@127.0.0.1:" + std::to_string(broker.port) + "/rotor";

  const auto password_file = directory.path / "password";
  std::ofstream(password_file) << "secret\n";
  {
    Child program(kestuvan_command({"--mqtt", url, "--mqtt-password-file", password_file}), {},
                  directory.path / "errors-right");
    EXPECT_TRUE(subscriber.wait_until([&] {
      return periodic_readings(subscriber, "rotor/reading") >= 1;
    })) << program.said();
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
  ASSERT_TRUE(subscriber.wait_until([&] { return subscriber.subscribed(); }));
  const std::string url = "mqtts://127.0.0.1:" + std::to_string(tls_port) + "/rotor";
  {
    Child program(kestuvan_command({"--mqtt", url, "--mqtt-ca", dir + "/ca.pem"}), {},
                  directory.path / "errors-ca");
    EXPECT_TRUE(subscriber.wait_until([&] {
      return periodic_readings(subscriber, "rotor/reading") >= 1;
    })) << program.said();
    EXPECT_EQ(program.end(SIGTERM), 128 + SIGTERM);
  }
  const std::size_t before = subscriber.on("rotor/reading").size();
  Child program(kestuvan_command({"--mqtt", url}), {}, directory.path / "errors-system");
  // Ended once a handshake has failed, not in the middle of one: the broker was told why.
  ASSERT_TRUE(program.wait_until([&] {
    return file_text(directory.path / "broker.log").find("alert unknown ca") != std::string::npos;
  })) << file_text(directory.path / "broker.log");
  EXPECT_EQ(program.end(SIGTERM), 128 + SIGTERM);
  EXPECT_NE(program.said().find(" readings not sent"), std::string::npos)
      << "the system's store does not know the test's CA: " << program.said();
  EXPECT_EQ(subscriber.on("rotor/reading").size(), before);
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) {
    ++count;
  }
  return count;
}

// A loopback port that takes connections into its backlog and never answers them.
struct SilentListener {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;
  SilentListener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 16);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
};

// The fault: a wrong CA, a fake PEM, mqtt:// to a TLS port, no broker and a broker that never
// answers all ended in the same "N readings not sent", with no cause.
TEST_F(KestuvanMqtt, EachCauseOfAFailedConnectionIsNamedOnceWhenItHappensAndInTheEndLine) {
  if (std::system("command -v openssl >/dev/null") != 0) GTEST_SKIP() << "no openssl here";
  ASSERT_TRUE(make_certificates(directory.path));
  const std::string dir = directory.path.string();
  const auto fake = directory.path / "fake.pem";
  std::ofstream(fake) << "-----BEGIN CERTIFICATE-----\nnot base64 at all\n"
                         "-----END CERTIFICATE-----\n";
  Broker broker(directory.path);
  const int tls_port = free_port();
  broker.more = "listener " + std::to_string(tls_port) + " 127.0.0.1\ncafile " + dir +
                "/ca.pem\ncertfile " + dir + "/server.pem\nkeyfile " + dir + "/server.key\n";
  ASSERT_TRUE(broker.start());
  ASSERT_TRUE(eventually([&] { return accepts(tls_port); }));
  SilentListener silent;
  const std::string tls = "127.0.0.1:" + std::to_string(tls_port);
  const std::string plain = "127.0.0.1:" + std::to_string(broker.port);
  struct Case {
    std::string url;
    std::vector<std::string> more;
    std::string cause;
  };
  const Case cases[] = {
      {"mqtts://" + tls + "/rotor", {}, "cannot connect: TLS: certificate verify failed"},
      {"mqtts://" + tls + "/rotor",
       {"--mqtt-ca", fake.string()},
       "cannot connect: TLS: Unable to load CA certificates"},
      {"mqtt://" + tls + "/rotor", {}, "cannot connect: Connection reset by peer"},
      {"mqtts://" + plain + "/rotor",
       {"--mqtt-ca", dir + "/ca.pem"},
       "cannot connect: TLS: unexpected eof while reading"},
      {"mqtt://127.0.0.1:" + std::to_string(free_port()) + "/rotor",
       {},
       "cannot connect: Connection refused"},
      {"mqtt://127.0.0.1:" + std::to_string(silent.port) + "/rotor",
       {},
       "cannot connect: timed out, no answer within 5 s"},
  };
  int index = 0;
  for (const Case& given : cases) {
    const auto log = directory.path / ("run-" + std::to_string(index) + ".csv");
    std::vector<std::string> options = {"--log", log.string(), "--mqtt", given.url};
    options.insert(options.end(), given.more.begin(), given.more.end());
    Child program(kestuvan_command(options), {},
                  directory.path / ("errors-" + std::to_string(index++)));
    const std::string said_at_once = "kestuvan: MQTT " + given.url + ": " + given.cause;
    ASSERT_TRUE(eventually([&] { return program.said().find(said_at_once) != std::string::npos; }))
        << program.said();
    // Two refreshes later the connection has been tried again, where it failed at once.
    const std::size_t rows = log_table(log).size();
    ASSERT_TRUE(eventually([&] { return log_table(log).size() >= rows + 2; }));
    EXPECT_EQ(program.end(SIGTERM), 128 + SIGTERM);
    const std::string said = program.said();
    EXPECT_EQ(occurrences(said, said_at_once), 1U) << "said once, not at every attempt: " << said;
    const std::size_t end_line = said.rfind("kestuvan: MQTT " + given.url + ": ");
    ASSERT_NE(end_line, std::string::npos) << said;
    EXPECT_NE(said.find(" readings not sent, " + given.cause, end_line), std::string::npos)
        << "the end line names the cause: " << said;
  }
}

// The fault: with the system's store libmosquitto refused every attempt after the first, so a
// TLS connection once lost was never made again.
TEST_F(KestuvanMqtt, ATlsConnectionThroughTheSystemsStoreIsMadeAgainWhenTheBrokerComesBack) {
  if (std::system("command -v openssl >/dev/null") != 0) GTEST_SKIP() << "no openssl here";
  ASSERT_TRUE(make_certificates(directory.path));
  const std::string dir = directory.path.string();
  Broker broker(directory.path);
  const int tls_port = free_port();
  broker.more = "listener " + std::to_string(tls_port) + " 127.0.0.1\ncafile " + dir +
                "/ca.pem\ncertfile " + dir + "/server.pem\nkeyfile " + dir + "/server.key\n";
  ASSERT_TRUE(broker.start());
  ASSERT_TRUE(eventually([&] { return accepts(tls_port); }));
  // The test's CA stands for the system's store, as OpenSSL's variables allow.
  Child program(
      kestuvan_command({"--mqtt", "mqtts://127.0.0.1:" + std::to_string(tls_port) + "/rotor"}),
      {{"SSL_CERT_FILE", dir + "/ca.pem"}, {"SSL_CERT_DIR", dir}}, directory.path / "errors");
  {
    Subscriber subscriber(broker.port, "rotor/reading");
    ASSERT_TRUE(subscriber.wait_until([&] {
      return periodic_readings(subscriber, "rotor/reading") >= 1;
    })) << program.said();
  }
  broker.stop();
  ASSERT_TRUE(eventually([&] {
    return program.said().find("the connection was lost") != std::string::npos;
  })) << program.said();
  ASSERT_TRUE(broker.start());
  Subscriber subscriber(broker.port, "rotor/reading");
  EXPECT_TRUE(subscriber.wait_until([&] {
    return periodic_readings(subscriber, "rotor/reading") >= 1;
  })) << "never connected again: "
      << program.said();
  EXPECT_EQ(program.end(SIGTERM), 128 + SIGTERM);
}

TEST_F(KestuvanMqtt, WithADisplayTheCauseIsSaidOnlyInTheEndLine) {
  const std::string url = "mqtt://127.0.0.1:" + std::to_string(free_port()) + "/rotor";
  PseudoTerminal terminal(30, 80);
  RunningProgram program(terminal, {KESTUVAN_BINARY, "--divisions", "4", "--mqtt", url},
                         {{"KESTUVAN_SENSOR", "simulated:rpm=30,marks=2,reverse=1"},
                          {"KESTUVAN_DISPLAY", "terminal"},
                          {"TERM", "xterm-256color"},
                          {"LC_ALL", "C.UTF-8"}});
  // The first reversal comes a second into the measurement: the connection has been tried
  // twice by then.
  ASSERT_TRUE(terminal.show_until([&] { return terminal.row(9, 60, 10) == "Antiorario"; }));
  EXPECT_EQ(terminal.written.find("cannot connect"), std::string::npos)
      << "nothing said over the screen";
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_for_end().signal, SIGTERM);
  EXPECT_EQ(occurrences(terminal.written, "cannot connect: Connection refused"), 1U)
      << terminal.written;
  EXPECT_NE(terminal.written.find("readings not sent, cannot connect: Connection refused"),
            std::string::npos);
}

// The fault: the first reading dropped for a full queue was said only at the end.
TEST_F(KestuvanMqtt, TheQueueStartingToDropReadingsIsSaidOnceWhenItHappens) {
  const std::string url = "mqtt://127.0.0.1:" + std::to_string(free_port()) + "/rotor";
  // A reversal every millisecond is a refresh each time: the queue of an hour fills in seconds.
  std::vector<std::string> command = kestuvan_command({"--mqtt", url});
  command[6] = "simulated:rpm=600,marks=2,reverse=0.001";
  Child program(command, {}, directory.path / "errors");
  const std::string full = "kestuvan: MQTT " + url + ": the queue is full (3600 readings): ";
  ASSERT_TRUE(eventually([&] { return program.said().find(full) != std::string::npos; }))
      << program.said();
  EXPECT_EQ(program.end(SIGTERM), 128 + SIGTERM);
  const std::string said = program.said();
  EXPECT_EQ(occurrences(said, full), 1U) << said;
  EXPECT_NE(said.find(" readings dropped (the broker could not be reached for longer than the "
                      "queue holds), 3600 readings not sent, cannot connect: "),
            std::string::npos)
      << said;
}

// The fault: with every reading acknowledged, SIGTERM still waited out the broker's allowance
// of 2 s before the `offline` status.
TEST_F(KestuvanMqtt, WithNothingLeftToSendTheEndWaitsOnlyForTheOfflineStatus) {
  Broker broker(directory.path);
  ASSERT_TRUE(broker.start());
  Subscriber subscriber(broker.port, "rotor/#");
  ASSERT_TRUE(subscriber.wait_until([&] { return subscriber.subscribed(); }));
  Child program(
      kestuvan_command({"--mqtt", "mqtt://127.0.0.1:" + std::to_string(broker.port) + "/rotor"}),
      {}, directory.path / "errors");
  ASSERT_TRUE(
      subscriber.wait_until([&] { return periodic_readings(subscriber, "rotor/reading") >= 2; }));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(program.end(SIGTERM), 128 + SIGTERM);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, MQTT_DRAIN_PATIENCE / 2)
      << "the allowance is a limit, not a wait";
  ASSERT_TRUE(subscriber.wait_until([&] { return subscriber.on("rotor/status").size() >= 2; }));
  EXPECT_EQ(subscriber.on("rotor/status").back(), "offline");
  EXPECT_EQ(program.said().find("MQTT"), std::string::npos) << program.said();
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
    EXPECT_EQ(program.wait(), 1) << c.command.back().substr(0, 80);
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
  EXPECT_EQ(program.wait(), 1);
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
