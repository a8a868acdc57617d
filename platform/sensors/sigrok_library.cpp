/*
 * Wraps libsigrok's context, log, channel lists and sessions. The log callback keeps one latest
 * message under a mutex, and the set-up errors take it out to append it to their text.
 * SessionControl lets one thread run a session while another stops it, with its mutex deciding
 * which of a start and a stop came first.
 */
#include "platform/sensors/sigrok_library.h"

#include <libsigrok/libsigrok.h>

#include <cstdarg>
#include <cstdio>

#include "platform/io/setup_error.h"

namespace kestuvan {
namespace {

std::mutex& message_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& latest_message() {
  static std::string message;
  return message;
}

// The library writes its log to standard error, over the screen: keep its latest complaint.
int keep_message(void* /*data*/, int level, const char* format, va_list arguments) {
  // A higher level is a less serious message; the library counts as having logged it either way.
  if (level > SR_LOG_WARN) return SR_OK;
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  const std::lock_guard lock(message_mutex());
  latest_message() = text;
  return SR_OK;
}

}  // namespace

SigrokContext::SigrokContext() {
  // The log callback belongs to the whole process, not to a context, so it is installed once, and
  // before sr_init so that a failing start can be explained.
  static std::once_flag log_taken;
  std::call_once(log_taken, [] {
    sr_log_callback_set(keep_message, nullptr);
    sr_log_loglevel_set(SR_LOG_WARN);
  });
  const int result = sr_init(&context_);
  if (result != SR_OK) {
    throw SetupError(std::string("libsigrok: cannot start: ") + sr_strerror(result) +
                     sigrok_message_suffix());
  }
}

SigrokContext::~SigrokContext() { sr_exit(context_); }

std::string take_sigrok_message() {
  const std::lock_guard lock(message_mutex());
  std::string message;
  // The swap leaves the stored message empty, so a complaint is reported once and not again with a
  // later error.
  message.swap(latest_message());
  return message;
}

std::string sigrok_message_suffix() {
  const std::string message = take_sigrok_message();
  return message.empty() ? std::string() : "; libsigrok: " + message;
}

std::vector<SigrokChannel> sigrok_logic_channels(const sr_dev_inst* device) {
  std::vector<SigrokChannel> channels;
  for (GSList* item = sr_dev_inst_channels_get(device); item != nullptr; item = item->next) {
    const auto* channel = static_cast<const sr_channel*>(item->data);
    if (channel->type == SR_CHANNEL_LOGIC && channel->index >= 0) {
      channels.push_back(SigrokChannel{channel->name != nullptr ? channel->name : "",
                                       static_cast<unsigned>(channel->index)});
    }
  }
  return channels;
}

std::string channel_names(const std::vector<SigrokChannel>& channels) {
  std::string names;
  for (const SigrokChannel& channel : channels) {
    names += (names.empty() ? "" : ", ") + channel.name;
  }
  return names.empty() ? "none" : names;
}

// The pointer leads into `channels` and holds only while that vector lives unchanged.
const SigrokChannel* find_sigrok_channel(const std::vector<SigrokChannel>& channels,
                                         std::string_view name) {
  for (const SigrokChannel& channel : channels) {
    if (channel.name == name) return &channel;
  }
  return nullptr;
}

void SigrokSessionDeleter::operator()(sr_session* session) const { sr_session_destroy(session); }

// The lock covers both the test and the start. A stop that comes first leaves `result` untouched,
// and one that comes later finds the session in running_.
bool SessionControl::start(sr_session* session, int& result) {
  const std::lock_guard lock(mutex_);
  if (stop_) return false;
  result = sr_session_start(session);
  if (result == SR_OK) running_ = session;
  return result == SR_OK;
}

void SessionControl::run(sr_session* session) {
  sr_session_run(session);
  // Cleared under the lock before the caller may destroy the session, so stop() cannot reach a
  // dead one.
  const std::lock_guard lock(mutex_);
  running_ = nullptr;
}

void SessionControl::stop() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
    // The library takes a stop from another thread than the session's.
    if (running_ != nullptr) sr_session_stop(running_);
  }
  stopped_.notify_all();
}

void SessionControl::wait_for_stop() {
  std::unique_lock lock(mutex_);
  stopped_.wait(lock, [this] { return stop_; });
}

bool SessionControl::stopping() {
  const std::lock_guard lock(mutex_);
  return stop_;
}

}  // namespace kestuvan
