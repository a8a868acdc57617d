/*
 * Gives up root, or the capabilities of a process that is not root, once the port has been
 * granted. It first makes sure that locked memory will not stop later threads, then picks the user
 * to become: the one named by sudo's variables, or else nobody. Groups are changed before the
 * user, because changing them needs the privilege that setuid removes. A last check tries to
 * become root again and refuses to run if that works. Each failure is thrown as a setup error, so
 * the caller never goes on with a half-finished drop.
 */
#include "platform/sensors/privilege_drop.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/io/setup_error.h"
#include "platform/timing/realtime.h"

namespace kestuvan {
namespace {

[[noreturn]] void fail(const std::string& step, int error) {
  throw_setup_error("giving up root after ioperm: " + step, error,
                    "use KESTUVAN_SENSOR=parport, which needs no root");
}

Identity nobody() {
  const passwd* entry = ::getpwnam("nobody");
  if (entry == nullptr) {
    throw SetupError(
        "giving up root after ioperm: there is no user 'nobody'; run through sudo so that "
        "SUDO_UID and SUDO_GID name the user to become, or use KESTUVAN_SENSOR=parport");
  }
  // The entry lies in storage that a later lookup may overwrite, so the two ids are copied out.
  return Identity{entry->pw_uid, entry->pw_gid};
}

// glibc has no wrapper for capset; libcap would be a dependency for one call.
void drop_capabilities() {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  // Version 3 splits the 64-bit capability sets into two 32-bit halves, hence an array. Left all
  // zero, it empties the effective, permitted and inheritable sets.
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capset, &header, data) != 0) {
    fail("cannot drop capabilities", errno);
  }
}

// Memory the real-time mode locked stays locked, and every mapping to come is locked as it is
// made: without CAP_IPC_LOCK the kernel then refuses whatever RLIMIT_MEMLOCK does not cover, the
// stack of each thread still to start included, so the run could not go on.
void check_locked_memory() {
  if (!realtime_memory_locked()) return;
  rlimit limit{};
  // When getrlimit fails, the limit counts as finite and the start is refused.
  if (::getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY) return;
  throw SetupError(
      "giving up root after ioperm: the real-time mode keeps the memory locked, and without root "
      "RLIMIT_MEMLOCK (" +
      std::to_string(limit.rlim_cur) +
      " bytes) would refuse the memory of every thread still to start; set it to unlimited "
      "(LimitMEMLOCK=infinity in the unit, `ulimit -l unlimited` before the start), or run "
      "without the real-time mode");
}

}  // namespace

std::optional<std::uint32_t> parse_id(std::string_view text) {
  std::uint32_t value = 0;
  const char* const end = text.data() + text.size();
  // Requiring a digit first refuses empty text, signs and blanks before the conversion.
  if (text.empty() || text.front() < '0' || text.front() > '9') {
    return std::nullopt;
  }
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // 4294967295 fits the type but is refused: as a user or group id it equals -1, which the system
  // calls reserve for "no id".
  if (error != std::errc() || stop != end || value == std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return value;
}

std::optional<Identity> sudo_identity(const char* sudo_uid, const char* sudo_gid) {
  if (sudo_uid == nullptr || sudo_gid == nullptr) {
    return std::nullopt;
  }
  const std::optional<std::uint32_t> uid = parse_id(sudo_uid);
  const std::optional<std::uint32_t> gid = parse_id(sudo_gid);
  // An id of 0 would keep root as user or group, so it counts as no identity and the caller falls
  // back to nobody.
  if (!uid || !gid || *uid == 0 || *gid == 0) {
    return std::nullopt;
  }
  return Identity{*uid, *gid};
}

void drop_privileges() {
  check_locked_memory();
  if (::geteuid() != 0) {
    // With no root id to leave, capabilities such as CAP_SYS_RAWIO are all there is to give up.
    drop_capabilities();
    return;
  }
  const std::optional<Identity> sudo_user =
      sudo_identity(std::getenv("SUDO_UID"), std::getenv("SUDO_GID"));
  const Identity target = sudo_user ? *sudo_user : nobody();
  // Supplementary groups survive setgid and setuid, so root's would stay with the process unless
  // they are cleared here.
  if (::setgroups(0, nullptr) != 0) {
    fail("setgroups", errno);
  }
  if (::setgid(target.gid) != 0) {
    const int error = errno;  // before the text is built
    fail("setgid " + std::to_string(target.gid), error);
  }
  // Called as root, setuid sets the real, effective and saved ids together, which leaves no saved
  // 0 to return to.
  if (::setuid(target.uid) != 0) {
    const int error = errno;
    fail("setuid " + std::to_string(target.uid), error);
  }
  // Both attempts to return to root are expected to fail. The comparisons then confirm that the
  // real and effective ids are the target's.
  if (::setuid(0) == 0 || ::seteuid(0) == 0 || ::getuid() != target.uid ||
      ::geteuid() != target.uid || ::getgid() != target.gid || ::getegid() != target.gid) {
    throw SetupError("giving up root after ioperm: root could still be regained; refusing to run");
  }
}

}  // namespace kestuvan
