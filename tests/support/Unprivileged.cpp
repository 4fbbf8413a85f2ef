/*
 * Runs parts of a test as another user when the tests run as root. Test code runs in a forked
 * child that drops to nobody or to a throwaway account; programs run as a ChildProcess with a
 * ChildAccount. ThrowawayAccount and SecondGroupName create names of the form kst<pid>x<n> and
 * kst<pid>g<n> through useradd, groupadd and usermod, and remove them in their destructors.
 * RemoveLeftoverAccounts removes the names whose process has ended. Where a name cannot be made, a
 * skip reason is recorded instead of throwing.
 */
#include "support/Unprivileged.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <regex>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

bool RunningAsRoot() {
    return ::geteuid() == 0;
}

namespace {

// Counts the entries of /proc/self/task, one per thread; if that folder cannot be read the count
// is 0, which also fails RunAs's check.
std::size_t ThreadCount() {
    std::error_code ec;
    std::size_t threads = 0;
    for (auto it = fs::directory_iterator("/proc/self/task", ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        ++threads;
    return threads;
}

// Forks and drops the child to the given groups, gid and uid in that order: setgroups and setgid
// need root, so they must come before setuid gives it away. The exit status carries the result: 3
// means the switch failed, 1 that the body recorded a failure, 0 success.
void RunAs(uid_t uid, gid_t gid, const std::function<void()>& body, const std::vector<gid_t>& groups = {}) {
    ASSERT_EQ(ThreadCount(), 1u) << "the test process has threads, and a child forked from it may hang on a "
                                    "lock that one of them held: run a program as the account instead";
    std::fflush(nullptr); // nothing buffered is written twice
    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << "fork failed";
    if (child == 0) {
        int status = 3;
        // The effective uid is checked again, so the body never runs as root, even when uid is 0.
        if (::setgroups(groups.size(), groups.data()) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0 &&
            ::geteuid() != 0) {
            body();
            // HasFailure sees the failures recorded in this child's copy of the test state; the
            // parent learns of them only through the exit status.
            status = testing::Test::HasFailure() ? 1 : 0;
        }
        // _exit runs no destructors or atexit handlers, so buffered output is flushed by hand
        // first.
        std::fflush(nullptr);
        ::_exit(status);
    }
    int status = 0;
    // A child killed by a signal fails at WIFEXITED; status 3 also fails the next check, so both
    // messages appear.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the unprivileged child ended abnormally";
    EXPECT_NE(WEXITSTATUS(status), 3) << "the child could not change its account";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the unprivileged part of the test failed (see above)";
}

// useradd and userdel wait for one another's lock on the account files, so that tests that run
// at the same time take turns.
int RunCommand(const std::vector<std::string>& args) {
    // Each argument is put in single quotes so that it reaches the command as one word, and all
    // output is discarded. The raw status of std::system is returned, so only 0 means success.
    std::string command;
    for (const std::string& arg : args)
        command += "'" + arg + "' ";
    command += ">/dev/null 2>&1";
    return std::system(command.c_str());
}

// Both the created accounts and the leftover scan use this shell, so an account that only matches
// the name pattern is left alone.
constexpr const char* kAccountShell = "/usr/sbin/nologin";

} // namespace

void RemoveLeftoverAccounts() {
    if (!RunningAsRoot())
        return;
    // The names that ThrowawayAccount makes, "kst<pid>x<n>", with its shell: a process that
    // still runs may still use its accounts.
    static const std::regex kName("kst([0-9]+)x[0-9]+");
    std::vector<std::string> leftovers;
    ::setpwent();
    while (const passwd* entry = ::getpwent()) {
        std::cmatch match;
        if (!std::regex_match(entry->pw_name, match, kName) || std::string(entry->pw_shell) != kAccountShell)
            continue;
        // match[1] holds the pid digits. Signal 0 only probes the process, and ESRCH means it has
        // ended. kst4242x0 is thus removed only when pid 4242 no longer runs; an account whose
        // probe fails otherwise, as with EPERM, is kept.
        const long pid = std::strtol(match[1].first, nullptr, 10);
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            leftovers.emplace_back(entry->pw_name);
    }
    ::endpwent();
    // Accounts are removed after endpwent, not while getpwent walks the database.
    for (const std::string& name : leftovers)
        RunCommand({"userdel", name});
    // Group names carry no shell to check, so only the ended pid decides; this also removes groups
    // that userdel left behind.
    static const std::regex kGroupName("kst([0-9]+)g[0-9]+");
    std::vector<std::string> groups;
    ::setgrent();
    while (const group* entry = ::getgrent()) {
        std::cmatch match;
        if (!std::regex_match(entry->gr_name, match, kGroupName))
            continue;
        const long pid = std::strtol(match[1].first, nullptr, 10);
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            groups.emplace_back(entry->gr_name);
    }
    ::endgrent();
    // --force lets groupdel remove a group that is still some account's primary group.
    for (const std::string& name : groups)
        RunCommand({"groupdel", "--force", name});
}

// Only nobody's uid and gid are filled in; the group list keeps its default.
std::optional<ChildAccount> UnprivilegedAccount() {
    if (!RunningAsRoot())
        return std::nullopt;
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr)
        throw std::runtime_error("no user nobody");
    return ChildAccount{nobody->pw_uid, nobody->pw_gid};
}

void RunUnprivileged(const std::function<void()>& body) {
    // As any other user the body runs in place, so its changes in memory stay in the test process.
    if (!RunningAsRoot()) {
        body();
        return;
    }
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr) << "no user nobody";
    RunAs(nobody->pw_uid, nobody->pw_gid, body);
}

