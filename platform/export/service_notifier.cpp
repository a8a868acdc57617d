#include "platform/export/service_notifier.h"

#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "platform/process/exit_steps.h"
#include "platform/process/standard_error.h"

namespace kestuvan {
namespace {

// A refresh a second needs no quicker look; the watchdog's interval is seconds.
constexpr std::chrono::milliseconds IDLE_LOOK{20};

}  // namespace

ServiceSettings service_settings_of_process() {
  ServiceSettings settings;
  const char* socket = std::getenv("NOTIFY_SOCKET");
  settings.notify = socket != nullptr && *socket != '\0';
  std::uint64_t interval = 0;
  settings.watchdog = settings.notify && sd_watchdog_enabled(0, &interval) > 0;
  return settings;
}

ServiceNotifier::ServiceNotifier(ServiceSettings settings) : settings_(std::move(settings)) {
  thread_ = start_thread("service notifier thread", OWN_THREAD_STACK, [this] { run(); });
}

ServiceNotifier::~ServiceNotifier() {
  closing_.store(true, std::memory_order_release);
  thread_.join();
}

void ServiceNotifier::record_at(const RefreshRecord& record, std::int64_t) noexcept {
  if (closing_.load(std::memory_order_relaxed)) return;
  // A full queue means this thread is stalled: the next record says the same again.
  (void)queue_.push(record);
}

void ServiceNotifier::run() {
  RunningFigures figures;  // this thread's own
  RefreshRecord record;
  for (;;) {
    if (!queue_.pop(record)) {
      if (closing_.load(std::memory_order_acquire) && queue_.empty()) break;
      std::this_thread::sleep_for(IDLE_LOOK);
      continue;
    }
    const bool started = figures.started;
    add_record(figures, record, 0.0);
    if (record.kind == RefreshKind::Start) {
      if (!started && settings_.start_line) {
        say_on_standard_error(start_line(settings_.facts) + "\n");
      }
      if (!started && settings_.notify) sd_notify(0, "READY=1");
      continue;
    }
    if (!settings_.notify) continue;
    std::string message = "STATUS=" + status_text(record, figures.measurement.marked_intervals);
    if (settings_.watchdog) message += "\nWATCHDOG=1";
    sd_notify(0, message.c_str());
  }
  if (settings_.notify) sd_notify(0, "STOPPING=1");
}

bool ServiceNotifier::finish(std::chrono::steady_clock::time_point deadline) {
  closing_.store(true, std::memory_order_release);
  return thread_.join_until(deadline);
}

void finish_service_notifier(void* context) {
  // Counted from the moment the end was asked, as every wait of the way out.
  static_cast<ServiceNotifier*>(context)->finish(end_deadline(SERVICE_PATIENCE));
}

}  // namespace kestuvan
