#include "platform/sensors/sensor_setup.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <span>
#include <string>
#include <variant>

#include "setup_error_text.h"

namespace kestuvan {
namespace {

class FixedClock final : public Clock {
 public:
  TimeOfDay time_of_day() override { return {}; }
  double monotonic_seconds() override { return 0.0; }
};

std::string setup_error_text(std::string_view setting) {
  FixedClock clock;
  return setup_error_text_of([&] { open_sensor(setting, clock); });
}

TEST(SensorSetup, SourcesAndTheirDefaults) {
  EXPECT_EQ(std::get<ParportSetting>(parse_sensor_setting("")).device, "/dev/parport0");
  EXPECT_EQ(std::get<ParportSetting>(parse_sensor_setting("parport")).device, "/dev/parport0");
  EXPECT_EQ(std::get<ParportSetting>(parse_sensor_setting("parport:")).device, "/dev/parport0");
  EXPECT_EQ(std::get<ParportSetting>(parse_sensor_setting("parport:/dev/parport1")).device,
            "/dev/parport1");
  EXPECT_EQ(std::get<IoPortSetting>(parse_sensor_setting("ioport")).address, 0x379);
  EXPECT_EQ(std::get<IoPortSetting>(parse_sensor_setting("ioport:0x278")).address, 0x278);
  EXPECT_EQ(std::get<IoPortSetting>(parse_sensor_setting("ioport:889")).address, 889);

  const SimulatedRotor defaults =
      std::get<SimulatedSetting>(parse_sensor_setting("simulated")).rotor;
  EXPECT_EQ(defaults.turns_per_minute, 30.0);
  EXPECT_EQ(defaults.marks, 12);
  EXPECT_EQ(defaults.reverse_seconds, 7.0);
  EXPECT_EQ(defaults.noise, 0.0);

  const SimulatedRotor rotor =
      std::get<SimulatedSetting>(
          parse_sensor_setting("simulated:rpm=60.5,marks=24,reverse=0,noise=0.01"))
          .rotor;
  EXPECT_EQ(rotor.turns_per_minute, 60.5);
  EXPECT_EQ(rotor.marks, 24);
  EXPECT_EQ(rotor.reverse_seconds, 0.0);
  EXPECT_EQ(rotor.noise, 0.01);
  EXPECT_EQ(
      std::get<SimulatedSetting>(parse_sensor_setting("simulated:marks=4")).rotor.turns_per_minute,
      30.0);
}

TEST(SensorSetup, ScriptedSamplesAndTheirEnd) {
  const struct {
    const char* setting;
    std::vector<std::uint8_t> reads;
  } cases[] = {
      {"scripted:7,23", {7, 23, 23, 23}},
      {"scripted:7,0x17,cycle", {7, 23, 7, 23}},
      {"scripted:0x0f,then=255", {15, 255, 255, 255}},
      {"scripted:then=31", {31, 31}},
  };
  FixedClock clock;
  for (const auto& c : cases) {
    const auto sensor = open_sensor(c.setting, clock);
    std::vector<std::uint8_t> reads;
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      reads.push_back(sensor->read_status_port());
    }
    EXPECT_EQ(reads, c.reads) << c.setting;
  }
}

TEST(SensorSetup, ScriptedFailedReadsAreUnacceptedAndCounted) {
  const struct {
    const char* setting;
    std::vector<std::uint8_t> reads;
    SensorFault fault;  // after the reads
  } cases[] = {
      {"scripted:7,fail=EIO,then=15", {7, 0xFF, 15, 15}, {1, EIO, false}},
      {"scripted:7,then=fail=ENODEV", {7, 0xFF, 0xFF}, {2, ENODEV, true}},
      {"scripted:fail=ENXIO,7,cycle", {0xFF, 7, 0xFF, 7}, {2, ENXIO, true}},
      {"scripted:fail=EAGAIN,then=fail=EBUSY", {0xFF, 0xFF, 0xFF}, {3, EBUSY, false}},
      {"scripted:7,23", {7, 23}, {0, 0, false}},
  };
  FixedClock clock;
  for (const auto& c : cases) {
    const auto sensor = open_sensor(c.setting, clock);
    std::vector<std::uint8_t> reads;
    for (std::size_t i = 0; i < c.reads.size(); ++i) reads.push_back(sensor->read_status_port());
    EXPECT_EQ(reads, c.reads) << c.setting;
    const SensorFault fault = sensor->fault();
    EXPECT_EQ(fault.failed_reads, c.fault.failed_reads) << c.setting;
    EXPECT_EQ(fault.error_number, c.fault.error_number) << c.setting;
    EXPECT_EQ(fault.device_gone, c.fault.device_gone) << c.setting;
  }
}

TEST(SensorSetup, ABadSettingIsEchoedOnce) {
  const std::string value(100000, 'x');
  const std::string text = setup_error_text(value);
  const std::string shown = std::string(80, 'x');
  const std::size_t first = text.find(shown);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(shown, first + shown.size()), std::string::npos) << text;
  EXPECT_LT(text.size(), 600U);
}

