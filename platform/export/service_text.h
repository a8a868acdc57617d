#pragma once
// The pure parts of running as a service: the divisions checked before anything starts, the
// start-up line and the status line the service manager shows.

#include <string>
#include <string_view>

#include "measurement/refresh_record.h"

namespace kestuvan {

inline constexpr const char* DIVISIONS_VARIABLE = "KESTUVAN_DIVISIONS";

// Why `text` would be refused at the divisions prompt (the prompt's own conversion and
// acceptance), e.g. "it is not a number"; empty when it would be taken.
std::string divisions_refusal(std::string_view text);

struct StartFacts {
  std::string sensor;     // as the title names it
  std::string divisions;  // as typed
  std::string log;        // empty: none
  std::string exports;    // e.g. "mqtt://host:1883/rotor, metrics http://127.0.0.1:9100/metrics"
};

// "kestuvan: measuring: sensor ..., 4 divisions, log run.csv, exports none"
std::string start_line(const StartFacts& facts);

// STATUS= for the service manager after a refresh, e.g. "30 rpm clockwise, 0 marked intervals".
std::string status_text(const RefreshRecord& record, std::uint64_t marked_intervals);

}  // namespace kestuvan
