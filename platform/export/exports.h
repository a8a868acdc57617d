#pragma once
// The refresh's consumers beyond the screen, set up together: the board of the running figures
// (the title, the metrics and the end-of-run line read it), the log, the MQTT publisher, the
// metrics endpoint and the service notifier, each but the board opened only when asked for
// (none opens a socket otherwise), each with its exit step.

#include <memory>
#include <optional>
#include <string>

#include "platform/export/fan_out.h"
#include "platform/export/figures_board.h"
#include "platform/export/metrics_server.h"
#include "platform/export/mqtt_discovery.h"
#include "platform/export/mqtt_publisher.h"
#include "platform/export/service_notifier.h"
#include "platform/io/owned_fd.h"
#include "platform/log/refresh_log_file.h"

namespace kestuvan {

struct ExportSettings {
  MqttSettings mqtt;    // url empty: no MQTT
  std::string metrics;  // empty: no metrics
  std::string version;
  std::string sensor;       // as the title names it
  std::string divisions;    // as given, for the start-up line
  bool unattended = false;  // the display `none`
  // Where the URL and the address came from, for their messages: the option or the variable.
  std::string mqtt_origin = MQTT_VARIABLE;
  std::string metrics_origin = METRICS_VARIABLE;
  std::string discovery_origin = MQTT_DISCOVERY_VARIABLE;
};

struct Exports {
  RefreshFanOut fan_out;
  std::unique_ptr<MqttPublisher> mqtt;
  std::unique_ptr<MetricsServer> metrics;
  std::unique_ptr<ServiceNotifier> notifier;

  // What the refresh is to hand its records to; nullptr when nothing takes them.
  RefreshLog* consumer() { return fan_out.size() == 0 ? nullptr : &fan_out; }
};

// What the run opens from outside before a sensor may give up root, as a daemon does: the log's
// file, the MQTT password and CA files (read and checked), the metrics endpoint's socket. No
// thread starts here, and nothing waits (a FIFO, a device, a full backlog).
struct RunFiles {
  OwnedFd log;                             // none: no log asked for
  MqttSettings mqtt;                       // the password read from its file
  std::optional<MetricsListener> metrics;  // none: no metrics asked for
};
// SetupError, one line, for the first that cannot be opened or is refused.
RunFiles open_run_files(const std::string& log_path, const ExportSettings& settings);

// Hands the records to `board`, opens what `settings` asks for beside `log` (may be null), on
// what `files` holds, and adds the exit steps: first the hand-over closed for all, so the log
// and the exports end on the same refresh, then the log drained, then each export finished.
// SetupError when one cannot be set up.
void open_exports(const ExportSettings& settings, RunFiles& files, RefreshLogFile* log,
                  FiguresBoard& board, Exports& exports);

// SetupError for a broker URL, a discovery prefix or a metrics address that is not accepted:
// checked with the other settings, before any device is opened.
void check_export_settings(const ExportSettings& settings);

}  // namespace kestuvan
