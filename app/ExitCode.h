#pragma once
// The exit codes of the program, for a scheduler that sees nothing else of a run. The manual run
// ends with kExitDone whatever happened in it; -u (and -r where a code applies) tells how it
// ended. The README tables them.
enum tExitCode {
    kExitDone = 0,          // did what it set out to do (an update with nothing new counts)
    kExitUnexpected = 1,    // left for failures the program does not name itself
    kExitOtherCopy = 2,     // another copy is running
    kExitNotStarted = 3,    // the run could not start: version masks, program folder, log, lock folder, display
    kExitNoList = 4,        // the customer's list could not be received or read
    kExitSomeFailed = 5,    // some archives failed (download, MD5, unpacking) or bases were not connected
    kExitInterrupted = 6,   // a signal or a close ended the run before its end
};