ThrowawayAccount::ThrowawayAccount(const fs::path& home) {
    if (!RunningAsRoot()) {
        skipReason_ = "only root can create a second account";
        return;
    }
    // A test run that was killed left its accounts behind; the first account of a process takes
    // them away.
    static std::once_flag leftoversRemoved;
    // call_once runs the leftover scan at most once per process, on the first account, even when
    // several threads create accounts.
    std::call_once(leftoversRemoved, [] { RemoveLeftoverAccounts(); });
    static int counter = 0;
    // Both the pid and the counter are in the name, so processes running at the same time never
    // clash: pid 4242 gives kst4242x0, then kst4242x1.
    name_ = "kst" + std::to_string(::getpid()) + "x" + std::to_string(counter++);
    // --user-group makes a group of the account's name its primary group, which the destructor
    // removes with groupdel.
    if (RunCommand({"useradd", "--system", "--no-create-home", "--home-dir", home.string(), "--shell",
                    kAccountShell, "--user-group", name_}) != 0) {
        skipReason_ = "useradd could not create the account " + name_;
        name_.clear();
        return;
    }
    const passwd* entry = ::getpwnam(name_.c_str());
    // name_ is kept here, so the destructor still deletes the account that useradd made.
    if (entry == nullptr) {
        skipReason_ = "the new account " + name_ + " is not in the account database";
        return;
    }
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
}

ThrowawayAccount::~ThrowawayAccount() {
    if (name_.empty())
        return;
    RunCommand({"userdel", name_});
    // userdel keeps the account's group while it lists members (JoinGroup) or after the account
    // changed its primary group.
    RunCommand({"groupdel", name_});
}

void ThrowawayAccount::Run(const std::function<void()>& body, const std::vector<gid_t>& groups) const {
    // The ASSERT returns from Run at once, so the body never runs for an account that was not
    // made.
    ASSERT_TRUE(skipReason_.empty()) << skipReason_;
    RunAs(uid_, gid_, body, groups);
}

ChildAccount ThrowawayAccount::Child(const std::vector<gid_t>& groups) const {
    return ChildAccount{uid_, gid_, groups};
}

