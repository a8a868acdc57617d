// kestuvan: the measurement program on the real devices. Options and environment variables
// choose the sensor, the display, the log and the divisions typed ahead (kestuvan --help).

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "app/cli/options.h"
#include "console/console.h"
#include "console/runtime_errors.h"
#include "platform/export/exports.h"
#include "platform/export/mqtt_removal.h"
#include "platform/export/service_text.h"
#include "platform/io/setting_text.h"
#include "platform/io/setup_error.h"
#include "platform/keys/typed_ahead_keyboard.h"
#include "platform/log/refresh_log_file.h"
#include "platform/monitor/sampling_monitor.h"
#include "platform/none/none_display.h"
#include "platform/process/exit_steps.h"
#include "platform/process/process_signals.h"
#include "platform/process/standard_error.h"
#include "platform/process/standard_fds.h"
#include "platform/process/thread_start.h"
#include "platform/sensors/paced_sensor.h"
#include "platform/sensors/recording_playback.h"
#include "platform/sensors/sensor_setup.h"
#include "platform/terminal/linux_system_console.h"
#include "platform/terminal/terminal_display.h"
#include "platform/timing/linux_clock.h"
#include "platform/timing/real_tick_source.h"
#include "platform/timing/realtime.h"
#include "program/measurement_flow.h"
#ifdef KESTUVAN_HAVE_WINDOW
#include "platform/window/window_display.h"
#endif

