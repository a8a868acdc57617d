#pragma once
// The way back for a fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT): such a signal cannot wait
// for the signal thread, so its handler only does async-signal-safe work (write, tcsetattr)
// with what the terminal display prepared before it changed the terminal, then the default
// action ends the process by that signal.

#include <signal.h>
#include <termios.h>

#include <array>
#include <string_view>

namespace kestuvan {

// The signals a fault raises in the thread that made it.
inline constexpr std::array FAULT_SIGNALS = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// From now on a fault writes `restore` to `fd` and sets `modes` on it. Installs the fault
// handlers on the first call; the previous handlers still run first.
void arm_emergency_restore(int fd, const termios& modes, std::string_view restore);
// A fault restores nothing any more (the terminal is not ours now).
void disarm_emergency_restore();

}  // namespace kestuvan
