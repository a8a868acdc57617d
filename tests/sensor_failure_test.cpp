// The real program meets a sensor setting that cannot be opened: one line on standard error
// naming the device and what to do, exit code 1, and nothing written to the screen.
#include <gtest/gtest.h>

#include <string>

#include "tests/launcher.h"

namespace kestuvan {
namespace {

Finished run_with_sensor(const char* sensor) {
  return run_to_end(
      piped({KESTUVAN_BINARY}, {{"KESTUVAN_SENSOR", sensor}, {"KESTUVAN_DISPLAY", "terminal"}}));
}

TEST(SensorFailure, OneLineAndExitCodeOneBeforeTheScreenIsTouched) {
  const struct {
    const char* sensor;
    const char* start;
  } cases[] = {
      {"gpio:/dev/null:0,1", "kestuvan: GPIO chip \"/dev/null\": is not a GPIO chip"},
      {"gpio:gpiochip999:0,1", "kestuvan: GPIO chip \"gpiochip999\": cannot open"},
      {"serial:/dev/null:cts,dsr", "kestuvan: serial port \"/dev/null\": is not a serial port"},
      {"serial:/nonexistent/ttyUSB9:cts,dsr", "kestuvan: serial port \"/nonexistent/ttyUSB9\""},
  };
  for (const auto& c : cases) {
    const Finished outcome = run_with_sensor(c.sensor);
    EXPECT_EQ(outcome.ending.status(), 1) << c.sensor;
    EXPECT_EQ(outcome.output, "") << c.sensor;
    EXPECT_TRUE(outcome.errors.starts_with(c.start)) << outcome.errors;
    EXPECT_NE(outcome.errors.find("KESTUVAN_SENSOR=simulated"), std::string::npos)
        << outcome.errors;
    EXPECT_EQ(outcome.errors.find('\n'), outcome.errors.size() - 1) << outcome.errors;
  }
}

}  // namespace
}  // namespace kestuvan
