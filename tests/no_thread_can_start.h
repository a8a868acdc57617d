#pragma once
// While one lives, the default thread stack is far beyond memory: the next thread cannot be made.

#include <pthread.h>

#include <cstddef>

namespace kestuvan {

class NoThreadCanStart {
 public:
  NoThreadCanStart() {
    ::pthread_getattr_default_np(&normal_);
    pthread_attr_t huge;
    ::pthread_getattr_default_np(&huge);
    ::pthread_attr_setstacksize(&huge, std::size_t{1} << 46);
    armed_ = ::pthread_setattr_default_np(&huge) == 0;
    ::pthread_attr_destroy(&huge);
  }
  ~NoThreadCanStart() {
    ::pthread_setattr_default_np(&normal_);
    ::pthread_attr_destroy(&normal_);
  }
  NoThreadCanStart(const NoThreadCanStart&) = delete;
  NoThreadCanStart& operator=(const NoThreadCanStart&) = delete;

  bool armed() const { return armed_; }

 private:
  pthread_attr_t normal_{};
  bool armed_ = false;
};

}  // namespace kestuvan
