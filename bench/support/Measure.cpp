/*
 * Runs measured child processes and reports on them, summarises timings and parses the shared
 * options. Run starts the child with posix_spawnp, reads its standard output through a pipe until
 * end of file, then reaps it with wait4 to get its status and peak memory. The wall time spans the
 * spawn to the reap. Self is what lets a benchmark start itself as the measured child.
 */
#include "support/Measure.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bench {

ProcessRun Run(const std::vector<std::string>& argv) {
    ProcessRun run;
    int out[2];
    if (::pipe(out) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child writes to the pipe as its standard output and closes both original ends.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        std::fprintf(stderr, "cannot start %s: %s\n", args[0], std::strerror(spawned));
        return run;
    }
    char buffer[4096];
    // A read error ends the capture, but the child is still reaped below.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0)
            break;
        run.output.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // ru_maxrss is in kilobytes on Linux.
    run.peakKiB = usage.ru_maxrss;
    // A child killed by a signal also counts as a failure.
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!run.ok)
        std::fprintf(stderr, "failed: %s (status %d)\n", argv[0].c_str(), status);
    return run;
}

std::string Self() {
    char path[4096];
    // readlink does not add a terminator, so exactly n bytes are kept; a failure gives an empty
    // string.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

void SyncDisk() {
    ::sync();
}

Spread Summarise(std::vector<double> values) {
    Spread s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // For example, {1, 3, 5, 9} gives (3 + 5) / 2 = 4.
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.min = values.front();
    s.max = values.back();
    return s;
}

Options ParseOptions(int argc, char** argv, Options options) {
    // Flags are read in pairs, so a flag with no value after it is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--pairs") == 0) {
            // A value of "0" or one that is not a number gives 1.
            options.pairs = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--sizes") == 0) {
            options.sizes.clear();
            // For example, "100,200" gives 100 and 200, and a part that is not a number gives 0.
            for (const char* p = argv[i + 1]; *p != '\0';) {
                options.sizes.push_back(static_cast<unsigned>(std::atoi(p)));
                const char* comma = std::strchr(p, ',');
                p = comma != nullptr ? comma + 1 : p + std::strlen(p);
            }
        }
    }
    return options;
}

long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(prefix, 0) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

bool ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear.flush());
}

bool Target(const std::string& what, double value, const char* op, double limit, const char* unit) {
    // Any op other than "<=" is treated as >=.
    const bool pass = std::strcmp(op, "<=") == 0 ? value <= limit : value >= limit;
    std::printf("  %-58s %10.3f%s (target %s %g%s)  %s\n", what.c_str(), value, unit, op, limit, unit,
                pass ? "PASS" : "FAIL");
    return pass;
}

void PrintConditions() {
    double load[3] = {};
    ::getloadavg(load, 3);
    std::printf("conditions: %ld processors online, load average %.2f %.2f %.2f; medians of "
                "alternated runs (A B B A), sync untimed before each run\n",
                ::sysconf(_SC_NPROCESSORS_ONLN), load[0], load[1], load[2]);
}

} // namespace bench