TEST(SensorSetup, BadSettingsSayWhatIsWrongAndWhatIsAccepted) {
  const struct {
    const char* setting;
    const char* names;
  } cases[] = {
      {"usb", "unknown sensor source;"},
      {"usb:1", "unknown sensor source \"usb\""},
      {"Simulated", "unknown sensor source"},
      {":/dev/parport0", "no sensor source"},
      {"ioport:0x10000", "0x0 to 0xFFFF"},
      {"ioport:port", "0x0 to 0xFFFF"},
      {"simulated:rpm=-1", "rpm"},
      {"simulated:rpm=fast", "rpm"},
      {"simulated:rpm=inf", "rpm"},
      {"simulated:marks=0", "marks"},
      {"simulated:marks=1.5", "marks"},
      {"simulated:reverse=-2", "reverse"},
      {"simulated:noise=1.5", "noise"},
      {"simulated:speed=3", "\"speed=3\""},
      {"simulated:rpm=60,", "unknown simulated option \"\""},
      {"simulated:rpm", "rpm"},
      {"scripted", "at least one sample"},
      {"scripted:256", "\"256\""},
      {"scripted:7,,23", "\"\""},
      {"scripted:7,cycle,23", "last item"},
      {"scripted:then=0x100", "then="},
      {"scripted:7,fail=EBADF", "\"EBADF\" is not a failure this script can give (EIO, "},
      {"scripted:then=fail=", "\"\" is not a failure"},
      {"scripted:fail", "\"fail\""},
  };
  for (const auto& c : cases) {
    const std::string text = setup_error_text(c.setting);
    EXPECT_NE(text.find(std::string("KESTUVAN_SENSOR=\"") + c.setting + "\""), std::string::npos)
        << text;
    EXPECT_NE(text.find(c.names), std::string::npos) << text;
    EXPECT_NE(text.find("accepted: parport[:DEVICE], ioport[:ADDRESS], simulated[:"),
              std::string::npos)
        << text;
  }
}

TEST(SensorSetup, MissingParallelPortNamesTheDeviceAndTheWayOut) {
  const std::string text = setup_error_text("parport:/nonexistent/parport7");
  EXPECT_NE(text.find("/nonexistent/parport7"), std::string::npos) << text;
  EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
  EXPECT_NE(text.find("modprobe ppdev"), std::string::npos) << text;
  EXPECT_NE(text.find("KESTUVAN_SENSOR=simulated"), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
}

TEST(SensorSetup, FileThatIsNotAParallelPortIsRefused) {
  const std::string text = setup_error_text("parport:/dev/null");
  EXPECT_NE(text.find("/dev/null"), std::string::npos) << text;
  EXPECT_NE(text.find("KESTUVAN_SENSOR=simulated"), std::string::npos) << text;
}

TEST(SensorSetup, Descriptions) {
  EXPECT_EQ(sensor_description(""), "parallel port /dev/parport0");
  EXPECT_EQ(sensor_description("parport:/dev/parport1"), "parallel port /dev/parport1");
  EXPECT_EQ(sensor_description("ioport"), "I/O port 0x379");
  EXPECT_EQ(sensor_description("simulated:rpm=60,reverse=0"),
            "SIMULATED rotor 60 turns/min, 12 marks");
  EXPECT_EQ(sensor_description("simulated:rpm=7.5,reverse=2.5,noise=0.01"),
            "SIMULATED rotor 7.5 turns/min, 12 marks, reversing every 2.5 s, noise 0.01");
  EXPECT_EQ(sensor_description("scripted:7"), "SCRIPTED samples");
  EXPECT_EQ(sensor_description("usb"), "sensor \"usb\" (not a valid setting)");
  EXPECT_EQ(sensor_description("gpio:gpiochip0:17,27"), "GPIO gpiochip0 direction 17, pulse 27");
  EXPECT_EQ(sensor_description("serial:/dev/ttyUSB0:cts,!dsr,power=dtr"),
            "serial port /dev/ttyUSB0 direction cts, pulse !dsr");
}

TEST(SensorSetup, EverySourceOfTheTableIsReachedByItsName) {
  const std::span<const SensorSource> sources = sensor_sources();
  ASSERT_EQ(sources.size(), 8U);
  for (const SensorSource& source : sources) {
    EXPECT_TRUE(source.usage.starts_with(source.name)) << source.usage;
    int same_name = 0;
    for (const SensorSource& other : sources) same_name += other.name == source.name ? 1 : 0;
    EXPECT_EQ(same_name, 1) << source.name;
  }
  EXPECT_TRUE(std::holds_alternative<GpioSetting>(parse_sensor_setting("gpio:gpiochip0:1,2")));
  EXPECT_TRUE(
      std::holds_alternative<SerialSetting>(parse_sensor_setting("serial:/dev/ttyS0:cts,dsr")));
  const std::string text = setup_error_text("nothing");
  EXPECT_NE(text.find("gpio:CHIP:DIRECTION,PULSE[,OPTIONS], serial:DEVICE:"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace kestuvan
