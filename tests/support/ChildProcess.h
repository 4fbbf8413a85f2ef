#pragma once
// A child process of a test: started with posix_spawn in a process group of its own, its
// standard input from /dev/null and its standard output and error appended to one file, with
// the test's environment plus some variables set or removed, as the test's account or, from
// root, as another. The destructor kills the group of a child that still runs.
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

// The account a child of root runs as: its user and group, further groups it is a member of, and
// the umask it starts with (empty: the test's).
struct ChildAccount {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups{};
    std::optional<mode_t> umask{};
};

class ChildProcess {
public:
    // Starts args[0] (looked up on PATH when it holds no slash); throws std::runtime_error when
    // it cannot be started. With an account, the child executes kestrom_asaccount, which becomes
    // the account and then args[0] (exit code 126 or 127 when it cannot); the output file is
    // opened and the working folder entered before that, as root. The suppressions files that the
    // sanitizers' options name are handed to it as copies that any account can read.
    ChildProcess(const std::vector<std::string>& args, const std::filesystem::path& output,
                 const ChildEnvironment& environment = {}, const std::filesystem::path& workingFolder = {},
                 const std::optional<ChildAccount>& account = {});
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