namespace kestuvan {
namespace {

constexpr int MISUSE = 2;
// Set-up (the sensor's and the display's), the sampling loop and the way out.
constexpr std::size_t PROGRAM_STACK = 1024 * KIB;

struct DisplaySetup {
  std::unique_ptr<DisplayDevice> display;
  Keyboard* keyboard = nullptr;
  SignalListener* listener = nullptr;  // none for the display `none` without a terminal
  ConsoleRule console_rule = ConsoleRule::Terminal;
  bool unattended = false;
  bool keys_from_terminal = false;  // the display `none` reads a terminal on standard input
};

template <typename Device>
DisplaySetup take_display(std::unique_ptr<Device> device, ConsoleRule rule) {
  Device* opened = device.get();
  return DisplaySetup{std::move(device), opened, opened, rule};
}

// One display: its name and how it opens, with what it needs from the rest of the program (its
// keyboard, its signal listener, its console rule). The first is the default.
struct DisplayKind {
  std::string_view name;
  DisplaySetup (*open)(const std::string& title, const TitleSource& titles);
};

#ifdef KESTUVAN_HAVE_WINDOW
template <WindowMode mode>
DisplaySetup open_window(const std::string& title, const TitleSource& titles) {
  auto window = std::make_unique<WindowDisplay>(title, mode);
  window->explain_failures_on_stderr();
  window->show_title_from(titles);
  return take_display(std::move(window), ConsoleRule::Window);
}
#endif

constexpr std::array DISPLAYS{
    DisplayKind{"terminal",
                [](const std::string& title, const TitleSource& titles) {
                  auto terminal = std::make_unique<TerminalDisplay>(title);
                  terminal->show_title_from(titles);
                  terminal->explain_failures_on_stderr();
                  add_exit_step(say_dropped_terminal_output, terminal.get());
                  return take_display(std::move(terminal), ConsoleRule::Terminal);
                }},
#ifdef KESTUVAN_HAVE_WINDOW
    DisplayKind{"window", open_window<WindowMode::Windowed>},
    DisplayKind{"window-fullscreen", open_window<WindowMode::Fullscreen>},
#endif
    DisplayKind{"none",
                [](const std::string& /*title*/, const TitleSource& /*titles*/) {
                  auto none = std::make_unique<NoneDisplay>(STDIN_FILENO, locale_encoding());
                  NoneDisplay* opened = none.get();
                  DisplaySetup setup{std::move(none), opened, nullptr, ConsoleRule::Terminal, true};
                  // A terminal read key by key has its modes to give back.
                  setup.keys_from_terminal = opened->reads_terminal();
                  if (setup.keys_from_terminal) setup.listener = opened;
                  return setup;
                }},
};

// The display a setting names, checked before any device is opened.
const DisplayKind& find_display(std::string_view setting, std::string_view origin) {
  if (setting.empty()) return DISPLAYS.front();
  std::string names;
  for (const DisplayKind& kind : DISPLAYS) {
    if (kind.name == setting) return kind;
    names += (names.empty() ? "" : ", ") + std::string(kind.name);
  }
#ifdef KESTUVAN_HAVE_WINDOW
  const char* const list = "accepted: ";
#else
  const char* const list = "this build has only: ";
#endif
  throw SetupError(std::string(origin) + "=" + quoted_setting(setting) + " is not a display; " +
                   list + names);
}

// Unattended with nobody to type (standard input neither a terminal nor a pipe), the divisions
// must be given and acceptable: a prompt nobody sees would wait for ever.
void check_unattended_divisions(const Options& options, const SettingOrigins& origins) {
  if (options.display != "none") return;
  struct stat input {};
  const bool typed = ::isatty(STDIN_FILENO) == 1 ||
                     (::fstat(STDIN_FILENO, &input) == 0 && S_ISFIFO(input.st_mode));
  if (typed) return;
  if (!options.divisions) {
    // As it was given: "--display none" or "KESTUVAN_DISPLAY=none".
    const std::string display = origins.display + (origins.display.starts_with("--") ? " " : "=");
    throw SetupError("with " + display +
                     "none and neither a terminal nor a pipe on standard input, the divisions "
                     "must be given: --divisions N or KESTUVAN_DIVISIONS");
  }
  const std::string why = divisions_refusal(*options.divisions);
  if (!why.empty()) {
    throw SetupError(origins.divisions + "=" + quoted_setting(*options.divisions) +
                     " refused: " + why);
  }
}

ExportSettings export_settings(const CommandLine& line, const std::string& sensor) {
  const Options& options = line.options;
  const ExportOptions& exports = line.exports;
  ExportSettings settings;
  settings.mqtt_origin = line.origins.mqtt;
  settings.metrics_origin = line.origins.metrics;
  settings.mqtt.url = exports.mqtt;
  settings.mqtt.ca_file = exports.mqtt_ca;
  settings.mqtt.password_file = exports.mqtt_password_file;
  if (const char* password = std::getenv(MQTT_PASSWORD_VARIABLE); password != nullptr) {
    settings.mqtt.password = password;
  }
  settings.discovery_origin = line.origins.mqtt_discovery;
  settings.mqtt.discovery_prefix = exports.mqtt_discovery;
  settings.mqtt.version = KESTUVAN_VERSION;
  settings.metrics = exports.metrics;
  settings.version = KESTUVAN_VERSION;
  settings.sensor = sensor;
  settings.divisions = options.divisions.value_or("");
  settings.unattended = options.display == "none";
  return settings;
}

// --mqtt-discovery-remove: the broker is told, no sensor is opened, and the program ends.
int remove_from_home_assistant(const CommandLine& line) {
  // It starts no thread and has nothing to give back: a signal ends it at once, as any command.
  const sigset_t taken = taken_signals();
  pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
  try {
    const ExportSettings settings = export_settings(line, "");
    check_export_settings(settings);
    const std::size_t removed = remove_discovered_entities(settings.mqtt, settings.mqtt_origin);
    std::printf("kestuvan: %zu entities removed from Home Assistant under %s\n", removed,
                message_line(settings.mqtt.discovery_prefix).c_str());
    return 0;
  } catch (const SetupError& failure) {
    std::fprintf(stderr, "kestuvan: %s\n", message_line(failure.what()).c_str());
    return 1;
  }
}

// The whole program, on the program thread.
int run_program(int argc, char** argv) {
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
  if (line.exports.mqtt_discovery_remove) return remove_from_home_assistant(line);

  LinuxClock clock;
  std::unique_ptr<ProcessSignals> signals;
  std::unique_ptr<SensorPort> sensor;
  std::unique_ptr<MonitoredSensor> monitored;
  std::unique_ptr<LinuxSamplingMonitor> sampling;
  std::unique_ptr<FiguresBoard> figures;
  std::unique_ptr<RefreshLogFile> log;
  DisplaySetup display;
  std::unique_ptr<RealTickSource> ticks;
  // A recording is the program's clock: its own time, ticks, end and title.
  Playback* playback = nullptr;
  std::unique_ptr<PlaybackTitle> playback_title;
  Exports exports;
  try {
    // Every setting is checked before any device is opened.
    const DisplayKind& display_kind = find_display(options.display, line.origins.display);
    const RealtimeSetting realtime =
        parse_realtime_setting(options.realtime.value_or(""), line.origins.realtime);
    parse_sensor_setting(options.sensor, line.origins.sensor);
    // Escaped: the sensor's text carries its device name, from outside.
    const std::string device = message_line(sensor_description(options.sensor));
    if (options.sample_rate) parse_sample_rate(*options.sample_rate, line.origins.sample_rate);
    check_unattended_divisions(options, line.origins);
    const ExportSettings exports_asked = export_settings(line, device);
    check_export_settings(exports_asked);
    // Before the display starts its threads, so that they keep off the sampling CPU, and
    // before the port I/O sensor gives up root.
    const std::string sampling_cpu = apply_realtime_setting(realtime);
    if (!sampling_cpu.empty()) std::fprintf(stderr, "kestuvan: %s\n", sampling_cpu.c_str());
    // What the run opens from outside, opened while the process may still be root, as a daemon
    // does: the port I/O sensor gives root up as it opens. Nothing here waits or starts a thread.
    RunFiles files = open_run_files(options.log, exports_asked);
    sensor = open_sensor(options.sensor, clock, line.origins.sensor);
    // Escaped: the sensor's text carries its device name, from outside.
    const std::string title =
        "KESTUVAN - " + message_line(opened_sensor_description(options.sensor, *sensor));
    TickGate* const tick_gate = sensor_tick_gate(*sensor);
    playback = sensor_playback(*sensor);
    // The cap on the sampling rate, where one is asked for.
    sensor = pace_sensor(std::move(sensor), options.sample_rate, line.origins.sample_rate);
    monitored = std::make_unique<MonitoredSensor>(*sensor);
    sampling = std::make_unique<LinuxSamplingMonitor>(*monitored);
    figures = std::make_unique<FiguresBoard>(title, device, locale_encoding());
    // The signal thread is the first, once a sensor has given up root; from here on a signal
    // ends the program whatever set-up step it waits in.
    say_possible_losses_at_exit(*figures);
    signals = std::make_unique<ProcessSignals>();
    // From here on no line for standard error waits for its reader.
    start_standard_error();
    // Its exit step comes with the exports', which end on the same refresh.
    if (files.log) log = open_refresh_log(options.log, std::move(files.log));
    // Exports: their threads start here, once a sensor has given up root.
    open_exports(exports_asked, files, log.get(), *figures, exports);
    if (playback != nullptr) playback_title = std::make_unique<PlaybackTitle>(*figures, *playback);
    display = display_kind.open(
        title, playback_title ? static_cast<const TitleSource&>(*playback_title) : *figures);
    // Watched, a recording plays at its own pace; unattended, as fast as the machine can.
    if (playback != nullptr && !display.unattended) playback->play_at_own_pace();
    // The log's notices wait for the end only where they would spoil a terminal's screen; with
    // nobody watching, SIGHUP reopens the log (logrotate) instead of ending the run.
    const bool terminal_screen =
        !display.unattended && display.console_rule == ConsoleRule::Terminal;
    if (log) log->say_notices_at_once(!terminal_screen);
    // A terminal read key by key that hangs up ends the run, whatever SIGHUP would do else.
    if (display.keys_from_terminal) {
      signals->close_on_hangup();
    } else if (display.unattended) {
      signals->take_hangup(reopen_refresh_log, log.get());
    }
    // Its thread starts now, before the screen is touched; arming only switches it on.
    // A sensor that waits for its edges takes the ticks through its gate.
    if (playback == nullptr) ticks = std::make_unique<RealTickSource>(tick_gate);
  } catch (const SetupError& failure) {
    std::fprintf(stderr, "kestuvan: %s\n", message_line(failure.what()).c_str());
    return 1;
  }
  signals->listen(display.listener);
  LinuxSystemConsole linux_system(STDIN_FILENO, STDOUT_FILENO, display.console_rule);
  UnattendedSystemConsole unattended_system(linux_system, display.keys_from_terminal);
  SystemConsole& system =
      display.unattended ? static_cast<SystemConsole&>(unattended_system) : linux_system;
  std::unique_ptr<TypedAheadKeyboard> typed_ahead;
  Keyboard* keyboard = display.keyboard;
  if (options.divisions) {
    typed_ahead = std::make_unique<TypedAheadKeyboard>(*keyboard, *options.divisions + "\r");
    keyboard = typed_ahead.get();
  }
  // Unattended, the end of a recording closes the run as "f" would.
  std::unique_ptr<EndOfRecordingKeyboard> recording_end;
  if (playback != nullptr && display.unattended) {
    recording_end = std::make_unique<EndOfRecordingKeyboard>(*keyboard, *playback);
    keyboard = recording_end.get();
  }
  Clock& program_clock = playback != nullptr ? playback->clock() : clock;
  TickSource& tick_source = playback != nullptr ? playback->ticks() : *ticks;
  // One record for the whole run; run_measurement never returns.
  Console console{Devices{*monitored, *display.display, *keyboard, system, program_clock,
                          tick_source, sampling.get()}};
  console.devices.log = exports.consumer();
  try {
    start_services(console);
    run_measurement(console);
  } catch (const SetupError& failure) {
    // A thread that cannot start once the screen is shown: the display has given it back.
    std::fprintf(stderr, "kestuvan: %s\n", failure.what());
    return 1;
  }
}

}  // namespace
}  // namespace kestuvan

int main(int argc, char** argv) {
  using namespace kestuvan;
  // Before anything is opened, so that no file of ours becomes standard output.
  open_closed_standard_fds();
  raise_descriptor_limit();
  // Before any thread exists, so that every thread inherits them.
  set_process_thread_defaults();
  block_process_signals();
  int code = 1;
  try {
    // The main thread's stack follows RLIMIT_STACK, whose hard limit may be too small to raise,
    // so the program runs on a thread of known stack and this one only waits for it.
    StartedThread program = start_thread("program thread", PROGRAM_STACK,
                                         [&code, argc, argv] { code = run_program(argc, argv); });
    program.join();
  } catch (const SetupError& failure) {
    std::fprintf(stderr, "kestuvan: %s\n", failure.what());
  }
  return code;
}
