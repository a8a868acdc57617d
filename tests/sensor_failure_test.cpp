// The real program meets a sensor setting that cannot be opened: one line on standard error
// naming the device and what to do, exit code 1, and nothing written to the screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace kestuvan {
namespace {

struct Outcome {
  int exit_code = -1;
  std::string output;
  std::string errors;
};

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

Outcome run_with_sensor(const char* sensor) {
  int output[2];
  int errors[2];
  if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int nothing = ::open("/dev/null", O_RDONLY);
    ::dup2(nothing, STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    ::dup2(errors[1], STDERR_FILENO);
    ::setenv("KESTUVAN_SENSOR", sensor, 1);
    ::setenv("KESTUVAN_DISPLAY", "terminal", 1);
    ::execl(KESTUVAN_BINARY, "kestuvan", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(output[1]);
  ::close(errors[1]);
  Outcome outcome;
  outcome.output = read_all(output[0]);
  outcome.errors = read_all(errors[0]);
  ::close(output[0]);
  ::close(errors[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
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
    const Outcome outcome = run_with_sensor(c.sensor);
    EXPECT_EQ(outcome.exit_code, 1) << c.sensor;
    EXPECT_EQ(outcome.output, "") << c.sensor;
    EXPECT_TRUE(outcome.errors.starts_with(c.start)) << outcome.errors;
    EXPECT_NE(outcome.errors.find("KESTUVAN_SENSOR=simulated"), std::string::npos)
        << outcome.errors;
    EXPECT_EQ(outcome.errors.find('\n'), outcome.errors.size() - 1) << outcome.errors;
  }
}

}  // namespace
}  // namespace kestuvan
