#include "platform/export/mqtt_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kestuvan {
namespace {

TEST(MqttText, UrlsAcceptedWithTheirParts) {
  struct Case {
    const char* text;
    bool tls;
    const char* user;
    const char* host;
    int port;
    const char* topic;
  };
  const Case cases[] = {
      {"mqtt://broker/rotor", false, "", "broker", 1883, "rotor"},
      {"mqtts://broker/rotor", true, "", "broker", 8883, "rotor"},
      {"mqtt://lab@127.0.0.1:1884/lab/rotor-1", false, "lab", "127.0.0.1", 1884, "lab/rotor-1"},
      {"mqtts://a@b@broker:8884/t", true, "a@b", "broker", 8884, "t"},
      {"mqtt://[::1]:1999/t", false, "", "::1", 1999, "t"},
      {"mqtt://[::1]/t", false, "", "::1", 1883, "t"},
      {"mqtt://my_broker.lab-2/r\xC2\xB5/\xE2\x80\xAE", false, "", "my_broker.lab-2", 1883,
       "r\xC2\xB5/\xE2\x80\xAE"},
      {"mqtt://broker/a@b", false, "", "broker", 1883, "a@b"},
  };
  for (const Case& c : cases) {
    const MqttUrlParse parse = parse_mqtt_url(c.text);
    ASSERT_TRUE(parse.url) << c.text << ": " << parse.problem;
    EXPECT_EQ(parse.url->tls, c.tls) << c.text;
    EXPECT_EQ(parse.url->user, c.user) << c.text;
    EXPECT_EQ(parse.url->host, c.host) << c.text;
    EXPECT_EQ(parse.url->port, c.port) << c.text;
    EXPECT_EQ(parse.url->topic, c.topic) << c.text;
  }
}

TEST(MqttText, UrlsRefusedWithTheReason) {
  struct Case {
    const char* text;
    const char* problem;
  };
  const Case cases[] = {
      {"http://broker/rotor", "it does not begin with mqtt:// or mqtts://"},
      {"broker/rotor", "it does not begin with mqtt:// or mqtts://"},
      {"mqtt://broker", "it has no /TOPIC after the host"},
      {"mqtt://broker/", "it has no topic after the host"},
      {"mqtt:///rotor", "it has no host"},
      {"mqtt://user:secret@broker/rotor",
       "it holds a password; give it in --mqtt-password-file or KESTUVAN_MQTT_PASSWORD"},
      {"mqtt://@broker/rotor", "the user name before @ is empty"},
      {"mqtt://broker:/rotor", "the port after : is empty"},
      {"mqtt://broker:0/rotor", "the port is not a number from 1 to 65535"},
      {"mqtt://broker:65536/rotor", "the port is not a number from 1 to 65535"},
      {"mqtt://broker:12x/rotor", "the port is not a number from 1 to 65535"},
      // A password with a / in it reads as HOST:PORT, and the port is not echoed.
      {"mqtt://kv:hun/ter@broker/rotor", "the port is not a number from 1 to 65535"},
      {"mqtt://[::1/rotor", "the [ of the host has no ]"},
      {"mqtt://[::1]x/rotor", "the host is followed by junk"},
      {"mqtt://broker/rotor/#",
       "the topic holds a wildcard (+ or #), which cannot be published to"},
      {"mqtt://broker/+/rotor",
       "the topic holds a wildcard (+ or #), which cannot be published to"},
      {"mqtt://broker/rotor/", "the topic ends with /"},
  };
  for (const Case& c : cases) {
    const MqttUrlParse parse = parse_mqtt_url(c.text);
    EXPECT_FALSE(parse.url) << c.text;
    EXPECT_EQ(parse.problem, c.problem) << c.text;
  }
}

// What libmosquitto or the resolver would refuse only later, when nobody is told: refused at
// once. A host name holds letters, digits, - _ and .; a topic fits MQTT's 65535 bytes with
// /reading and is UTF-8 without control characters, as is the user name.
TEST(MqttText, HostsTopicsAndUsersThatCannotWorkAreRefused) {
  const std::string host =
      "the host holds a character no host name has (a name holds letters, "
      "digits, - _ and .)";
  const std::string topic = "the topic is not UTF-8 without control characters, as MQTT asks";
  struct Case {
    std::string text;
    std::string problem;
  };
  const Case cases[] = {
      {"mqtt://bro ker/rotor", host},
      {"mqtt://broker\t/rotor", host},
      {"mqtt://bro%00ker/rotor", host},
      {"mqtt://broker\x1B[2J/rotor", host},
      {"mqtt://[::1%eth0]/rotor", "the address in [ ] holds more than hexadecimal digits, : and ."},
      {"mqtt://[::1 ]/rotor", "the address in [ ] holds more than hexadecimal digits, : and ."},
      {"mqtt://broker/" + std::string(65528, 'a'),
       "the topic is 65528 bytes long; with /reading it must fit MQTT's 65535 bytes"},
      {"mqtt://broker/" + std::string(70000, 'a'),
       "the topic is 70000 bytes long; with /reading it must fit MQTT's 65535 bytes"},
      {"mqtt://broker/ro\ntor", topic},
      {"mqtt://broker/ro\rtor", topic},
      {"mqtt://broker/ro\x1B]0;OWNED\x07tor", topic},
      {"mqtt://broker/ro\x7Ftor", topic},
      {"mqtt://broker/ro\xC2\x85tor", topic},
      {"mqtt://broker/ro\xFFtor", topic},
      {std::string("mqtt://broker/ro\0tor", 21), topic},
      {"mqtt://k\x1Bv@broker/rotor",
       "the user name is not UTF-8 without control characters, as MQTT asks"},
  };
  for (const Case& c : cases) {
    const MqttUrlParse parse = parse_mqtt_url(c.text);
    EXPECT_FALSE(parse.url) << c.text.substr(0, 40);
    EXPECT_EQ(parse.problem, c.problem) << c.text.substr(0, 40);
  }
  EXPECT_TRUE(parse_mqtt_url("mqtt://broker/" + std::string(65527, 'a')).url)
      << "the longest topic: with /reading, 65535 bytes";
}

// A refused URL is echoed with its password hidden, whatever else is wrong with it.
TEST(MqttText, ARefusedUrlIsShownWithItsPasswordHidden) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"mqtt://kv:hunter2@broker/rotor", "mqtt://kv:***@broker/rotor"},
      {"mqtts://kv:hunter2@broker:8884/rotor/#", "mqtts://kv:***@broker:8884/rotor/#"},
      {"mqtt://kv:hun@ter2@broker/rotor", "mqtt://kv:***@broker/rotor"},
      {"mqtt://kv:hun/ter@broker/rotor", "mqtt://kv:***@broker/rotor"},
      {"mqtt://kv:hunter2@broker", "mqtt://kv:***@broker"},
      {"kv:hunter2@broker/rotor", "kv:***@broker/rotor"},
      {"mqtt://kv@broker:1883/rotor", "mqtt://kv@broker:1883/rotor"},
      {"mqtt://broker:1883/lab@home/#", "mqtt://broker:1883/lab@home/#"},
      {"mqtt://[::1]:1883/a@b/#", "mqtt://[::1]:1883/a@b/#"},
      {"mqtt://broker/rotor", "mqtt://broker/rotor"},
  };
  for (const auto& c : cases) EXPECT_EQ(mqtt_url_shown(c.text), c.shown) << c.text;
}

