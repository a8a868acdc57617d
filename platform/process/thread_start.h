#pragma once
// The one way the program starts a thread: no signal reaches it (the signal thread takes them
// through its signalfd), and a thread that cannot start is a set-up failure that names it.

#include <signal.h>

#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace kestuvan {

// Every signal blocked while it lives, so that a thread started meanwhile inherits the mask.
class SignalsBlockedForStart {
 public:
  SignalsBlockedForStart();
  ~SignalsBlockedForStart();
  SignalsBlockedForStart(const SignalsBlockedForStart&) = delete;
  SignalsBlockedForStart& operator=(const SignalsBlockedForStart&) = delete;

 private:
  sigset_t previous_{};
};

// "NAME: cannot start: <reason>; too many threads or too little memory".
[[noreturn]] void throw_thread_start_failure(std::string_view name, const std::system_error& error);

template <typename Function, typename... Arguments>
std::thread start_thread(std::string_view name, Function&& function, Arguments&&... arguments) {
  const SignalsBlockedForStart blocked;
  try {
    return std::thread(std::forward<Function>(function), std::forward<Arguments>(arguments)...);
  } catch (const std::system_error& error) {
    throw_thread_start_failure(name, error);
  }
}

}  // namespace kestuvan
