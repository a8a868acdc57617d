#pragma once
// Tells the service manager how the run goes (sd_notify: READY, STATUS, WATCHDOG, STOPPING) and,
// unattended, says on standard error that the measurement has started. The refresh hands its
// record to a lock-free queue; a thread of its own does the talking, so a stalled refresh stops
// the watchdog's pings. Crossing threads: the queue and the closing flag.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "console/single_producer_ring.h"
#include "measurement/refresh_record.h"
#include "platform/export/service_text.h"
#include "platform/log/refresh_log_file.h"
#include "platform/process/thread_start.h"

namespace kestuvan {

// How long after the end was asked the way out waits for the last notification.
inline constexpr std::chrono::milliseconds SERVICE_PATIENCE{2000};

struct ServiceSettings {
  bool notify = false;      // NOTIFY_SOCKET is set
  bool watchdog = false;    // the manager asks for WATCHDOG=1
  bool start_line = false;  // an unattended run: the start-up line on standard error
  StartFacts facts;
};

// What the environment asks for; `facts` is filled in by the caller.
ServiceSettings service_settings_of_process();

class ServiceNotifier final : public StampedRefreshLog {
 public:
  static constexpr std::size_t QUEUE_CAPACITY = 64;

  explicit ServiceNotifier(ServiceSettings settings);
  ~ServiceNotifier() override;
  ServiceNotifier(const ServiceNotifier&) = delete;
  ServiceNotifier& operator=(const ServiceNotifier&) = delete;

  // Program thread only.
  void record_at(const RefreshRecord& record, std::int64_t wall_nanoseconds) noexcept override;
  // Takes no further record and gives the thread until `deadline` to say what waits and
  // STOPPING=1; false when it did not finish by then.
  bool finish(std::chrono::steady_clock::time_point deadline);

 private:
  void run();

  const ServiceSettings settings_;
  SingleProducerRing<RefreshRecord, QUEUE_CAPACITY> queue_;
  std::atomic<bool> closing_{false};
  StartedThread thread_;
};

// An exit step: STOPPING=1 (`context`, a ServiceNotifier), with a bounded wait.
void finish_service_notifier(void* context);

}  // namespace kestuvan
