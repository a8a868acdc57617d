/*
 * Turns a configured address into a listening socket and serves the metrics page on it from
 * libmicrohttpd's own thread. Setup has two steps: the address text is parsed, resolved and bound,
 * and the resulting listener is later moved into the server, which derives its limits from the
 * process's descriptor limit and starts the daemon. From then on a new connection passes the
 * admission check, and its requests reach a handler that builds the page from the board's current
 * figures. Stopping waits for the daemon's thread, so the state it uses must live until then.
 */
#include "platform/export/metrics_server.h"

#include <microhttpd.h>
#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/io/owned_fd.h"
#include "platform/io/setting_text.h"
#include "platform/io/setup_error.h"
#include "platform/process/thread_start.h"

namespace kestuvan {
namespace {

constexpr std::string_view DEFAULT_HOST = "127.0.0.1";
constexpr std::string_view CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8";
constexpr int LARGEST_PORT = 65535;
// Room for a burst of clients, taken and, beyond the limit, closed at once.
constexpr int BACKLOG = 128;
// libmicrohttpd's one thread: it accepts, reads the request and answers with the page.
constexpr std::size_t SERVER_STACK = 256 * KIB;

MHD_Result answer(MHD_Connection* connection, unsigned int status, const std::string& body) {
  // The body is copied because it is a temporary of the caller, gone before libmicrohttpd sends
  // the response.
  MHD_Response* response = MHD_create_response_from_buffer(
      body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  // MHD_NO tells libmicrohttpd to close the connection without an answer.
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
                          status == MHD_HTTP_OK ? CONTENT_TYPE.data() : "text/plain");
  const MHD_Result queued = MHD_queue_response(connection, status, response);
  // Gives up this function's reference only; a queued response holds its own until it has been
  // sent.
  MHD_destroy_response(response);
  return queued;
}

MHD_Result handle_request(void* context, MHD_Connection* connection, const char* url,
                          const char* method, const char*, const char*, std::size_t*, void**) {
  const auto* server = static_cast<const MetricsServer*>(context);
  const std::string_view verb = method;
  // HEAD takes the same path as GET; libmicrohttpd sends the headers and leaves out the body.
  if (verb != MHD_HTTP_METHOD_GET && verb != MHD_HTTP_METHOD_HEAD) {
    return answer(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET is served\n");
  }
  if (std::string_view(url) != "/metrics") {
    return answer(connection, MHD_HTTP_NOT_FOUND, "not found; the metrics are at /metrics\n");
  }
  return answer(connection, MHD_HTTP_OK, server->page());
}

}  // namespace

std::optional<MetricsAddress> parse_metrics_address(std::string_view text, std::string& problem) {
  MetricsAddress address{std::string(DEFAULT_HOST), 0};
  std::string_view port = text;
  if (text.starts_with('[')) {
    const std::size_t close = text.find("]:");
    if (close == std::string_view::npos) {
      problem = "an IPv6 host is written [ADDRESS]:PORT";
      return std::nullopt;
    }
    // For "[::1]:9100" the "]:" is found at 4, so the host is the 3 characters from 1, "::1", and
    // the port starts at 6. The host is kept without its brackets, as getaddrinfo expects it.
    address.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    address.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
  }
  // An empty host does not fall back to the default: ":9100" and "[]:9100" are both refused here.
  if (address.host.empty()) {
    problem = "the host before : is empty";
    return std::nullopt;
  }
  int value = 0;
  // from_chars stops at the first character that is no digit, so the end pointer must reach the
  // end of the text: "9100x" is refused for its tail, "70000" and "-1" for their range.
  const auto result = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || result.ec != std::errc{} || result.ptr != port.data() + port.size() ||
      value < 1 || value > LARGEST_PORT) {
    problem = "the port is not a number from 1 to 65535";
    return std::nullopt;
  }
  address.port = value;
  return address;
}

MetricsAddress accepted_metrics_address(std::string_view text, std::string_view origin) {
  std::string problem;
  const std::optional<MetricsAddress> address = parse_metrics_address(text, problem);
  if (!address) {
    throw SetupError(std::string(origin) + "=" + quoted_setting(text) +
                     " is not a metrics address: " + problem + "; the form is [HOST:]PORT");
  }
  return *address;
}

MetricsListener listen_for_metrics(std::string_view address_text, std::string_view origin) {
  const std::string setting = "metrics address " + quoted_setting(address_text);
  const MetricsAddress address = accepted_metrics_address(address_text, origin);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port is already a checked number, so no service name is looked up.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.port);
  if (const int code = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found);
      code != 0) {
    throw SetupError(setting + ": the host cannot be found: " + ::gai_strerror(code));
  }
  // Frees the whole result list on every way out, the throws below included; only its first
  // address is tried.
  const std::unique_ptr<addrinfo, void (*)(addrinfo*)> owned(found, ::freeaddrinfo);
  MetricsListener listener;
  // Close-on-exec keeps a program started from this one from inheriting the socket and holding the
  // port.
  listener.socket = OwnedFd(::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0));
  if (!listener.socket) throw_setup_error(setting + ": no socket", errno, "try again");
  // Lets a restarted program bind the port while connections of the previous run still linger in
  // TIME_WAIT.
  const int on = 1;
  ::setsockopt(listener.socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(listener.socket.get(), found->ai_addr, found->ai_addrlen) != 0 ||
      ::listen(listener.socket.get(), BACKLOG) != 0) {
    throw_setup_error(setting + ": cannot listen there", errno,
                      "name a free port, or an address of this machine");
  }
  const bool literal = address.host.find(':') != std::string::npos;
  listener.description = "metrics http://";
  if (literal) listener.description.push_back('[');
  listener.description.append(address.host);
  if (literal) listener.description.push_back(']');
  listener.description.append(":").append(port).append("/metrics");
  return listener;
}

