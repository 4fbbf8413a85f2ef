#pragma once
// Permission cases for a run as root (as in CI), where no permission stops anything: the part of
// a test that must meet a permission runs as the user "nobody" or as an account made for the
// test. A program runs so as a child process (ChildProcess with a ChildAccount); code of the test
// runs so in a child forked from the test process, which only a process of one thread may do
// (a fork of a threaded process can hang on a lock that another thread held). As any other user
// it all runs as that user, the code in the test's own process.
#include "support/ChildProcess.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// True when RunUnprivileged needs a child process (the tests run as root).
bool RunningAsRoot();

// The user "nobody" for a child process, as root; empty as any other user (the child is then
// the test's own user).
std::optional<ChildAccount> UnprivilegedAccount();

// Runs `body` as an unprivileged user and waits for it. In the child, the failures of the body
// count for the test (the child reports them and ends with a failure status); the child ends with
// _exit, so that nothing of the parent's (temporary folders, the settings store) is torn down
// twice. Whatever the body changes in memory stays in the child: results go through the disk.
// Fails the test, running nothing, when the test process has more than one thread.
void RunUnprivileged(const std::function<void()>& body);

// A second local account of the machine, as on a shared workstation: created for the test (as
// root, with useradd) and removed at its end; what it made is the test's to remove. Its home
// folder is `home` as the account database records it, which the test makes when it needs one.
// As any other user nothing is created, and the test skips with SkipReason().
class ThrowawayAccount {
public:
    explicit ThrowawayAccount(const std::filesystem::path& home = "/nonexistent");
    ~ThrowawayAccount();
    ThrowawayAccount(const ThrowawayAccount&) = delete;
    ThrowawayAccount& operator=(const ThrowawayAccount&) = delete;

    // Empty when the account exists; otherwise why there is none.
    const std::string& SkipReason() const { return skipReason_; }
    const std::string& Name() const { return name_; }
    uid_t Uid() const { return uid_; }
    gid_t Gid() const { return gid_; }
    // Runs `body` as the account in a child process, as RunUnprivileged does; `groups` are
    // further groups the account is a member of there (as a shared group of the workstation).
    void Run(const std::function<void()>& body, const std::vector<gid_t>& groups = {}) const;
    // The account for a child process (ChildProcess, KestromProgram), with further groups.
    ChildAccount Child(const std::vector<gid_t>& groups = {}) const;
    // Runs a command (looked up on PATH) as the account to its end, as the account would make a
    // file, a link or a folder: fails with the command's output unless it ends with 0.
    testing::AssertionResult Exec(const std::vector<std::string>& command) const;
    // Changes the account database as the administrator of a shared workstation would: lists
    // the account as a member of a group, or gives it another primary group (its own group then
    // has no member but those listed in it). False when usermod refuses.
    bool JoinGroup(gid_t group) const;
    bool ChangePrimaryGroup(gid_t group);

private:
    std::string name_;
    std::string skipReason_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// What another account keeps doing while the test's program runs: from the object's start to
// its end, a shell of that account runs `script` (shell commands) again and again; the end stops
// it. Nothing runs for an account that could not be made.
class AccountLoop {
public:
    AccountLoop(const ThrowawayAccount& account, const std::string& script);
    ~AccountLoop();
    AccountLoop(const AccountLoop&) = delete;
    AccountLoop& operator=(const AccountLoop&) = delete;

private:
    std::optional<ChildProcess> child_;
};

// A second name for an existing group id (groupadd -o), as an administrator may give one, that
// lists `members`: for the test, and removed at its end. As any other user nothing is created,
// and the test skips with SkipReason().
class SecondGroupName {
public:
    SecondGroupName(gid_t group, const std::vector<std::string>& members);
    ~SecondGroupName();
    SecondGroupName(const SecondGroupName&) = delete;
    SecondGroupName& operator=(const SecondGroupName&) = delete;

    const std::string& SkipReason() const { return skipReason_; }

private:
    std::string name_;
    std::string skipReason_;
};

// Lets every user reach, read and write the folder and everything below it, so that the
// unprivileged child can use the files that the test wrote as root. Permissions that the test
// takes away afterwards are the ones that count.
void OpenToEveryone(const std::filesystem::path& folder);
// Gives the folder and everything below it to the user that RunUnprivileged runs as, as a
// program folder is its user's: its download and backup folders then lie on a path that no other
// account may change. The folder's parent must let that user in. As any other user, everything is
// the user's already.
void GiveToUnprivilegedUser(const std::filesystem::path& folder);
// Removes the accounts that ThrowawayAccount made, and the group names of SecondGroupName, in a process that
// no longer runs (a test run that was killed), as root; the first ThrowawayAccount of a process calls it, so
// test processes that run at the same time may take away one another's finds.
void RemoveLeftoverAccounts();

// A lock folder shared as /tmp is: open to everyone, and sticky, as a shared lock folder must be.
void ShareLockFolder(const std::filesystem::path& folder);

} // namespace testsupport
