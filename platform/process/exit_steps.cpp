#include "platform/process/exit_steps.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <stdexcept>

#include "platform/process/standard_error.h"

namespace kestuvan {
namespace {

using Steady = std::chrono::steady_clock;

struct Step {
  ExitStep step = nullptr;
  void* context = nullptr;
};

constexpr std::size_t MOST_STEPS = 12;
std::array<Step, MOST_STEPS> steps;
std::size_t step_count = 0;
std::mutex steps_mutex;  // the signal thread may run the steps while set-up still adds them
bool steps_run = false;

constexpr Steady::rep NOT_ASKED = 0;
std::atomic<Steady::rep> end_asked{NOT_ASKED};  // steady_clock ticks, NOT_ASKED until asked

}  // namespace

void add_exit_step(ExitStep step, void* context) {
  const std::lock_guard lock(steps_mutex);
  if (step_count == MOST_STEPS) throw std::logic_error("too many exit steps");
  // Once the way out has begun, the process is ending: a step added now would never run.
  if (!steps_run) steps[step_count++] = Step{step, context};
}

void run_exit_steps() {
  note_end_asked();
  const std::lock_guard lock(steps_mutex);
  if (steps_run) return;
  steps_run = true;
  for (std::size_t i = 0; i < step_count; ++i) steps[i].step(steps[i].context);
  finish_standard_error();
}

void note_end_asked() {
  Steady::rep expected = NOT_ASKED;
  const Steady::rep now = Steady::now().time_since_epoch().count();
  end_asked.compare_exchange_strong(expected, now == NOT_ASKED ? 1 : now);
}

Steady::time_point end_deadline(std::chrono::milliseconds after) {
  const Steady::rep asked = end_asked.load();
  const Steady::time_point from =
      asked == NOT_ASKED ? Steady::now() : Steady::time_point(Steady::duration(asked));
  return from + after;
}

}  // namespace kestuvan
