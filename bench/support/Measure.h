#pragma once
// What the benchmarks share: running a whole process and measuring it (wall time from the spawn
// to the end of the wait, peak resident memory from the kernel's accounting), medians with
// their spread, the peak memory of the running process, and the table lines with the verdict
// of every target.
//
// Every run is a whole process, ours included (the benchmark starts itself again with other
// arguments), so that both sides pay for their own start-up and nothing else: no shell stands
// in between. The disk is synced before every timed run, untimed, so that the writeback of one
// run does not land on the next.
#include <string>
#include <vector>

namespace bench {

struct ProcessRun {
    double seconds = 0;
    long peakKiB = 0;   // ru_maxrss of the child
    bool ok = false;    // exited with status 0
    std::string output; // its standard output
};

// Runs argv[0] (looked up on PATH) with the arguments; standard input and error are inherited,
// standard output is captured.
ProcessRun Run(const std::vector<std::string>& argv);
// The program file of this process, for running itself as the measured child.
std::string Self();
// Flushes every dirty page to the disk; call it untimed before every timed run.
void SyncDisk();

struct Spread {
    double median = 0, min = 0, max = 0;
};
Spread Summarise(std::vector<double> values);

// What every benchmark takes on its command line: --pairs N (runs of each side, at least 1) and
// --sizes a,b,c; what is not given keeps the default.
struct Options {
    int pairs;
    std::vector<unsigned> sizes;
};
Options ParseOptions(int argc, char** argv, Options defaults);

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), -1 when missing.
long StatusKiB(const char* field);
// Starts VmHWM again from the current resident size; false when the kernel does not allow it.
bool ResetPeak();

// One line of a target: "  <what>: <value> (target <op> <limit>) PASS|FAIL". Returns the verdict.
bool Target(const std::string& what, double value, const char* op, double limit, const char* unit = "");

// Time, memory and load of the machine, printed above every table.
void PrintConditions();

} // namespace bench