// With 1024 descriptors, (1024 - 128) / 2 = 448 is cut to 64 connections, 16 per address; with 148
// there are 10 of each. At 128 or fewer the subtraction is skipped, as it would wrap, and 1 is
// left. The clamp comes before the narrowing to unsigned, so an unlimited value fits as well.
MetricsLimits metrics_limits(std::uint64_t descriptors) {
  const std::uint64_t spare =
      descriptors > DESCRIPTORS_IN_RESERVE ? (descriptors - DESCRIPTORS_IN_RESERVE) / 2 : 0;
  const auto connections =
      static_cast<unsigned>(std::clamp<std::uint64_t>(spare, 1, METRICS_CONNECTIONS));
  return MetricsLimits{connections, std::min(connections, METRICS_CONNECTIONS_PER_ADDRESS),
                       METRICS_IDLE_SECONDS};
}

// The first thing libmicrohttpd says while its daemon starts (why it did not); what it says
// later, on its own thread, about a client's connection is not for standard error.
struct MetricsServer::StartNotes {
  std::mutex mutex;
  // Guarded by the mutex, as is the text below: the daemon's thread may log while the constructor
  // is still reading.
  bool starting = true;
  std::string first;

  static void note(void* context, const char* format, va_list arguments) {
    auto* notes = static_cast<StartNotes*>(context);
    std::array<char, 256> text{};
    // A longer message is cut to 255 characters and still ends in a null.
    std::vsnprintf(text.data(), text.size(), format, arguments);
    std::string_view said(text.data());
    while (!said.empty() && (said.back() == '\n' || said.back() == '.')) said.remove_suffix(1);
    std::string line = message_line(said);
    const std::lock_guard lock(notes->mutex);
    // Later messages do not replace the first, and none is kept once the start is over.
    if (notes->starting && notes->first.empty()) notes->first = line;
  }
};

