#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace fs = std::filesystem;

bool RunningAsRoot() {
    return ::geteuid() == 0;
}

void RunUnprivileged(const std::function<void()>& body) {
    if (!RunningAsRoot()) {
        body();
        return;
    }
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr) << "no user nobody";
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    std::fflush(nullptr); // nothing buffered is written twice
    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << "fork failed";
    if (child == 0) {
        int status = 3;
        if (::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0 && ::geteuid() != 0) {
            body();
            status = testing::Test::HasFailure() ? 1 : 0;
        }
        std::fflush(nullptr);
        ::_exit(status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the unprivileged child ended abnormally";
    EXPECT_NE(WEXITSTATUS(status), 3) << "the child could not become nobody";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the unprivileged part of the test failed (see above)";
}

void OpenToEveryone(const fs::path& folder) {
    std::error_code ec;
    fs::permissions(folder, fs::perms::all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const bool isFolder = it->is_directory(ec);
        fs::permissions(it->path(),
                        isFolder
                            ? fs::perms::all
                            : fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::group_write | fs::perms::others_read | fs::perms::others_write,
                        fs::perm_options::add, ec);
    }
}

} // namespace testsupport
