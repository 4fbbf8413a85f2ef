#pragma once
// The exit codes of the program, for a scheduler that sees nothing else of a run. -u tells how it
// ended. The manual run ends with kExitDone whatever happened in its window; before its window it
// may end with kExitNotStarted (no display that answers, a refused lock), and at any time with
// kExitInterrupted on a second stop signal. -r ends with those codes wherever they arise (the
// first stop signal included, missing version masks) and with kExitUnexpected when the thread of
// its check cannot be started, and with kExitDone otherwise. The README tables them.
enum tExitCode {
    kExitDone = 0,       // did what it set out to do (an update with nothing new counts)
    kExitUnexpected = 1, // the download thread could not be started
    kExitOtherCopy = 2,  // another copy is running
    kExitNotStarted =
        3,           // the run could not start: version masks, settings file, program folder, lock, display
    kExitNoList = 4, // a list the run needed could not be received or read
    kExitSomeFailed = 5,  // some archives failed (download, MD5, unpacking) or bases were not connected
    kExitInterrupted = 6, // a signal or a close ended the run before its end
};

// What a code means, as the program's line on standard error and the demo say it.
constexpr const char* ExitCodeMeaning(int code) {
    switch (code) {
    case kExitDone:
        return "the run did what it set out to do";
    case kExitUnexpected:
        return "the run failed unexpectedly";
    case kExitOtherCopy:
        return "another copy of the program is running";
    case kExitNotStarted:
        return "the run could not start";
    case kExitNoList:
        return "a list of bases that the run needed could not be received or read";
    case kExitSomeFailed:
        return "some bases were not downloaded, unpacked or connected";
    case kExitInterrupted:
        return "the run was interrupted";
    default:
        return "not an exit code of the program";
    }
}
