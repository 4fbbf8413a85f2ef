#include "support/ChildProcess.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

std::vector<std::string> Environment(const ChildEnvironment& changes) {
    std::map<std::string, std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
        const char* equals = std::strchr(*e, '=');
        if (equals != nullptr)
            variables[std::string(*e, static_cast<std::size_t>(equals - *e))] = equals + 1;
    }
    for (const std::string& name : changes.unset)
        variables.erase(name);
    for (const auto& [name, value] : changes.set)
        variables[name] = value;
    std::vector<std::string> out;
    for (const auto& [name, value] : variables)
        out.push_back(name + "=" + value);
    return out;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& args, const std::filesystem::path& output,
                           const ChildEnvironment& environment, const std::filesystem::path& workingFolder) {
    std::vector<std::string> argStrings = args;
    std::vector<char*> argv;
    for (auto& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = Environment(environment);
    std::vector<char*> envp;
    for (auto& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string outputPath = output.string();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    if (!workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&files, workingFolder.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A process group of its own: stopping it reaches any process it starts.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const int rc = ::posix_spawnp(&pid_, argv[0], &files, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !exitCode_) {
        ::kill(-pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

bool ChildProcess::Running() {
    return !Wait(std::chrono::milliseconds(0));
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exitCode_) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_)
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        else if (done < 0)
            exitCode_ = -1;
        else if (std::chrono::steady_clock::now() >= deadline)
            break;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exitCode_;
}

void ChildProcess::Signal(int signal) {
    if (pid_ > 0 && !exitCode_)
        ::kill(-pid_, signal);
}

void ChildProcess::Stop(std::chrono::milliseconds grace) {
    Signal(SIGTERM);
    if (!Wait(grace)) {
        Signal(SIGKILL);
        Wait(std::chrono::hours(1));
    }
}

} // namespace testsupport
