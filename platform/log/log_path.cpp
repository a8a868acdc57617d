#include "platform/log/log_path.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "platform/io/setting_text.h"
#include "platform/io/setup_error.h"
#include "platform/io/small_file.h"

namespace kestuvan {
namespace {

constexpr int OPEN_FLAGS =
    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// The kernel's own file systems: a "file" there is a knob of the kernel or of a process
// (/proc/self/comm names the thread), never a place for a log.
using FileSystemType = decltype(std::declval<struct statfs&>().f_type);

struct PseudoFileSystem {
  FileSystemType magic;
  std::string_view name;
};

constexpr FileSystemType CONFIGFS_MAGIC = 0x62656570;

constexpr PseudoFileSystem PSEUDO_FILE_SYSTEMS[] = {
    {PROC_SUPER_MAGIC, "proc"},       {SYSFS_MAGIC, "sysfs"},
    {DEBUGFS_MAGIC, "debugfs"},       {TRACEFS_MAGIC, "tracefs"},
    {CGROUP_SUPER_MAGIC, "cgroup"},   {CGROUP2_SUPER_MAGIC, "cgroup2"},
    {SECURITYFS_MAGIC, "securityfs"}, {CONFIGFS_MAGIC, "configfs"},
    {PSTOREFS_MAGIC, "pstore"},       {BPF_FS_MAGIC, "bpf"},
    {EFIVARFS_MAGIC, "efivarfs"},
};

std::string_view pseudo_file_system(const struct statfs& system) {
  for (const PseudoFileSystem& pseudo : PSEUDO_FILE_SYSTEMS) {
    if (system.f_type == pseudo.magic) return pseudo.name;
  }
  return {};
}

std::string_view what_to_do(int error) {
  switch (error) {
    case ENOENT:
      return "create the directory first, or name another file";
    case EACCES:
    case EPERM:
    case EROFS:
      return "name a file this user may write, or give the user write access";
    case EISDIR:
      return "name a file inside the directory, e.g. DIRECTORY/run.csv";
    default:
      return "name another file";
  }
}

[[noreturn]] void refuse(const std::string& path, std::string_view why) {
  throw SetupError("log " + quoted_setting(path) + ": " + std::string(why));
}

[[noreturn]] void refuse_kind(const std::string& path, mode_t mode) {
  if ((mode & S_IFMT) == S_IFLNK) {
    refuse(path, "is a symbolic link, which the log never follows; name the file itself");
  }
  refuse(path, "is " + std::string(file_kind_text(mode)) +
                   ", not a regular file; the log is kept only in a regular file");
}

void refuse_pseudo(const std::string& path, const struct statfs& system) {
  const std::string_view name = pseudo_file_system(system);
  if (name.empty()) return;
  refuse(path, "is on " + std::string(name) +
                   ", a file system of the kernel's own whose files are no place for a log; name "
                   "a file on a disk");
}

// The directory part of `path` and its last component.
std::pair<std::string, std::string> split(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// As root, the directory that will hold the log: refused when a user other than root could
// replace the log's entry there. The open then goes through this very directory.
OwnedFd root_safe_directory(const std::string& path, const std::string& directory) {
  OwnedFd fd(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    const int error = errno;
    throw_setup_error("log " + quoted_setting(path) + ": cannot open it for appending", error,
                      what_to_do(error));
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) {
    const int error = errno;
    throw_setup_error("log " + quoted_setting(path) + ": cannot look at its directory", error,
                      "name another file");
  }
  // The owner is left out: `sudo kestuvan --log run.csv` in a home directory is a way to run.
  const bool others_write =
      (status.st_mode & S_IWOTH) != 0 || ((status.st_mode & S_IWGRP) != 0 && status.st_gid != 0);
  if (others_write && (status.st_mode & S_ISVTX) == 0) {
    refuse(path, "its directory " + quoted_setting(directory) +
                     " may be written by other users and is not sticky, so one of"
                     " them could put a link in the log's place; as root, keep the log in a"
                     " directory only root may write to (e.g. /var/log/kestuvan)");
  }
  return fd;
}

}  // namespace

OwnedFd open_log_path(const std::string& path) {
  const auto [directory, name] = split(path);
  OwnedFd parent;
  if (::geteuid() == 0) parent = root_safe_directory(path, directory);
  const int at = parent ? parent.get() : AT_FDCWD;
  const std::string& opened = parent ? name : path;
  // Looked at before the open, so that the line names what is there: the kernel may refuse a
  // FIFO or a device of another user first (fs.protected_fifos), or open it. A directory is
  // left to the open, whose EISDIR says what to name instead.
  struct stat status {};
  if (::fstatat(at, opened.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
    refuse_kind(path, status.st_mode);
  }
  struct statfs system {};
  if ((parent ? ::fstatfs(parent.get(), &system) : ::statfs(directory.c_str(), &system)) == 0) {
    refuse_pseudo(path, system);
  }
  OwnedFd fd(::openat(at, opened.c_str(), OPEN_FLAGS, 0644));
  if (!fd) {
    const int error = errno;
    // ELOOP: a symbolic link; ENXIO: a FIFO with no reader, a socket, a device with none behind.
    if ((error == ELOOP || error == ENXIO || error == EWOULDBLOCK) &&
        ::fstatat(at, opened.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(status.st_mode)) {
      refuse_kind(path, status.st_mode);
    }
    throw_setup_error("log " + quoted_setting(path) + ": cannot open it for appending", error,
                      what_to_do(error));
  }
  if (::fstat(fd.get(), &status) != 0) {
    const int error = errno;
    throw_setup_error("log " + quoted_setting(path) + ": cannot look at it", error,
                      "name another file");
  }
  if (!S_ISREG(status.st_mode)) refuse_kind(path, status.st_mode);
  // What was opened, in case a directory above was a link to such a file system.
  if (::fstatfs(fd.get(), &system) == 0) refuse_pseudo(path, system);
  // A regular file never blocks anyway; rows are written whole with the flag off.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    throw_setup_error("log " + quoted_setting(path) + ": cannot set it to blocking writes", error,
                      "name another file");
  }
  return fd;
}

}  // namespace kestuvan
