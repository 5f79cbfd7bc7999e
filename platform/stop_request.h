// A terminal program's stop request: the user presses Ctrl+C (on Windows also Ctrl+Break)
// to have a run stop at the next point where it can stop cleanly. The first press is
// noted and a line says so on standard error; a second press ends the program at once.
// Closing the terminal ends the program at once, as the system does by default.
#pragma once

namespace platform {

// Starts listening for the stop request. `note` (a string that lives as long as the
// program) is written to standard error on the first press.
void ListenForStopRequest(const char* note);

// True once the user asked to stop.
bool StopRequested();

}  // namespace platform
