/*
 * Keeps a running total that the refresh updates and publishes as a whole after each change; the
 * title, the end-of-run line and other readers work from copies of the published figures, never
 * from the total itself.
 */
#include "platform/export/figures_board.h"

#include <unistd.h>

#include <utility>

#include "platform/process/exit_steps.h"
#include "platform/process/standard_error.h"

namespace kestuvan {
namespace {

constexpr double NANOSECONDS = 1e9;

void write_end_of_run_line(void* board) {
  const std::string line = static_cast<FiguresBoard*>(board)->end_of_run_line();
  if (!line.empty()) say_on_standard_error(line);
}

}  // namespace

FiguresBoard::FiguresBoard(std::string title, std::string device, TextEncoding encoding)
    : title_(std::move(title)), device_(std::move(device)), encoding_(encoding) {}

void FiguresBoard::record_at(const RefreshRecord& record, std::int64_t wall_nanoseconds) noexcept {
  // The stamp goes in as seconds: 1500000000 nanoseconds are added as 1.5.
  add_record(figures_, record, static_cast<double>(wall_nanoseconds) / NANOSECONDS);
  board_.publish(figures_);
}

void FiguresBoard::interval_closed(const SamplingFigures& sampling) noexcept {
  add_closed_interval(figures_, sampling);
  board_.publish(figures_);
}

std::uint32_t FiguresBoard::title_generation() const {
  return static_cast<std::uint32_t>(board_.sequence());
}

std::string FiguresBoard::title_text() const {
  // An interval closed but not yet recorded is added to this copy alone, so its record can still
  // add it to the running sums once.
  return sampling_title(title_, with_unrecorded_interval(figures()), encoding_);
}

std::string FiguresBoard::end_of_run_line() const {
  return end_of_run_lines(device_, with_unrecorded_interval(figures()), encoding_);
}

void say_possible_losses_at_exit(FiguresBoard& board) {
  add_exit_step(write_end_of_run_line, &board);
}

}  // namespace kestuvan
