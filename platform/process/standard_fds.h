#pragma once
// Standard input, output and error found closed at start are opened on /dev/null, so that no
// file the program opens later (the log, a device) takes their number and receives a report
// meant for the terminal.

namespace kestuvan {

// Call first in main, before anything else is opened. Nothing to report: a descriptor that
// cannot be opened on /dev/null stays closed.
void open_closed_standard_fds();

}  // namespace kestuvan
