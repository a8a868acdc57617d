#pragma once
// Opening the log's path for appending, safely for a program that may run as root: the open
// never waits (a FIFO with no reader, a device), never follows a symbolic link in the path's
// last component, and keeps nothing but a regular file, and none on the kernel's own file
// systems (proc, sysfs, debugfs, cgroup, ...); what the path is, is looked at before the open,
// so that a refusal names it; as root, a directory that other users may write to and that is
// not sticky is refused, since one of them could put a link there.

#include <string>

#include "platform/io/owned_fd.h"

namespace kestuvan {

// The file at `path`, created 0644 when missing, opened O_APPEND and close-on-exec, blocking
// again once open. SetupError with one line naming the path and why it is refused.
OwnedFd open_log_path(const std::string& path);

}  // namespace kestuvan
