#pragma once
// While one lives, every thread the starter starts is refused as when the process is out of
// threads or memory (EAGAIN).

#include <cerrno>

#include "platform/process/thread_start.h"

namespace kestuvan {

class NoThreadCanStart {
 public:
  NoThreadCanStart() : normal_(replace_thread_create_call(refuse)) {}
  ~NoThreadCanStart() { replace_thread_create_call(normal_); }
  NoThreadCanStart(const NoThreadCanStart&) = delete;
  NoThreadCanStart& operator=(const NoThreadCanStart&) = delete;

  bool armed() const { return normal_ != refuse; }

 private:
  static int refuse(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

  ThreadCreateCall normal_;
};

}  // namespace kestuvan
