#pragma once
// Permission cases for a run as root (as in CI), where no permission stops anything: the part of
// a test that must meet a permission runs in a child process that has dropped to the user
// "nobody". As any other user it runs in the test's own process.
#include <filesystem>
#include <functional>

namespace testsupport {

// True when RunUnprivileged needs a child process (the tests run as root).
bool RunningAsRoot();

// Runs `body` as an unprivileged user and waits for it. In the child, the failures of the body
// count for the test (the child reports them and ends with a failure status); the child ends with
// _exit, so that nothing of the parent's (temporary folders, the settings store) is torn down
// twice. Whatever the body changes in memory stays in the child: results go through the disk.
void RunUnprivileged(const std::function<void()>& body);

// Lets every user reach, read and write the folder and everything below it, so that the
// unprivileged child can use the files that the test wrote as root. Permissions that the test
// takes away afterwards are the ones that count.
void OpenToEveryone(const std::filesystem::path& folder);

} // namespace testsupport