MetricsServer::MetricsServer(MetricsListener listener, std::string version, std::string sensor,
                             const FiguresBoard& board,
                             std::function<std::uint64_t()> log_rows_lost)
    : board_(board),
      version_(std::move(version)),
      sensor_(std::move(sensor)),
      log_rows_lost_(std::move(log_rows_lost)),
      description_(std::move(listener.description)),
      start_notes_(std::make_unique<StartNotes>()) {
  rlimit descriptors{};
  // If the limit cannot be read, 0 is passed, which gives the smallest setting, one connection.
  const MetricsLimits limits =
      metrics_limits(::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 ? descriptors.rlim_cur : 0);
  // Set before the daemon starts, because its thread may ask for admission at once.
  admission_.limit = limits.connections;
  // A client over the limit is closed as soon as it is accepted: libmicrohttpd itself would
  // stop accepting at its limit, so that every later client, a scrape too, waits in the
  // kernel's queue behind the idle ones. Its own limit stays above, as a backstop.
  const auto admit = [](void* context, const sockaddr*, socklen_t) -> MHD_Result {
    const auto* admission = static_cast<const Admission*>(context);
    return admission->open < admission->limit ? MHD_YES : MHD_NO;
  };
  const auto count = [](void* context, MHD_Connection*, void**,
                        MHD_ConnectionNotificationCode code) {
    auto* admission = static_cast<Admission*>(context);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) ++admission->open;
    if (code == MHD_CONNECTION_NOTIFY_CLOSED && admission->open > 0) --admission->open;
  };
  // The lambdas capture nothing and so convert to plain function pointers. The count callback
  // needs this done by hand: it travels through variadic arguments, where a lambda object would
  // not be converted.
  const MHD_AcceptPolicyCallback admit_callback = admit;
  const MHD_NotifyConnectionCallback count_callback = count;
  {
    // The daemon's thread is started inside, and inherits this thread's mask.
    const SignalsBlockedForStart blocked;
    // The options are variadic, so each value must have the type libmicrohttpd reads for it, and
    // MHD_OPTION_END must close the list. The port is 0 because the listening socket is handed in.
    // At 64 connections the library's own limit is 128. The daemon keeps the addresses of this
    // object, its admission counts and its start notes.
    daemon_ = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_USE_ERROR_LOG, 0, admit_callback,
        &admission_, handle_request, this, MHD_OPTION_EXTERNAL_LOGGER, &StartNotes::note,
        start_notes_.get(), MHD_OPTION_LISTEN_SOCKET, listener.socket.get(),
        MHD_OPTION_CONNECTION_LIMIT, 2 * limits.connections, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        limits.per_address, MHD_OPTION_CONNECTION_TIMEOUT, limits.idle_seconds,
        MHD_OPTION_NOTIFY_CONNECTION, count_callback, &admission_, MHD_OPTION_THREAD_STACK_SIZE,
        thread_stack_size(SERVER_STACK), MHD_OPTION_END);
  }
  // The daemon owns the socket now: it closes it when stopped, and when it fails to start too,
  // so a second close here could close a descriptor another thread has opened since.
  (void)listener.socket.release();
  std::string why;
  {
    const std::lock_guard lock(start_notes_->mutex);
    start_notes_->starting = false;
    why = start_notes_->first;
  }
  // Throwing here skips the destructor, which is no loss: there is no daemon to stop, and the
  // members already built clean up after themselves.
  if (daemon_ == nullptr) {
    throw SetupError(description_ + ": the HTTP server did not start" +
                     (why.empty() ? "" : ": " + why));
  }
}

// The daemon must be stopped before the members go, since its callbacks use them until its thread
// has ended.
MetricsServer::~MetricsServer() { stop(); }

std::string MetricsServer::page() const {
  // Without a counter function the lost rows read 0. The function is called during each scrape, on
  // the server's thread, so it must allow that.
  const MetricsContext context{version_, sensor_, log_rows_lost_ ? log_rows_lost_() : 0};
  return metrics_exposition(board_.figures(), context);
}

std::string MetricsServer::description() const { return description_; }

void MetricsServer::stop() {
  // Returns after the daemon's thread has ended. Clearing the pointer makes a second call do
  // nothing, as when the exit step has run before the destructor.
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

void stop_metrics_server(void* context) { static_cast<MetricsServer*>(context)->stop(); }

}  // namespace kestuvan
