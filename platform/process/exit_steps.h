#pragma once
// Work for the way out: run once, after the display has been given back and before the process
// ends, on every way out the program controls (f, a run-time error, the break, a terminating
// signal). The log is drained there and what the run could not see is said on standard error.
// Steps are added during set-up, also while the signal thread may already end the process; the
// first caller of run_exit_steps runs them, in the order added, and a second caller on another
// thread waits until they are done. Every wait of the way out counts from the moment the end
// was asked, so that the whole end keeps one bound whatever the readers of its output do.

#include <chrono>

namespace kestuvan {

using ExitStep = void (*)(void* context);

void add_exit_step(ExitStep step, void* context);
// Runs the steps, then gives standard error its last bounded wait (finish_standard_error).
void run_exit_steps();

// The end is asked for (a signal taken, the display given back): the first call marks the
// moment; run_exit_steps makes it when none did. Any thread.
void note_end_asked();
// `after` past that moment; `after` past now while the end has not been asked.
std::chrono::steady_clock::time_point end_deadline(std::chrono::milliseconds after);

}  // namespace kestuvan