testing::AssertionResult ThrowawayAccount::Exec(const std::vector<std::string>& command) const {
    if (!skipReason_.empty())
        return testing::AssertionFailure() << skipReason_;
    // The scratch folder lives until the result is built, so the command's output can still be
    // read into the failure message.
    TempFolder scratch;
    ChildProcess child(command, scratch.Native() / "output.txt", {}, {}, Child());
    // An empty result means the command did not end within 60 seconds; it compares unequal to 0
    // and is reported as no end.
    const std::optional<int> code = child.Wait(std::chrono::seconds(60));
    if (code == 0)
        return testing::AssertionSuccess();
    testing::AssertionResult failure = testing::AssertionFailure();
    for (const std::string& arg : command)
        failure << arg << " ";
    return failure << "as " << name_ << " ended with " << (code ? std::to_string(*code) : "no end") << ": "
                   << ReadFile(scratch.Native() / "output.txt");
}

bool ThrowawayAccount::JoinGroup(gid_t group) const {
    // --append adds the group to the account's supplementary groups and keeps the others; an
    // account that was not made has an empty name and gives false.
    return !name_.empty() &&
           RunCommand({"usermod", "--append", "--groups", std::to_string(group), name_}) == 0;
}

bool ThrowawayAccount::ChangePrimaryGroup(gid_t group) {
    if (name_.empty() || RunCommand({"usermod", "--gid", std::to_string(group), name_}) != 0)
        return false;
    // gid_ changes only after usermod succeeds, so later Run and Child calls use the new primary
    // group.
    gid_ = group;
    return true;
}

AccountLoop::AccountLoop(const ThrowawayAccount& account, const std::string& script) {
    if (!account.SkipReason().empty())
        return;
    // The shell loop never ends on its own; it stops when child_ is destroyed, and with no child
    // emplaced nothing runs.
    child_.emplace(std::vector<std::string>{"/bin/sh", "-c", "while :; do " + script + "; done"}, "/dev/null",
                   ChildEnvironment{}, fs::path(), account.Child());
}

AccountLoop::~AccountLoop() = default;

SecondGroupName::SecondGroupName(gid_t group, const std::vector<std::string>& members) {
    if (!RunningAsRoot()) {
        skipReason_ = "only root can name a group";
        return;
    }
    static int counter = 0;
    // Named kst<pid>g<n>, the pattern that RemoveLeftoverAccounts looks for; the counter is
    // separate from ThrowawayAccount's.
    name_ = "kst" + std::to_string(::getpid()) + "g" + std::to_string(counter++);
    std::string list;
    for (const std::string& member : members)
        list += (list.empty() ? "" : ",") + member;
    // --non-unique lets the new name share a gid that another group already has.
    std::vector<std::string> command = {"groupadd", "--non-unique", "--gid", std::to_string(group)};
    if (!list.empty())
        command.insert(command.end(), {"--users", list});
    command.push_back(name_);
    if (RunCommand(command) != 0) {
        skipReason_ = "groupadd could not name the group " + std::to_string(group) + " " + name_;
        name_.clear();
    }
}

SecondGroupName::~SecondGroupName() {
    // The id may be an account's primary group, which only a forced removal takes away.
    if (!name_.empty())
        RunCommand({"groupdel", "--force", name_});
}

void OpenToEveryone(const fs::path& folder) {
    std::error_code ec;
    // The folder itself gets rwx for everyone first; adding never removes bits, so special bits it
    // has stay.
    fs::permissions(folder, fs::perms::all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const bool isFolder = it->is_directory(ec);
        // Folders get rwx for everyone, so they can be entered and listed; files get read and
        // write only, and their execute bits stay as they were.
        fs::permissions(it->path(),
                        isFolder
                            ? fs::perms::all
                            : fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::group_write | fs::perms::others_read | fs::perms::others_write,
                        fs::perm_options::add, ec);
    }
}

void GiveToUnprivilegedUser(const fs::path& folder) {
    if (!RunningAsRoot())
        return;
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr) << "no user nobody";
    // The folder is changed with chown, its contents with lchown, which changes a symbolic link
    // itself and not its target. Unlike the loops above, this iterator throws on error.
    ASSERT_EQ(::chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        ASSERT_EQ(::lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0) << entry.path();
}

void ShareLockFolder(const fs::path& folder) {
    OpenToEveryone(folder);
    // The sticky bit lets only an entry's owner, or root, remove or rename it in a folder that
    // everyone can write.
    fs::permissions(folder, fs::perms::sticky_bit, fs::perm_options::add);
}

} // namespace testsupport
