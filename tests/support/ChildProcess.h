#pragma once
// A child process of a test: started with posix_spawn in a process group of its own, its
// standard input from /dev/null and its standard output and error appended to one file, with
// the test's environment plus some variables set or removed. The destructor kills the group
// of a child that still runs.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace testsupport {

struct ChildEnvironment {
    std::vector<std::pair<std::string, std::string>> set{};
    std::vector<std::string> unset{};
};

class ChildProcess {
public:
    // Starts args[0] (looked up on PATH when it holds no slash); throws std::runtime_error when
    // it cannot be started.
    ChildProcess(const std::vector<std::string>& args, const std::filesystem::path& output,
                 const ChildEnvironment& environment = {}, const std::filesystem::path& workingFolder = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    // True while the child has not ended (reaps it once it has).
    bool Running();
    // The exit code once the child has ended within the limit: its exit status, or 128 plus the
    // signal that ended it. Empty when it still runs after the limit.
    std::optional<int> Wait(std::chrono::milliseconds limit);
    // Sends the signal to the child's process group.
    void Signal(int signal);
    // SIGTERM, then SIGKILL after a grace period; waits for the end.
    void Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
};

} // namespace testsupport
