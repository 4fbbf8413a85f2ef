// The throwaway accounts of a test run that was killed do not pile up: the next run removes
// them, and leaves those of a run that still goes on.
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool MakeAccount(const std::string& name) {
    const std::string command = "useradd --system --no-create-home --home-dir /nonexistent --shell "
                                "/usr/sbin/nologin --user-group " +
                                name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

TEST(ThrowawayAccounts, ThoseOfAKilledRunAreRemovedAndThoseOfARunningOneStay) {
    if (!testsupport::RunningAsRoot())
        GTEST_SKIP() << "only root can create a second account";
    // The process id of a run that has ended.
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::string leftover = "kst" + std::to_string(ended) + "x0";
    const std::string running = "kst" + std::to_string(::getpid()) + "x999";
    ASSERT_TRUE(MakeAccount(leftover));
    ASSERT_TRUE(MakeAccount(running));

    testsupport::RemoveLeftoverAccounts();

    // Whichever test process took it away (the first account of each does so), it is gone.
    EXPECT_EQ(::getpwnam(leftover.c_str()), nullptr);
    EXPECT_NE(::getpwnam(running.c_str()), nullptr);
    EXPECT_EQ(std::system(("userdel " + running).c_str()), 0);
}

} // namespace
