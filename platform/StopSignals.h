#pragma once
// The requests to stop that reach the process from outside: SIGTERM (a scheduler or the system
// ending the run), SIGINT (Ctrl+C) and SIGHUP (the terminal gone). The program ends its run on
// the first one as the close box does; it cannot do that inside a signal handler, so the handler
// only notes the request and wakes a descriptor that the UI thread watches.
#include <string_view>

namespace platform {

// Installs the handlers for the three signals, once, on the thread that runs the program; a
// signal that the process was started with ignored (SIG_IGN) stays ignored. The first signal is
// noted (StopSignalCaught becomes true and StopSignalFd readable); any later one writes
// `lineOnSecond` on standard error and ends the process at once with `exitCode`, running no
// destructor and no atexit handler. The line is copied; up to 255 bytes of it are written.
void CatchStopSignals(int exitCode, std::string_view lineOnSecond);

// True once one of the signals has arrived (any thread).
bool StopSignalCaught();

// Readable once a signal has arrived, and for the rest of the process; -1 before
// CatchStopSignals. Nothing needs to be read from it.
int StopSignalFd();

} // namespace platform
