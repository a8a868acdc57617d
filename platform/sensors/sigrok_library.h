#pragma once
// The thin part over libsigrok 0.5.2 that its two sources share: the library's context, owned;
// its log kept for the set-up errors instead of written over the screen; a device's logic
// channels; a session run on a thread of its own and stopped from another; and the one place
// where such a thread starts.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process/thread_start.h"

struct sr_context;
struct sr_dev_inst;
struct sr_session;

namespace kestuvan {

// sr_init, and sr_exit when it goes. SetupError when the library cannot start.
class SigrokContext {
 public:
  SigrokContext();
  ~SigrokContext();
  SigrokContext(const SigrokContext&) = delete;
  SigrokContext& operator=(const SigrokContext&) = delete;
  sr_context* get() const { return context_; }

 private:
  sr_context* context_ = nullptr;
};

// The library's latest warning or error since the previous call, "" for none.
std::string take_sigrok_message();
// "; libsigrok: MESSAGE" after the library's latest message, "" for none.
std::string sigrok_message_suffix();

struct SigrokChannel {
  std::string name;
  unsigned index = 0;  // bit `index` of a logic sample
};

// The device's logic channels, in the library's order.
std::vector<SigrokChannel> sigrok_logic_channels(const sr_dev_inst* device);
// "D0, D1, D2" or "none".
std::string channel_names(const std::vector<SigrokChannel>& channels);
// The channel of `name`; nullptr when there is none.
const SigrokChannel* find_sigrok_channel(const std::vector<SigrokChannel>& channels,
                                         std::string_view name);

// sr_session_destroy when it goes.
struct SigrokSessionDeleter {
  void operator()(sr_session* session) const;
};
using SigrokSession = std::unique_ptr<sr_session, SigrokSessionDeleter>;

// A session run on the session thread that another thread may stop. Threads: start and run
// on the session thread; stop from any.
class SessionControl {
 public:
  // Starts `session`; false, and it is not started, once a stop has been asked or when the
  // library refuses (`result`, sr_session_start's).
  bool start(sr_session* session, int& result);
  // Runs the started session until it ends, by itself or by stop().
  void run(sr_session* session);
  // The session ends and none starts after it.
  void stop();
  bool stopping();
  // The session thread, its work done, waits for the stop: a thread is ended by its owner
  // alone, which joins it, however the program ends.
  void wait_for_stop();

 private:
  std::mutex mutex_;
  std::condition_variable stopped_;
  sr_session* running_ = nullptr;
  bool stop_ = false;
};

// libsigrok's drivers, GLib's main loop and libusb's transfers run on a session thread.
inline constexpr std::size_t SESSION_STACK = 1024 * KIB;

// The one way a source of the library starts its session thread.
template <typename Function>
StartedThread start_session_thread(std::string_view name, Function&& function) {
  return start_thread(name, SESSION_STACK, std::forward<Function>(function));
}

}  // namespace kestuvan
