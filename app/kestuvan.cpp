// kestuvan: the measurement program on the real devices. The sensor comes from
// KESTUVAN_SENSOR, the display from KESTUVAN_DISPLAY; there are no arguments.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/runtime_errors.h"
#include "measurement/measurement_flow.h"
#include "platform/linux_clock.h"
#include "platform/linux_system_console.h"
#include "platform/process/process_signals.h"
#include "platform/real_tick_source.h"
#include "platform/realtime.h"
#include "platform/sampling_monitor.h"
#include "platform/sensors/sensor_setup.h"
#include "platform/setting_text.h"
#include "platform/setup_error.h"
#include "platform/terminal_display.h"
#ifdef KESTUVAN_HAVE_WINDOW
#include "platform/window/window_display.h"
#endif

namespace kestuvan {
namespace {

constexpr const char* DISPLAY_VARIABLE = "KESTUVAN_DISPLAY";

struct DisplaySetup {
  std::unique_ptr<DisplayDevice> display;
  KeyBoard* keyboard = nullptr;
  SignalListener* listener = nullptr;
  ConsoleRule console_rule = ConsoleRule::Terminal;
};

template <typename Device>
DisplaySetup take_display(std::unique_ptr<Device> device, ConsoleRule rule) {
  Device* opened = device.get();
  return DisplaySetup{std::move(device), opened, opened, rule};
}

DisplaySetup open_display(std::string_view setting, const std::string& title,
                          const TitleSource& titles) {
  if (setting.empty() || setting == "terminal") {
    auto terminal = std::make_unique<TerminalDisplay>(title);
    terminal->show_title_from(titles);
    return take_display(std::move(terminal), ConsoleRule::Terminal);
  }
#ifdef KESTUVAN_HAVE_WINDOW
  if (setting == "window" || setting == "window-fullscreen") {
    auto window = std::make_unique<WindowDisplay>(
        title, setting == "window" ? WindowMode::Windowed : WindowMode::Fullscreen);
    window->explain_failures_on_stderr();
    window->show_title_from(titles);
    return take_display(std::move(window), ConsoleRule::Window);
  }
  throw SetupError(std::string(DISPLAY_VARIABLE) + "=" + quoted_setting(setting) +
                   " is not a display; accepted: terminal, window, window-fullscreen");
#else
  throw SetupError(std::string(DISPLAY_VARIABLE) + "=" + quoted_setting(setting) +
                   " is not a display; this build has only: terminal");
#endif
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace
}  // namespace kestuvan

int main() {
  using namespace kestuvan;
  // A report written into a closed pipe must not end the process by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // Before any thread exists, so that every thread inherits the mask.
  block_process_signals();

  LinuxClock clock;
  std::unique_ptr<ProcessSignals> signals;
  std::unique_ptr<SensorPort> sensor;
  std::unique_ptr<MonitoredSensor> monitored;
  std::unique_ptr<LinuxSamplingMonitor> sampling;
  DisplaySetup display;
  std::unique_ptr<RealTickSource> ticks;
  try {
    const std::string sensor_setting = sensor_setting_from_environment();
    // Before the display starts its threads, so that they keep off the sampling CPU, and
    // before the port I/O sensor gives up root.
    apply_realtime_setting(realtime_setting_from_environment());
    sensor = open_sensor(sensor_setting, clock);
    const std::string title = "KESTUVAN - " + sensor_description(sensor_setting);
    monitored = std::make_unique<MonitoredSensor>(*sensor);
    sampling = std::make_unique<LinuxSamplingMonitor>(*monitored, title);
    // Before the signal thread exists, which may run the exit steps.
    say_possible_losses_at_exit(*sampling);
    // The first thread, once a sensor has given up root; a signal until then waits for it.
    signals = std::make_unique<ProcessSignals>();
    display = open_display(environment(DISPLAY_VARIABLE), title, *sampling);
    // Its thread starts now, before the screen is touched; arming only switches it on.
    ticks = std::make_unique<RealTickSource>();
  } catch (const SetupError& failure) {
    std::fprintf(stderr, "kestuvan: %s\n", failure.what());
    return 1;
  }
  signals->listen(display.listener);
  LinuxSystemConsole system(STDIN_FILENO, STDOUT_FILENO, display.console_rule);
  // One record for the whole run; run_measurement never returns.
  Console console{Devices{*monitored, *display.display, *display.keyboard, system, clock, *ticks,
                          sampling.get()}};
  start_services(console);
  run_measurement(console);
}
