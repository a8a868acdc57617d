/*
 * Checks how a sensor setting string is parsed, opened, described and refused. Parsing tests look
 * at the variant that parse_sensor_setting returns, while the scripted tests open a source through
 * open_sensor and compare its samples and its fault record. Refusals go through setup_error_text,
 * which opens the setting and hands back the error's text, so errors from parsing and from opening
 * a device are tested the same way. The last test ties the source table to the names and usages
 * shown to the user, and has to be updated when a source is added.
 */
#include "platform/sensors/sensor_setup.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <span>
#include <string>
#include <variant>

#include "setup_error_text.h"

namespace kestuvan {
namespace {

// A clock that stands still at zero, enough to satisfy open_sensor where the expected samples do
// not depend on time. In the tests it is declared before the sensor and so outlives it.
class FixedClock final : public Clock {
 public:
  TimeOfDay time_of_day() override { return {}; }
  double monotonic_seconds() override { return 0.0; }
};

// Calls open_sensor and not just the parser, so that a setting which parses well but names an
// unusable device also yields its text here.
std::string setup_error_text(std::string_view setting) {
  FixedClock clock;
  return setup_error_text_of([&] { open_sensor(setting, clock); });
}

// An empty setting, a bare source name and a name with nothing after the colon all give the
// default device.
TEST(SensorSetup, SourcesAndTheirDefaults) {
  EXPECT_EQ(std::get<ParportSetting>(parse_sensor_setting("")).device, "/dev/parport0");
  EXPECT_EQ(std::get<ParportSetting>(parse_sensor_setting("parport")).device, "/dev/parport0");
  EXPECT_EQ(std::get<ParportSetting>(parse_sensor_setting("parport:")).device, "/dev/parport0");
  EXPECT_EQ(std::get<ParportSetting>(parse_sensor_setting("parport:/dev/parport1")).device,
            "/dev/parport1");
  EXPECT_EQ(std::get<IoPortSetting>(parse_sensor_setting("ioport")).address, 0x379);
  EXPECT_EQ(std::get<IoPortSetting>(parse_sensor_setting("ioport:0x278")).address, 0x278);
  // 889 is 0x379 written in decimal, so an address is taken in either notation.
  EXPECT_EQ(std::get<IoPortSetting>(parse_sensor_setting("ioport:889")).address, 889);

  const SimulatedRotor defaults =
      std::get<SimulatedSetting>(parse_sensor_setting("simulated")).rotor;
  // These doubles are compared exactly: 30.0, 7.0 and 0.0 have exact binary forms, so no tolerance
  // is needed.
  EXPECT_EQ(defaults.turns_per_minute, 30.0);
  EXPECT_EQ(defaults.marks, 12);
  EXPECT_EQ(defaults.reverse_seconds, 7.0);
  EXPECT_EQ(defaults.noise, 0.0);

  // reverse=0 and noise=0.01 sit at or near the low end of their ranges. Here 0 is a value of its
  // own and must not fall back to the default of 7 seconds.
  const SimulatedRotor rotor =
      std::get<SimulatedSetting>(
          parse_sensor_setting("simulated:rpm=60.5,marks=24,reverse=0,noise=0.01"))
          .rotor;
  EXPECT_EQ(rotor.turns_per_minute, 60.5);
  EXPECT_EQ(rotor.marks, 24);
  EXPECT_EQ(rotor.reverse_seconds, 0.0);
  EXPECT_EQ(rotor.noise, 0.01);
  // An option that is left out keeps its default even when another one is given.
  EXPECT_EQ(
      std::get<SimulatedSetting>(parse_sensor_setting("simulated:marks=4")).rotor.turns_per_minute,
      30.0);
}

// Shows what follows the listed samples: the last one repeats, cycle starts the list again, and
// then=V takes over for good. With 7,0x17,cycle the reads are 7, 23, 7, 23. With then= the list
// itself may be empty.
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
    // The number of reads comes from the expected list, which is longer than the script so that
    // the reads run past its end.
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      reads.push_back(sensor->read_status_port());
    }
    EXPECT_EQ(reads, c.reads) << c.setting;
  }
}