// The accepted URL as the start-up and end lines name it: the user left out, what is not
// printable ASCII escaped (a UTF-8 topic, a right-to-left override), a long topic cut.
TEST(MqttText, UrlTextLeavesTheUserOutAndIsEscapedAndCut) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"mqtts://lab@broker/r", "mqtts://broker:8883/r"},
      {"mqtt://[::1]/r", "mqtt://[::1]:1883/r"},
      {"mqtt://broker/r\xC2\xB5/\xE2\x80\xAEx", "mqtt://broker:1883/r\\xC2\\xB5/\\xE2\\x80\\xAEx"},
      {"mqtt://broker/" + std::string(60000, 'a'),
       "mqtt://broker:1883/" + std::string(61, 'a') + " (cut, 60019 bytes)"},
  };
  for (const auto& c : cases) {
    const MqttUrlParse parse = parse_mqtt_url(c.text);
    ASSERT_TRUE(parse.url) << parse.problem;
    EXPECT_EQ(mqtt_url_text(*parse.url), c.shown);
  }
}

TEST(MqttText, ReadingsCarryTheLogsColumnsAndValues) {
  const LocalTime time{2026, 12, 23, 18, 4, 5, 123, 3600};
  RefreshRecord start;
  start.kind = RefreshKind::Start;
  start.divisions = 12;

  RefreshRecord change;
  change.kind = RefreshKind::Change;
  change.seconds_since_start = 0.0125;
  change.divisions = 7;
  change.direction_line = 1;
  change.speed = 8.571428F;
  change.changes_to_counterclockwise = 1;
  change.max_speed_clockwise = 85.71429F;
  change.sampling.known = true;
  change.sampling.precise_speed_known = true;
  change.sampling.samples_per_second = 250123.6;
  change.sampling.longest_gap_seconds = 0.0000425;
  change.sampling.possible_loss = true;
  change.sampling.pulses_total = {16'777'300, 5};
  change.sampling.turns_total = {2'396'757, 0};
  change.sampling.direction_changes_total = {1, 2};

  RefreshRecord saturated = change;
  saturated.kind = RefreshKind::Periodic;
  saturated.speed = std::numeric_limits<float>::infinity();
  saturated.sampling.known = false;

  struct Case {
    const RefreshRecord& record;
    const char* json;
  };
  const Case cases[] = {
      {start,
       R"({"time":"2026-12-23T18:04:05.123+01:00","seconds":0.000000,"kind":"start","divisions":12,)"
       R"("direction":null,"speed":null,"changes_clockwise":null,"changes_counterclockwise":null,)"
       R"("changes_total":null,"turns_clockwise":null,"turns_counterclockwise":null,)"
       R"("max_speed_clockwise":null,"max_speed_counterclockwise":null,)"
       R"("samples_per_second":null,"longest_gap_us":null,"possible_loss":null,)"
       R"("interval_seconds":null,"precise_speed":null,"possibly_lost":null,"sensor_errors":null,)"
       R"("pulses_clockwise_total":null,"pulses_counterclockwise_total":null,)"
       R"("turns_clockwise_total":null,"turns_counterclockwise_total":null,)"
       R"("direction_changes_total":null,"precise_speed_low":null,"precise_speed_high":null})"},
      {change,
       R"({"time":"2026-12-23T18:04:05.123+01:00","seconds":0.012500,"kind":"change","divisions":7,)"
       R"("direction":"counterclockwise","speed":8.571428,"changes_clockwise":0,)"
       R"("changes_counterclockwise":1,"changes_total":0,"turns_clockwise":0,)"
       R"("turns_counterclockwise":0,"max_speed_clockwise":85.71429,)"
       R"("max_speed_counterclockwise":0,"samples_per_second":250124,"longest_gap_us":42.5,)"
       R"("possible_loss":1,"interval_seconds":0.000000,"precise_speed":0.0000,"possibly_lost":0,)"
       R"("sensor_errors":0,"pulses_clockwise_total":16777300,"pulses_counterclockwise_total":5,)"
       R"("turns_clockwise_total":2396757,"turns_counterclockwise_total":0,)"
       R"("direction_changes_total":3,"precise_speed_low":0,"precise_speed_high":0})"},
      // JSON has no infinity: a number it cannot carry is not known.
      {saturated,
       R"({"time":"2026-12-23T18:04:05.123+01:00","seconds":0.012500,"kind":"periodic",)"
       R"("divisions":7,"direction":"counterclockwise","speed":null,"changes_clockwise":0,)"
       R"("changes_counterclockwise":1,"changes_total":0,"turns_clockwise":0,)"
       R"("turns_counterclockwise":0,"max_speed_clockwise":85.71429,)"
       R"("max_speed_counterclockwise":0,"samples_per_second":null,"longest_gap_us":null,)"
       R"("possible_loss":null,"interval_seconds":null,"precise_speed":null,"possibly_lost":null,)"
       R"("sensor_errors":null,"pulses_clockwise_total":null,"pulses_counterclockwise_total":null,)"
       R"("turns_clockwise_total":null,"turns_counterclockwise_total":null,)"
       R"("direction_changes_total":null,"precise_speed_low":null,"precise_speed_high":null})"},
  };
  for (const Case& c : cases) {
    std::string json;
    append_reading_json(c.record, time, json);
    EXPECT_EQ(json, c.json);
  }
}

TEST(MqttText, TheHeaderIsTheColumnsNames) {
  EXPECT_EQ(log_header(),
            "time,seconds,kind,divisions,direction,speed,changes_clockwise,"
            "changes_counterclockwise,changes_total,turns_clockwise,turns_counterclockwise,"
            "max_speed_clockwise,max_speed_counterclockwise,samples_per_second,longest_gap_us,"
            "possible_loss,interval_seconds,precise_speed,possibly_lost,sensor_errors,"
            "pulses_clockwise_total,pulses_counterclockwise_total,turns_clockwise_total,"
            "turns_counterclockwise_total,direction_changes_total,precise_speed_low,"
            "precise_speed_high\r\n");
}

}  // namespace
}  // namespace kestuvan
