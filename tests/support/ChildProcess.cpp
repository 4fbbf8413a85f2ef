/*
 * Starts a test's child with posix_spawnp and follows it to its end. The constructor builds argv,
 * prefixed with the kestrom_asaccount helper and the account's uid, gid, groups and umask when an
 * account is given. It builds envp from the test's environment with the requested changes, and for
 * another account it swaps the sanitizers' suppressions paths for readable copies. Wait polls
 * waitpid and caches the exit code; Running, Signal, Stop and the destructor check that cache, so
 * a reaped child is not signalled.
 */
#include "support/ChildProcess.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

namespace fs = std::filesystem;

// Copies of the sanitizers' suppressions files for children of other accounts, which may not
// reach the checkout (a clone in a private folder): one folder per test process, open to read
// for everyone, removed when the process ends.
class ReadableCopies {
public:
    // The function-local static instance is destroyed at process exit; errors from removal are
    // kept in ec rather than thrown.
    ~ReadableCopies() {
        std::error_code ec;
        if (!folder_.empty())
            fs::remove_all(folder_, ec);
    }

    fs::path Of(const fs::path& file) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (folder_.empty()) {
            // The pid in the name keeps each test process's copies apart, and 0755 lets other
            // accounts enter the folder.
            folder_ = fs::temp_directory_path() / ("kestrom-sanitizers-" + std::to_string(::getpid()));
            fs::create_directories(folder_);
            fs::permissions(folder_, fs::perms(0755));
        }
        // Copies are named by the count so far: the first file becomes "0", the next "1". Because
        // emplace keeps an existing entry, the same file always maps to its first copy.
        const fs::path copy = folder_ / std::to_string(copies_.size());
        const auto [it, added] = copies_.emplace(file, copy);
        if (added) {
            fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
            fs::permissions(copy, fs::perms(0644));
        }
        return it->second;
    }

private:
    std::mutex mutex_;
    fs::path folder_;
    std::map<fs::path, fs::path> copies_;
};

// The options of a sanitizer ("a=1:suppressions=/path:b=2") with the suppressions file replaced
// by its readable copy.
std::string WithReadableSuppressions(const std::string& options) {
    static ReadableCopies copies;
    static const std::string kKey = "suppressions=";
    std::string out;
    std::size_t start = 0;
    // Using <= makes a trailing colon still yield an empty option. For example, "a=1:" gives "a=1"
    // and then "", which rebuilds "a=1:".
    while (start <= options.size()) {
        std::size_t end = options.find(':', start);
        if (end == std::string::npos)
            end = options.size();
        std::string option = options.substr(start, end - start);
        // Only an option with a value is rewritten. For example, "a=1:suppressions=/x/t.supp"
        // becomes "a=1:suppressions=<folder>/0".
        if (option.rfind(kKey, 0) == 0 && option.size() > kKey.size())
            option = kKey + copies.Of(option.substr(kKey.size())).string();
        out += (start == 0 ? "" : ":") + option;
        start = end + 1;
    }
    return out;
}

std::vector<std::string> Environment(const ChildEnvironment& changes, bool anotherAccount) {
    std::map<std::string, std::string> variables;
    // Each entry is split at its first '=', so a value that contains '=' stays whole; entries
    // without '=' are dropped.
    for (char** e = environ; *e != nullptr; ++e) {
        const char* equals = std::strchr(*e, '=');
        if (equals != nullptr)
            variables[std::string(*e, static_cast<std::size_t>(equals - *e))] = equals + 1;
    }
    // Removals run before settings, so a name listed in both ends up set.
    for (const std::string& name : changes.unset)
        variables.erase(name);
    for (const auto& [name, value] : changes.set)
        variables[name] = value;
    if (anotherAccount) {
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
            const auto it = variables.find(name);
            if (it != variables.end())
                it->second = WithReadableSuppressions(it->second);
        }
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : variables)
        out.push_back(name + "=" + value);
    return out;
}

std::string Joined(const std::vector<gid_t>& groups) {
    std::string out;
    for (const gid_t group : groups)
        out += (out.empty() ? "" : ",") + std::to_string(group);
    // "-" stands for an empty list in the helper's arguments, as it does for an absent umask.
    return out.empty() ? "-" : out;
}

std::string Octal(mode_t mode) {
    char text[16];
    // The umask is passed as octal text; for example, 022 becomes "22".
    std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode));
    return text;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& args, const std::filesystem::path& output,
                           const ChildEnvironment& environment, const std::filesystem::path& workingFolder,
                           const std::optional<ChildAccount>& account) {
    std::vector<std::string> argStrings;
    if (account)
        argStrings = {KESTROM_ASACCOUNT, std::to_string(account->uid), std::to_string(account->gid),
                      Joined(account->groups), account->umask ? Octal(*account->umask) : "-"};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = Environment(environment, account.has_value());
    std::vector<char*> envp;
    for (auto& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string outputPath = output.string();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    // Appending, with stderr duplicated onto the same descriptor, puts both streams in one file in
    // the order they were written.
    posix_spawn_file_actions_addopen(&files, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    // File actions run in order, so the output file is opened before the chdir, and a relative
    // output path resolves against the test's folder.
    if (!workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&files, workingFolder.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A process group of its own: stopping it reaches any process it starts.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's pid its group id, which is what kill(-pid_, …) relies on.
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
    // Only a child not yet reaped is killed; the blocking waitpid then reaps it.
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
        // A signal gives 128 plus its number; for example, SIGKILL (9) yields 137. If waitpid
        // fails, -1 is recorded so the loop ends.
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
    // The second wait, one hour long, is meant to outlast any child that SIGKILL reaches.
    if (!Wait(grace)) {
        Signal(SIGKILL);
        Wait(std::chrono::hours(1));
    }
}

} // namespace testsupport
