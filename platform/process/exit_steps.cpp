#include "platform/process/exit_steps.h"

#include <array>
#include <cstddef>
#include <mutex>
#include <stdexcept>

namespace kestuvan {
namespace {

struct Step {
  ExitStep step = nullptr;
  void* context = nullptr;
};

constexpr std::size_t MOST_STEPS = 8;
std::array<Step, MOST_STEPS> steps;
std::size_t step_count = 0;
std::mutex steps_mutex;  // the signal thread may run the steps while set-up still adds them
bool steps_run = false;

}  // namespace

void add_exit_step(ExitStep step, void* context) {
  const std::lock_guard lock(steps_mutex);
  if (step_count == MOST_STEPS) throw std::logic_error("too many exit steps");
  // Once the way out has begun, the process is ending: a step added now would never run.
  if (!steps_run) steps[step_count++] = Step{step, context};
}

void run_exit_steps() {
  const std::lock_guard lock(steps_mutex);
  if (steps_run) return;
  steps_run = true;
  for (std::size_t i = 0; i < step_count; ++i) steps[i].step(steps[i].context);
}

}  // namespace kestuvan
