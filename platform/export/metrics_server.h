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

class MetricsServer final {
 public:
  // SetupError when the address is not accepted or cannot be bound.
  MetricsServer(std::string_view address, std::string version, std::string sensor,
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
  MHD_Daemon* daemon_ = nullptr;
};

// An exit step: stops the server (`context`, a MetricsServer).
void stop_metrics_server(void* context);

}  // namespace kestuvan
