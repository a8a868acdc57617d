/*
 * Turns the export settings into running consumers of the fan-out in three steps.
 * check_export_settings judges the texts, open_run_files opens what they name, and open_exports
 * builds the consumers from those RunFiles, adds them to the fan-out and registers an exit step
 * for each but the board. An empty setting leaves its export out at every step.
 */
#include "platform/export/exports.h"

#include "platform/export/mqtt_discovery.h"
#include "platform/io/setting_text.h"
#include "platform/io/setup_error.h"
#include "platform/log/log_path.h"
#include "platform/process/exit_steps.h"

namespace kestuvan {

namespace {

// No consumer takes a record from now on; the broker begins to drain beside the log.
void close_hand_over(void* context) {
  // The publisher is looked up when the step runs, so one created after the step was registered is
  // still found.
  auto* exports = static_cast<Exports*>(context);
  exports->fan_out.close();
  if (exports->mqtt) exports->mqtt->begin_finish();
}

}  // namespace

void check_export_settings(const ExportSettings& settings) {
  if (!settings.mqtt.url.empty()) {
    const MqttUrl url = accepted_mqtt_url(settings.mqtt.url, settings.mqtt_origin);
    const std::string& prefix = settings.mqtt.discovery_prefix;
    // An empty prefix is accepted as it stands; any other is judged together with the URL's topic.
    const std::string problem = prefix.empty() ? "" : discovery_prefix_problem(prefix, url.topic);
    if (!problem.empty()) {
      throw SetupError(settings.discovery_origin + "=" + quoted_setting(prefix) +
                       " is not a discovery prefix: " + problem +
                       "; Home Assistant's own is homeassistant");
    }
  }
  if (!settings.metrics.empty())
    accepted_metrics_address(settings.metrics, settings.metrics_origin);
}

RunFiles open_run_files(const std::string& log_path, const ExportSettings& settings) {
  RunFiles files;
  if (!log_path.empty()) files.log = open_log_path(log_path);
  // A copy, because the settings are const and read_mqtt_files works on the copy.
  files.mqtt = settings.mqtt;
  if (!files.mqtt.url.empty()) read_mqtt_files(files.mqtt);
  if (!settings.metrics.empty()) {
    files.metrics = listen_for_metrics(settings.metrics, settings.metrics_origin);
  }
  return files;
}

// The exit steps and the fan-out keep plain pointers, so `exports`, `log` and `board` must outlive
// both.
void open_exports(const ExportSettings& settings, RunFiles& files, RefreshLogFile* log,
                  FiguresBoard& board, Exports& exports) {
  add_exit_step(close_hand_over, &exports);
  exports.fan_out.add(&board);
  if (log != nullptr) {
    exports.fan_out.add(log);
    add_exit_step(finish_refresh_log, log);
  }
  std::string described;
  const auto describe = [&described](const std::string& what) {
    // Two exports described as "a" and "b" give "a, b".
    described += described.empty() ? what : ", " + what;
  };
  if (!settings.mqtt.url.empty()) {
    MqttSettings mqtt = files.mqtt;
    mqtt.say_on_stderr = settings.unattended;
    exports.mqtt = std::make_unique<MqttPublisher>(mqtt);
    exports.fan_out.add(exports.mqtt.get());
    add_exit_step(finish_mqtt_publisher, exports.mqtt.get());
    describe(exports.mqtt->description());
  }
  if (files.metrics) {
    // The log is captured as a pointer by value, since the lambda outlives this call; 3 dropped
    // and 2 failed rows give 5.
    auto rows_lost = [log]() -> std::uint64_t {
      if (log == nullptr) return 0;
      const LogCounts counts = log->counts();
      return counts.dropped + counts.failed;
    };
    exports.metrics = std::make_unique<MetricsServer>(std::move(*files.metrics), settings.version,
                                                      settings.sensor, board, rows_lost);
    // A moved-from optional still holds a value; the reset makes it test as empty.
    files.metrics.reset();
    add_exit_step(stop_metrics_server, exports.metrics.get());
    describe(exports.metrics->description());
  }
  // Comes last because the start facts need the finished description.
  ServiceSettings service = service_settings_of_process();
  service.start_line = settings.unattended;
  if (service.notify || service.start_line) {
    service.facts = StartFacts{settings.sensor, settings.divisions,
                               log == nullptr ? std::string() : log->name(), described};
    exports.notifier = std::make_unique<ServiceNotifier>(service);
    exports.fan_out.add(exports.notifier.get());
    add_exit_step(finish_service_notifier, exports.notifier.get());
  }
}

}  // namespace kestuvan
