#include "measurement/precise_speed.h"

namespace kestuvan {
namespace {

double turns_per_minute(double edges, double ticks, double ticks_per_second, double divisions) {
  if (!(ticks > 0.0) || !(divisions > 0.0)) return 0.0;
  return edges * ticks_per_second / ticks * 60.0 / divisions;
}

}  // namespace

double precise_speed(const EdgeRun& run, std::int64_t now, double ticks_per_second,
                     double divisions, double hidden_in_span) {
  if (run.in_interval >= 2) {
    return turns_per_minute(static_cast<double>(run.in_interval - 1) + hidden_in_span,
                            static_cast<double>(run.latest - run.first), ticks_per_second,
                            divisions);
  }
  if (run.in_direction < 2) return 0.0;
  const auto period = static_cast<double>(run.latest - run.before_latest);
  const auto since_latest = static_cast<double>(now - run.latest);
  return turns_per_minute(1.0, since_latest < period ? period : since_latest, ticks_per_second,
                          divisions);
}

}  // namespace kestuvan
