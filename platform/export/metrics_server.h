#pragma once
// Serves GET /metrics in Prometheus's text format through libmicrohttpd, on its own thread. A
// scrape copies the running figures from the board the refresh publishes them to, and never
// holds up the refresh. Crossing threads: the board, and the log's counters through
// `log_rows_lost`.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/export/figures_board.h"
#include "platform/export/metrics_text.h"
#include "platform/io/owned_fd.h"

struct MHD_Daemon;

namespace kestuvan {

inline constexpr const char* METRICS_VARIABLE = "KESTUVAN_METRICS";

struct MetricsAddress {
  std::string host;  // a numeric IPv4 or IPv6 address, or a name
  int port = 0;
};

// "[HOST:]PORT", "[V6]:PORT"; the host is 127.0.0.1 unless given. nullopt, with `problem`, when
// it is not accepted.
std::optional<MetricsAddress> parse_metrics_address(std::string_view text, std::string& problem);
// The same; SetupError, one line naming `origin` (the option or the variable), when it is not
// accepted.
MetricsAddress accepted_metrics_address(std::string_view text,
                                        std::string_view origin = METRICS_VARIABLE);

// The endpoint's socket, bound and listening, with the URL it serves; opened before a sensor
// may give up root, so that a port below 1024 can be had.
struct MetricsListener {
  OwnedFd socket;
  std::string description;  // "metrics http://127.0.0.1:9100/metrics"
};
// SetupError when the address is not accepted, cannot be found or cannot be bound.
MetricsListener listen_for_metrics(std::string_view address,
                                   std::string_view origin = METRICS_VARIABLE);

// How many clients are served at once, and for how long one may say nothing: idle clients,
// however many, never take the descriptors the log, the sensor and the broker need, and one
// over the limit is closed at once instead of waiting in the kernel's queue.
struct MetricsLimits {
  unsigned connections = 0;  // in all
  unsigned per_address = 0;  // from one client address
  unsigned idle_seconds = 0;
};
inline constexpr unsigned METRICS_CONNECTIONS = 64;
inline constexpr unsigned METRICS_CONNECTIONS_PER_ADDRESS = 16;
inline constexpr unsigned METRICS_IDLE_SECONDS = 10;
// Descriptors kept for the rest of the program (log, sensor, broker, displays, libraries).
inline constexpr unsigned DESCRIPTORS_IN_RESERVE = 128;
// The limits under a soft RLIMIT_NOFILE of `descriptors`: at most METRICS_CONNECTIONS, and
// never more than half of what the reserve leaves (at least 1).
MetricsLimits metrics_limits(std::uint64_t descriptors);

class MetricsServer final {
 public:
  // Serves on `listener`; SetupError when the HTTP server does not start.
  MetricsServer(MetricsListener listener, std::string version, std::string sensor,
                const FiguresBoard& board, std::function<std::uint64_t()> log_rows_lost);
  ~MetricsServer();
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  // The page a scrape of /metrics receives now.
  std::string page() const;
  std::string description() const;
  // Stops serving; what is being answered is finished first.
  void stop();

 private:
  const FiguresBoard& board_;
  const std::string version_;
  const std::string sensor_;
  const std::function<std::uint64_t()> log_rows_lost_;
  std::string description_;
  // The clients being served against the limit; only the server's thread counts them.
  struct Admission {
    unsigned limit = 0;
    unsigned open = 0;
  };
  Admission admission_;
  struct StartNotes;
  std::unique_ptr<StartNotes> start_notes_;  // libmicrohttpd's words while its daemon starts
  MHD_Daemon* daemon_ = nullptr;
};

// An exit step: stops the server (`context`, a MetricsServer).
void stop_metrics_server(void* context);

}  // namespace kestuvan
