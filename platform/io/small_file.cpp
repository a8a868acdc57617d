/*
 * Reads a whole regular file into a string, and reports a failed look, open or read as a
 * SetupError naming the option and the quoted path. The type is tested twice, on the path before
 * the open and on the descriptor after it, and the size is tested before and after reading.
 */
#include "platform/io/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/io/owned_fd.h"
#include "platform/io/setting_text.h"
#include "platform/io/setup_error.h"

namespace kestuvan {
namespace {

struct KindText {
  mode_t type;
  std::string_view text;
};

constexpr KindText KINDS[] = {
    {S_IFIFO, "a FIFO (named pipe)"}, {S_IFCHR, "a character device"}, {S_IFBLK, "a block device"},
    {S_IFSOCK, "a socket"},           {S_IFDIR, "a directory"},        {S_IFLNK, "a symbolic link"},
    {S_IFREG, "a regular file"},
};

[[noreturn]] void refuse_kind(const std::string& named, mode_t mode, LastLink link) {
  // Only lstat reports a link itself; with LastLink::Followed, stat has already gone on to its
  // target.
  if ((mode & S_IFMT) == S_IFLNK && link == LastLink::Refused) {
    throw SetupError(named +
                     " is a symbolic link, which is not followed to a secret; name the "
                     "file itself");
  }
  throw SetupError(named + " is " + std::string(file_kind_text(mode)) +
                   ", not a regular file; name a regular file");
}

}  // namespace

std::string_view file_kind_text(mode_t mode) {
  for (const KindText& kind : KINDS) {
    // The mask drops the permission bits, which would otherwise defeat the comparison.
    if ((mode & S_IFMT) == kind.type) return kind.text;
  }
  return "not a regular file";
}

std::string read_small_file(const std::string& path, std::string_view option, LastLink link,
                            std::size_t limit) {
  const std::string named = std::string(option) + "=" + quoted_setting(path);
  const auto cannot_read = [&named](int error) {
    throw_setup_error(named + ": cannot read it", error, "name a file this user may read");
  };
  // Looked at first: opening a device may do something (a serial port raises its lines).
  struct stat status {};
  const int looked =
      link == LastLink::Refused ? ::lstat(path.c_str(), &status) : ::stat(path.c_str(), &status);
  if (looked != 0) cannot_read(errno);
  if (!S_ISREG(status.st_mode)) refuse_kind(named, status.st_mode, link);
  // Should the path change after the look, O_NONBLOCK keeps the open from waiting for a FIFO's
  // writer, O_NOCTTY keeps a terminal from becoming the controlling one, and O_NOFOLLOW makes a
  // new link fail.
  const int flags =
      O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (link == LastLink::Refused ? O_NOFOLLOW : 0);
  const OwnedFd fd(::open(path.c_str(), flags));
  if (!fd) cannot_read(errno);
  // What was opened, which another process may have put in the place of what was looked at.
  if (::fstat(fd.get(), &status) != 0) cannot_read(errno);
  if (!S_ISREG(status.st_mode)) refuse_kind(named, status.st_mode, link);
  const auto too_large = [&]() {
    throw SetupError(named + " is larger than " + std::to_string(limit) +
                     " bytes, the most that is read for it; name the right file");
  };
  if (static_cast<std::uint64_t>(status.st_size) > limit) too_large();
  // One byte more than the limit is asked for, so a file that grew is seen.
  std::string text(limit + 1, '\0');
  std::size_t got = 0;
  // A read may return less than was asked for, so this goes on until end of file or a full buffer.
  while (got < text.size()) {
    const ssize_t part = ::read(fd.get(), text.data() + got, text.size() - got);
    if (part < 0 && errno == EINTR) continue;
    if (part < 0) cannot_read(errno);
    if (part == 0) break;
    got += static_cast<std::size_t>(part);
  }
  // With a limit of 65536 the buffer has 65537 bytes: 65536 read is accepted, 65537 is refused.
  if (got > limit) too_large();
  text.resize(got);
  return text;
}

}  // namespace kestuvan
