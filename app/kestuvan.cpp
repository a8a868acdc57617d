// kestuvan: the measurement program on the real devices. Options and environment variables
// choose the sensor, the display, the log and the divisions typed ahead (kestuvan --help).

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "app/cli/options.h"
#include "console/console.h"
#include "console/runtime_errors.h"
#include "measurement/measurement_flow.h"
#include "platform/linux_clock.h"
#include "platform/linux_system_console.h"
#include "platform/log/refresh_log_file.h"
#include "platform/none_display.h"
#include "platform/process/exit_steps.h"
#include "platform/process/process_signals.h"
#include "platform/real_tick_source.h"
#include "platform/realtime.h"
#include "platform/sampling_monitor.h"
#include "platform/sensors/sensor_setup.h"
#include "platform/setting_text.h"
#include "platform/setup_error.h"
#include "platform/terminal_display.h"
#include "platform/typed_ahead_keyboard.h"
#ifdef KESTUVAN_HAVE_WINDOW
#include "platform/window/window_display.h"
#endif

namespace kestuvan {
namespace {

constexpr int MISUSE = 2;

struct DisplaySetup {
  std::unique_ptr<DisplayDevice> display;
  KeyBoard* keyboard = nullptr;
  SignalListener* listener = nullptr;  // none for the display `none`: nothing to give back
  ConsoleRule console_rule = ConsoleRule::Terminal;
  bool unattended = false;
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
  if (setting == "none") {
    auto none = std::make_unique<NoneDisplay>(STDIN_FILENO);
    KeyBoard* keyboard = none.get();
    return DisplaySetup{std::move(none), keyboard, nullptr, ConsoleRule::Terminal, true};
  }
#ifdef KESTUVAN_HAVE_WINDOW
  if (setting == "window" || setting == "window-fullscreen") {
    auto window = std::make_unique<WindowDisplay>(
        title, setting == "window" ? WindowMode::Windowed : WindowMode::Fullscreen);
    window->explain_failures_on_stderr();
    window->show_title_from(titles);
    return take_display(std::move(window), ConsoleRule::Window);
  }
  throw SetupError("display " + quoted_setting(setting) +
                   " is not a display; accepted: terminal, window, window-fullscreen, none");
#else
  throw SetupError("display " + quoted_setting(setting) +
                   " is not a display; this build has only: terminal, none");
#endif
}

}  // namespace
}  // namespace kestuvan

int main(int argc, char** argv) {
  using namespace kestuvan;
  const CommandLine line =
      parse_command_line({argv, static_cast<std::size_t>(argc)}, environment_of_process());
  switch (line.request) {
    case Request::Help:
      std::fputs(usage_text().data(), stdout);
      return 0;
    case Request::Version:
      std::puts("kestuvan " KESTUVAN_VERSION);
      return 0;
    case Request::Misuse:
      std::fprintf(stderr, "kestuvan: %s\n%s", line.problem.c_str(), usage_text().data());
      return MISUSE;
    case Request::Run:
      break;
  }
  const Options& options = line.options;
  // A report written into a closed pipe must not end the process by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // Before any thread exists, so that every thread inherits the mask.
  block_process_signals();

  LinuxClock clock;
  std::unique_ptr<ProcessSignals> signals;
  std::unique_ptr<SensorPort> sensor;
  std::unique_ptr<MonitoredSensor> monitored;
  std::unique_ptr<LinuxSamplingMonitor> sampling;
  std::unique_ptr<RefreshLogFile> log;
  DisplaySetup display;
  std::unique_ptr<RealTickSource> ticks;
  try {
    // Before the display starts its threads, so that they keep off the sampling CPU, and
    // before the port I/O sensor gives up root.
    apply_realtime_setting(parse_realtime_setting(options.realtime.value_or("")));
    sensor = open_sensor(options.sensor, clock);
    const std::string title = "KESTUVAN - " + sensor_description(options.sensor);
    monitored = std::make_unique<MonitoredSensor>(*sensor);
    sampling = std::make_unique<LinuxSamplingMonitor>(
        *monitored, title, sensor_description(options.sensor), locale_encoding());
    // Exit steps before the signal thread exists, which may run them. The log's writer is the
    // first thread, once a sensor has given up root; a signal until then waits for it.
    say_possible_losses_at_exit(*sampling);
    if (!options.log.empty()) {
      log = open_refresh_log(options.log);
      add_exit_step(finish_refresh_log, log.get());
    }
    signals = std::make_unique<ProcessSignals>();
    display = open_display(options.display, title, *sampling);
    // Its thread starts now, before the screen is touched; arming only switches it on.
    ticks = std::make_unique<RealTickSource>();
  } catch (const SetupError& failure) {
    std::fprintf(stderr, "kestuvan: %s\n", failure.what());
    return 1;
  }
  signals->listen(display.listener);
  LinuxSystemConsole linux_system(STDIN_FILENO, STDOUT_FILENO, display.console_rule);
  UnattendedSystemConsole unattended_system(linux_system);
  SystemConsole& system =
      display.unattended ? static_cast<SystemConsole&>(unattended_system) : linux_system;
  std::unique_ptr<TypedAheadKeyBoard> typed_ahead;
  KeyBoard* keyboard = display.keyboard;
  if (options.divisions) {
    typed_ahead = std::make_unique<TypedAheadKeyBoard>(*keyboard, *options.divisions + "\r");
    keyboard = typed_ahead.get();
  }
  // One record for the whole run; run_measurement never returns.
  Console console{
      Devices{*monitored, *display.display, *keyboard, system, clock, *ticks, sampling.get()}};
  console.devices.log = log.get();
  start_services(console);
  run_measurement(console);
}
