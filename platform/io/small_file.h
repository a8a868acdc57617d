#pragma once
// Files named from outside: what a path is, in the words of a refusal, and a small regular file
// (a password, a CA certificate) read whole without waiting, without a size it cannot hold and
// without anything but a regular file.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestuvan {

// "a FIFO (named pipe)", "a character device", "a directory", "a symbolic link", "a regular
// file", ... and "not a regular file" for a kind without a name of its own.
std::string_view file_kind_text(mode_t mode);

inline constexpr std::size_t SMALL_FILE_LIMIT = 64 * 1024;

enum class LastLink : std::uint8_t { Followed, Refused };

// The whole text of the regular file at `path`, of at most `limit` bytes: looked at before it
// is opened, opened without waiting (a FIFO, a device) and, with LastLink::Refused, without
// following a symbolic link as the path's last component. SetupError, one line naming `option`
// (the option that names the file, e.g. --mqtt-ca) and the path, for a file that cannot be
// read, that is no regular file, or that is larger.
std::string read_small_file(const std::string& path, std::string_view option, LastLink link,
                            std::size_t limit = SMALL_FILE_LIMIT);

}  // namespace kestuvan
