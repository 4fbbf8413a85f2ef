// The local sockets lie in a folder of the account's own: the lock folder only when nobody else
// may write to it, else ~/.kestrom, so that no other account can listen on a socket's name first.
#include "platform/LocalSocket.h"
#include "platform/NamedMutex.h"
#include "support/TempFolder.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct LockFolderCase {
    const char* name;
    mode_t mode;
    bool ownedByTheAccount;
    bool socketsThere; // else in ~/.kestrom
};

void PrintTo(const LockFolderCase& c, std::ostream* out) {
    *out << c.name;
}

class LocalSocketFolder : public testing::TestWithParam<LockFolderCase> {};

TEST_P(LocalSocketFolder, IsTheLockFolderOnlyWhereNobodyElseMayWrite) {
    testsupport::TempFolder parent;
    ::chmod(parent.Native().c_str(), 0755);
    const fs::path home = parent.Native() / "home";
    testsupport::ThrowawayAccount account(home);
    if (!account.SkipReason().empty())
        GTEST_SKIP() << account.SkipReason();
    fs::create_directory(home);
    ASSERT_EQ(::chown(home.c_str(), account.Uid(), account.Gid()), 0);
    const fs::path locks = parent.Native() / "locks";
    fs::create_directory(locks);
    ::chmod(locks.c_str(), GetParam().mode);
    if (GetParam().ownedByTheAccount) {
        ASSERT_EQ(::chown(locks.c_str(), account.Uid(), account.Gid()), 0);
    }

    account.Run([&] {
        platform::NamedMutex::SetFolderForTest(locks.string());
        const fs::path expected = GetParam().socketsThere ? locks : home / ".kestrom";
        EXPECT_EQ(platform::LocalSocketPath("Title"), (expected / "Title").string());
    });
    if (!GetParam().socketsThere) {
        struct stat own {};
        ASSERT_EQ(::lstat((home / ".kestrom").c_str(), &own), 0);
        EXPECT_EQ(own.st_mode & 07777, 0700u);
        EXPECT_EQ(own.st_uid, account.Uid());
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, LocalSocketFolder,
                         testing::Values(LockFolderCase{"PrivateFolderOfTheAccount", 0700, true, true},
                                         LockFolderCase{"FolderOfTheAccountThatOthersMayRead", 0755, true,
                                                        true},
                                         LockFolderCase{"SharedStickyFolderOfRoot", 01777, false, false},
                                         LockFolderCase{"GroupWritableFolderOfTheAccount", 0770, true, false},
                                         LockFolderCase{"FolderOfRoot", 0755, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
