#include "platform/process/thread_start.h"

#include <pthread.h>

#include <string>

#include "platform/io/setup_error.h"

namespace kestuvan {

SignalsBlockedForStart::SignalsBlockedForStart() {
  sigset_t all;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &previous_);
}

SignalsBlockedForStart::~SignalsBlockedForStart() {
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void throw_thread_start_failure(std::string_view name, const std::system_error& error) {
  throw SetupError(std::string(name) + ": cannot start: " + error.what() +
                   "; too many threads or too little memory");
}

}  // namespace kestuvan
