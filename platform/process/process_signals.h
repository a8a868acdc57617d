#pragma once
// The one owner of the process's signals, for both displays. Every signal whose default action
// ends the process, the job-control stops, SIGCONT and SIGWINCH are blocked in every thread and
// taken by one signal thread: an ending signal gives the display back, runs the exit steps and
// ends the process by that same signal, so the parent sees the true cause; a stop gives the
// display back first; a continue lets the display take it again. A signal the process found
// ignored (nohup's SIGHUP, SIGINT once the break keys are taken) stays ignored. SIGXFSZ is
// ignored, so that a file size limit is a failed write of the log. With nobody watching, SIGHUP
// may be given another meaning: reopening the log, as logrotate expects (take_hangup), or the
// end of the run as by the close command, when the terminal it reads keys from went away
// (close_on_hangup).
// The faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) cannot wait for a thread: see
// platform/process/emergency_restore.h.

#include <signal.h>

#include <mutex>
#include <span>

#include "platform/io/owned_fd.h"
#include "platform/process/thread_start.h"

namespace kestuvan {

// What a display does for the signal thread; every call comes from that thread.
class SignalListener {
 public:
  virtual ~SignalListener() = default;
  // The process is about to end: give everything back.
  virtual void give_back_for_end() = 0;
  // The process is about to stop: give the terminal back, take nothing until continued.
  virtual void give_back_for_stop() = 0;
  // The process runs again, in the foreground or not.
  virtual void continued() = 0;
  // The terminal's size changed.
  virtual void resized() = 0;
};

// Every signal whose default action ends the process and that no fault raises, but XFSZ: TERM,
// HUP, QUIT, INT, USR1, USR2, ALRM, VTALRM, PROF, XCPU, TRAP, SYS, STKFLT, PWR and the
// real-time signals.
std::span<const int> ending_signals();

// The ending signals, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT and SIGWINCH.
sigset_t taken_signals();

// Blocks the taken signals in the calling thread, and so in every thread it starts later, and
// ignores SIGXFSZ. Call it first in main, before any thread exists.
void block_process_signals();

class ProcessSignals {
 public:
  // Starts the signal thread; SetupError when it cannot.
  ProcessSignals();
  ~ProcessSignals();
  ProcessSignals(const ProcessSignals&) = delete;
  ProcessSignals& operator=(const ProcessSignals&) = delete;

  // The display the signals act on, nullptr for none; it stays alive until replaced.
  void listen(SignalListener* listener);
  // From now on SIGHUP runs `action(context)` on the signal thread instead of ending the
  // process; `context` stays alive until the process ends.
  using HangupAction = void (*)(void* context);
  void take_hangup(HangupAction action, void* context);
  // From now on SIGHUP ends the run as "f" does: the display given back, the exit steps run,
  // exit status 0.
  void close_on_hangup();

 private:
  void take_signals();
  void take(int signal);

  OwnedFd wake_;     // eventfd: readable once the signal thread is to end
  OwnedFd signals_;  // signalfd of the taken signals
  std::mutex listener_mutex_;
  SignalListener* listener_ = nullptr;
  HangupAction hangup_ = nullptr;
  void* hangup_context_ = nullptr;
  bool hangup_closes_ = false;
  StartedThread thread_;
};

}  // namespace kestuvan
