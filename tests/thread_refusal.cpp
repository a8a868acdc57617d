// Preloaded into the real program by its tests (LD_PRELOAD): the Nth thread start of the
// process, N from KESTUVAN_TEST_REFUSED_THREAD, fails with EAGAIN, as when the process is out of
// threads or memory. Every start counts, a library's (libmicrohttpd's) too.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

using ThreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

std::atomic<long> starts{0};

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
  static const auto next = reinterpret_cast<ThreadCreate>(::dlsym(RTLD_NEXT, "pthread_create"));
  static const long refused = [] {
    const char* text = std::getenv("KESTUVAN_TEST_REFUSED_THREAD");
    return text == nullptr ? 0L : std::atol(text);
  }();
  if (starts.fetch_add(1) + 1 == refused) return EAGAIN;
  return next(thread, attributes, start, argument);
}
