#pragma once
// The running figures of the measurement, published once for every reader on other threads:
// the presenters (the title), a Prometheus scrape and the way out (the end-of-run line). The
// refresh hands each closed interval and each record on (a few stores under a sequence lock,
// never a wait); readers copy the figures from the board. The title and the end-of-run line
// count an interval from its close, the metrics from its record.

#include <cstdint>
#include <string>

#include "console/sequence_board.h"
#include "measurement/refresh_record.h"
#include "platform/log/refresh_log_file.h"
#include "platform/monitor/sampling_title.h"
#include "platform/text/text_encoding.h"
#include "platform/text/title_source.h"

namespace kestuvan {

class FiguresBoard final : public StampedRefreshLog, public TitleSource {
 public:
  // `title` is the title without figures, e.g. "KESTUVAN - parallel port /dev/parport0";
  // `device` names the sensor in the end-of-run line; `encoding` is the locale's character set.
  explicit FiguresBoard(std::string title, std::string device = "sensor",
                        TextEncoding encoding = TextEncoding::Ascii);

  // Program thread only.
  void record_at(const RefreshRecord& record, std::int64_t wall_nanoseconds) noexcept override;
  void interval_closed(const SamplingFigures& sampling) noexcept override;

  // Any thread: a consistent copy of the figures; an interval whose record has not come stands
  // beside the sums, not in them.
  RunningFigures figures() const noexcept { return board_.read(); }
  std::uint32_t title_generation() const override;
  std::string title_text() const override;
  // The end-of-run lines for standard error; empty when nothing was marked and no read failed.
  std::string end_of_run_line() const;

 private:
  RunningFigures figures_;  // the program thread's own
  SequenceBoard<RunningFigures> board_;
  const std::string title_;
  const std::string device_;
  const TextEncoding encoding_;
};

// Registers the end-of-run line of `board` as an exit step; it must outlive the process.
void say_possible_losses_at_exit(FiguresBoard& board);

}  // namespace kestuvan
