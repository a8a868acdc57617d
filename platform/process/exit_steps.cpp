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
std::once_flag steps_run;

}  // namespace

void add_exit_step(ExitStep step, void* context) {
  if (step_count == MOST_STEPS) throw std::logic_error("too many exit steps");
  steps[step_count++] = Step{step, context};
}

void run_exit_steps() {
  std::call_once(steps_run, [] {
    for (std::size_t i = 0; i < step_count; ++i) steps[i].step(steps[i].context);
  });
}

}  // namespace kestuvan
