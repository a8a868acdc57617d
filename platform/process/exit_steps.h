#pragma once
// Work for the way out: run once, after the display has been given back and before the process
// ends, on every way out the program controls (f, a run-time error, the break, a terminating
// signal). The log is drained there and what the run could not see is said on standard error.
// Steps are added during set-up, also while the signal thread may already end the process; the
// first caller of run_exit_steps runs them, in the order added, and a second caller on another
// thread waits until they are done.

namespace kestuvan {

using ExitStep = void (*)(void* context);

void add_exit_step(ExitStep step, void* context);
void run_exit_steps();

}  // namespace kestuvan
