#pragma once
// The process's descriptors at start. Standard input, output and error found closed are
// opened on /dev/null, so that no file the program opens later (the log, a device) takes their
// number and receives a report meant for the terminal. The soft limit of open files is raised
// to the hard one, as a daemon does: the program's own users of descriptors (the metrics
// endpoint's clients above all) keep well below it, and the room is for the rest.

namespace kestuvan {

// Call first in main, before anything else is opened. Nothing to report: a descriptor that
// cannot be opened on /dev/null stays closed.
void open_closed_standard_fds();

// RLIMIT_NOFILE's soft limit up to its hard one; left as it is where that is refused (a
// service's sandbox without @resources: its LimitNOFILE= then decides).
void raise_descriptor_limit();

}  // namespace kestuvan