// A fail=ERRNO item takes a sample's place in the script: that read gives 0xFF and adds one to
// failed_reads, and the script moves on.
TEST(SensorSetup, ScriptedFailedReadsAreUnacceptedAndCounted) {
  const struct {
    const char* setting;
    std::vector<std::uint8_t> reads;
    // Holds the count, the latest errno and whether the device is gone. Three reads of
    // fail=EAGAIN,then=fail=EBUSY leave 3 and EBUSY, the later error. A good read does not clear
    // the record: fail=ENXIO,7,cycle ends on a 7 and still reports 2 failures and a gone device.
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

// A huge setting must not flood the terminal or log: its text is cut and shown a single time.
TEST(SensorSetup, ABadSettingIsEchoedOnce) {
  const std::string value(100000, 'x');
  const std::string text = setup_error_text(value);
  const std::string shown = std::string(80, 'x');
  const std::size_t first = text.find(shown);
  ASSERT_NE(first, std::string::npos) << text;
  // The search resumes right after the first 80 characters, so it would find a second copy as well
  // as a first one that ran to 160 characters or more.
  EXPECT_EQ(text.find(shown, first + shown.size()), std::string::npos) << text;
  EXPECT_LT(text.size(), 300U) << text;
  // The item of a long setting is cut shorter still, the setting being shown already.
  const std::string item = setup_error_text("simulated:rpm=" + value);
  // If no run of 80 occurs, the inner find gives npos, and npos + 1 wraps to 0. The outer search
  // then covers the whole text and gives npos too, which is the wanted result.
  EXPECT_EQ(item.find(shown, item.find(shown) + 1), std::string::npos) << item;
  EXPECT_LT(item.size(), 300U) << item;
}

// One line of at most about 200 characters: the setting where it came from, the item that is
// wrong and what that item accepts; the whole grammar is left to the manual.
TEST(SensorSetup, ABadSettingIsOneLineNamingTheItemAndWhatItAccepts) {
  // An item equal to the whole setting is not quoted again: usb gives "unknown source: ", while
  // usb:1 quotes "usb" because only a part is wrong. A missing value is reported as an empty one,
  // as in simulated:rpm, and source names are matched with their case.
  const struct {
    const char* setting;
    const char* item;     // as the line names it, before "expected "
    const char* accepts;  // a part of what follows
  } cases[] = {
      {"usb", "unknown source: ",
       "parport, ioport, simulated, scripted, gpio, serial, sigrok or recording"},
      {"usb:1", "unknown source \"usb\": ", "parport, ioport, simulated"},
      {"Simulated", "unknown source: ", "simulated"},
      {":/dev/parport0", "no source before the colon: ", "parport, ioport"},
      {"ioport:0x10000", "address \"0x10000\": ", "0x0 to 0xFFFF"},
      {"ioport:port", "address \"port\": ", "0x0 to 0xFFFF"},
      {"simulated:rpm=-1", "rpm \"-1\": ", "turns per minute from 0 to 100000"},
      {"simulated:rpm=fast", "rpm \"fast\": ", "turns per minute"},
      {"simulated:rpm=inf", "rpm \"inf\": ", "turns per minute"},
      {"simulated:rpm", "rpm \"\": ", "turns per minute"},
      {"simulated:marks=0", "marks \"0\": ", "a whole number from 1 to 10000"},
      {"simulated:marks=1.5", "marks \"1.5\": ", "a whole number from 1 to 10000"},
      {"simulated:reverse=-2", "reverse \"-2\": ", "0 for never"},
      {"simulated:noise=1.5", "noise \"1.5\": ", "from 0 to 1"},
      {"simulated:speed=3", "option \"speed=3\": ", "rpm=R, marks=N, reverse=S or noise=F"},
      {"simulated:rpm=60,", "option \"\": ", "rpm=R, marks=N"},
      {"scripted", "no sample: ", "at least one"},
      {"scripted:256", "sample \"256\": ", "0 to 255, 0x00 to 0xFF, or fail=ERRNO"},
      {"scripted:7,,23", "sample \"\": ", "0 to 255"},
      {"scripted:7,cycle,23", "item after the end \"23\": ", "nothing after cycle or then=V"},
      {"scripted:then=0x100", "then \"0x100\": ", "a sample from 0 to 255 or fail=ERRNO"},
      {"scripted:7,fail=EBADF", "failure \"EBADF\": ", "EIO, ENODEV, ENXIO, EAGAIN or EBUSY"},
      {"scripted:then=fail=", "failure \"\": ", "EIO"},
      {"scripted:fail", "sample \"fail\": ", "fail=ERRNO"},
      {"gpio:gpiochip0", "no lines: ", "CHIP:DIRECTION,PULSE"},
      {"gpio::17,27", "no chip: ", "gpiochipN"},
      {"gpio:gpiochip0:17", "no pulse line: ", "a line offset or name"},
      {"gpio:gpiochip0:17,27,bias=up", "bias \"up\": ", "pull-up, pull-down or disabled"},
      {"gpio:gpiochip0:17,27,speed=2", "option \"speed=2\": ", "active-low, bias="},
      {"serial:/dev/ttyUSB0:cts,rts", "pulse line \"rts\": ", "cts, dsr, dcd or ri"},
      {"serial:/dev/ttyUSB0:cts,dsr,power=on", "power \"on\": ", "dtr, rts or dtr+rts"},
      // A long device path still leaves the line short enough.
      {"serial:/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0:cst,dsr",
       "direction line \"cst\": ", "cts, dsr, dcd or ri"},
  };
  for (const auto& c : cases) {
    // Adds the setting to failures raised inside the helper, where the helper's own position would
    // not tell which case was running.
    SCOPED_TRACE(c.setting);
    const std::string text = setup_error_text(c.setting);
    expect_short_setting_error(text, c.setting, c.item, c.accepts);
    // The grammar of the other sources is not repeated.
    EXPECT_EQ(text.find("DIRECTION,PULSE[,"), std::string::npos) << text;
  }
}

// The setting parses, so this error comes from opening the device. The line has to carry the
// system's reason, the module to load and the simulated source as a way to go on.
TEST(SensorSetup, MissingParallelPortNamesTheDeviceAndTheWayOut) {
  const std::string text = setup_error_text("parport:/nonexistent/parport7");
  EXPECT_NE(text.find("/nonexistent/parport7"), std::string::npos) << text;
  EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
  EXPECT_NE(text.find("modprobe ppdev"), std::string::npos) << text;
  EXPECT_NE(text.find("KESTUVAN_SENSOR=simulated"), std::string::npos) << text;
  // All of this advice still has to fit on one line.
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
}

// /dev/null opens without error, so the refusal has to come from a step after the open.
TEST(SensorSetup, FileThatIsNotAParallelPortIsRefused) {
  const std::string text = setup_error_text("parport:/dev/null");
  EXPECT_NE(text.find("/dev/null"), std::string::npos) << text;
  EXPECT_NE(text.find("KESTUVAN_SENSOR=simulated"), std::string::npos) << text;
}

// A description is made from the setting text, so the devices named here need not exist. An
// invalid setting gives a description that says so.
TEST(SensorSetup, Descriptions) {
  EXPECT_EQ(sensor_description(""), "parallel port /dev/parport0");
  EXPECT_EQ(sensor_description("parport:/dev/parport1"), "parallel port /dev/parport1");
  EXPECT_EQ(sensor_description("ioport"), "I/O port 0x379");
  // Parts with nothing to tell are dropped: reverse=0 removes the reversing clause and zero noise
  // is not mentioned. Numbers lose needless decimals, so 60.0 is shown as 60.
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

// The table feeds both the error line and the help, so its names must be unique and each usage
// must start with the name it explains.
TEST(SensorSetup, EverySourceOfTheTableIsReachedByItsName) {
  const std::span<const SensorSource> sources = sensor_sources();
  // Has to be raised together with the table when a source is added.
  ASSERT_EQ(sources.size(), 8U);
  for (const SensorSource& source : sources) {
    EXPECT_TRUE(source.usage.starts_with(source.name)) << source.usage;
    int same_name = 0;
    // The inner loop also meets the entry itself, so a unique name counts exactly 1.
    for (const SensorSource& other : sources) same_name += other.name == source.name ? 1 : 0;
    EXPECT_EQ(same_name, 1) << source.name;
  }
  EXPECT_TRUE(std::holds_alternative<GpioSetting>(parse_sensor_setting("gpio:gpiochip0:1,2")));
  EXPECT_TRUE(
      std::holds_alternative<SerialSetting>(parse_sensor_setting("serial:/dev/ttyS0:cts,dsr")));
  // The unknown source's line and the help's list are made from the table.
  const std::string text = setup_error_text("nothing");
  const std::string usages = sensor_usages();
  for (const SensorSource& source : sources) {
    // The leading space keeps a name from matching in the middle of a longer word. What follows
    // depends on its place in the list: a comma inside it, " or" for the last but one, a semicolon
    // at the end.
    const std::string name = " " + std::string(source.name);
    EXPECT_TRUE(text.find(name + ",") != std::string::npos ||
                text.find(name + " or") != std::string::npos ||
                text.find(name + ";") != std::string::npos)
        << source.name << ": " << text;
    EXPECT_NE(usages.find(source.usage), std::string::npos) << usages;
  }
  // Only the two ends of the help's list are fixed word for word; the loop above covers the
  // presence of the usages between them.
  EXPECT_TRUE(usages.starts_with("parport[:DEVICE] (the default), ioport[:ADDRESS], ")) << usages;
  EXPECT_TRUE(
      usages.ends_with(", serial:DEVICE:DIRECTION,PULSE[,OPTIONS], "
                       "sigrok:DRIVER[@CONN]:DIRECTION,PULSE[,rate=HZ] or "
                       "recording:PATH[:DIRECTION,PULSE]"))
      << usages;
}

}  // namespace
}  // namespace kestuvan
