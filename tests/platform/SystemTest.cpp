/*
 * Checks the platform layer's text code pages, the program path, named mutexes and system error
 * texts. Named mutexes are lock files in a folder that the NamedMutex tests point at a fresh
 * temporary folder. A name counts as existing only while some live process holds its lock, not
 * merely while its file lies there. The mutex tests also check the lock folder's permissions, who
 * may open a lock file and the reason Create gives when it fails.
 */
#include "platform/Codepage.h"
#include "platform/ModuleFile.h"
#include "platform/NamedMutex.h"
#include "platform/SystemError.h"
#include "support/TempFolder.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

TEST(Codepage, RoundTripsCyrillicAndPunctuation) {
    const std::string utf8 = "Подключена «база» № 5 … ё Ё";
    const std::string cp = Utf8ToCp1251(utf8);
    EXPECT_EQ(cp, "\xCF\xEE\xE4\xEA\xEB\xFE\xF7\xE5\xED\xE0 \xAB\xE1\xE0\xE7\xE0\xBB \xB9 5 \x85 \xB8 \xA8");
    EXPECT_EQ(Cp1251ToUtf8(cp), utf8);
}

// Each character the single-byte page lacks becomes a single '?', whatever its UTF-8 length: the
// three-byte and four-byte characters here give one '?' each, and so does an invalid byte. The
// reverse conversion also gives '?' for the byte tested here.
TEST(Codepage, MissingCharactersBecomeQuestionMarks) {
    EXPECT_EQ(Utf8ToCp1251("a漢b👋c"), "a?b?c");
    EXPECT_EQ(Utf8ToCp1251("x\xFFy"), "x?y");
    EXPECT_EQ(Cp1251ToUtf8("\x98"), "?");
}

TEST(Codepage, OemCodePageOfOlderArchives) {
    EXPECT_EQ(Cp866ToUtf8("\x80\x9F\xA0\xAF\xE0\xEF\xF0\xF1 a.xkr"), "АЯапряЁё a.xkr");
    EXPECT_EQ(Cp866ToUtf8("\xB3\xC4\xFC\xFF"), "│─№\u00A0") << "every byte has a character";
}

// The override replaces the real path; setting it to an empty string drops it, so the last check
// must come after that reset.
TEST(ModuleFile, TestHookReplacesTheProgramPath) {
    EXPECT_FALSE(GetModuleFileName().empty());
    EXPECT_EQ(GetModuleFileName()[0], '\\');
    SetModuleFileNameForTest("\\p\\kestrom");
    EXPECT_EQ(GetModuleFileName(), "\\p\\kestrom");
    SetModuleFileNameForTest("");
    EXPECT_NE(GetModuleFileName(), "\\p\\kestrom");
}

// Each test gets its own lock folder. TearDown clears the override so that later tests use the
// default folder again.
class NamedMutexTest : public testing::Test {
protected:
    void SetUp() override { NamedMutex::SetFolderForTest(folder.Native().string()); }
    void TearDown() override { NamedMutex::SetFolderForTest(""); }
    testsupport::TempFolder folder;
};

TEST_F(NamedMutexTest, ExistsWhileHeld) {
    const char* name = "Global\\TestMutex";
    EXPECT_FALSE(NamedMutex::OpenExisting(name));
    bool exists = true;
    // `exists` starts as true so that the check below proves Create itself set it to false.
    auto held = NamedMutex::Create(name, exists);
    ASSERT_TRUE(held);
    EXPECT_FALSE(exists);
    EXPECT_TRUE(NamedMutex::OpenExisting(name));

    // A second Create of a name that is already held fails even in the same process, and it
    // reports that the name exists.
    bool again = false;
    EXPECT_FALSE(NamedMutex::Create(name, again));
    EXPECT_TRUE(again);

    held.reset();
    EXPECT_FALSE(NamedMutex::OpenExisting(name)) << "a stale lock file is no mutex";
}

// The child creates the mutex and writes one byte to the pipe. The parent's read blocks until that
// byte arrives, so the checks below never run before the child has tried. After SIGKILL and
// waitpid the name is absent again, even though the child did no cleanup.
TEST_F(NamedMutexTest, HeldByAnotherProcessAndReleasedWhenItDies) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        bool exists = false;
        auto held = NamedMutex::Create("Global\\Other", exists);
        char c = held ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_TRUE(NamedMutex::OpenExisting("Global\\Other"));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(NamedMutex::OpenExisting("Global\\Other"));
}

// Here the lock file is made read-only inside a sticky, world-writable folder. An unprivileged
// account can see the file but cannot open it with full access, and OpenExisting reports such a
// file as absent rather than held.
TEST_F(NamedMutexTest, NotOpenableWithFullAccessCountsAsAbsent) {
    bool exists = false;
    auto held = NamedMutex::Create("Global\\Locked", exists);
    ASSERT_TRUE(held);
    testsupport::OpenToEveryone(folder.Native());
    ::chmod(folder.Native().c_str(), 01777); // shared as /tmp is: the folder itself passes
    const auto file = folder.Native() / "Global_Locked.lock";
    ::chmod(file.c_str(), 0444);
    testsupport::RunUnprivileged([] { EXPECT_FALSE(NamedMutex::OpenExisting("Global\\Locked")); });
}

// A lock folder that passes the checks but in which the user cannot create the lock file (root's,
// as another user sees it) gives no mutex and says why: a copy without one must not run.
TEST_F(NamedMutexTest, ALockFileThatCannotBeCreatedIsRefusedWithTheSystemsReason) {
    ::chmod(folder.Native().c_str(), 0755);
    // The 0755 folder stays the test runner's, so the unprivileged account cannot create a file in
    // it. The refusal carries its kind, the full lock path and the errno. The path shows the
    // backslash in the name turned into an underscore.
    testsupport::RunUnprivileged([] {
        bool exists = true;
        LockRefusal refusal;
        EXPECT_FALSE(NamedMutex::Create("Global\\Refused", exists, &refusal));
        EXPECT_FALSE(exists);
        EXPECT_EQ(refusal.fault, LockFault::kFileUnusable);
        EXPECT_EQ(refusal.path, NamedMutex::Folder() + "/Global_Refused.lock");
        EXPECT_EQ(refusal.error, EACCES);
    });
}

// Without KESTROM_MUTEX_DIR the locks lie in the account's home folder, which no other account
// can prepare; the folder and the lock files are the account's alone.
TEST(NamedMutexDefaultFolder, LiesInTheHomeFolderOfTheAccountAndIsItsAlone) {
    // The home folder lies under a temporary parent and belongs to the account. The parent is
    // opened to 0755 so that the account can reach it.
    testsupport::TempFolder parent;
    const std::filesystem::path home = parent.Native() / "home";
    testsupport::ThrowawayAccount account(home);
    if (!account.SkipReason().empty())
        GTEST_SKIP() << account.SkipReason();
    std::filesystem::create_directory(home);
    ASSERT_EQ(::chown(home.c_str(), account.Uid(), account.Gid()), 0);
    ::chmod(parent.Native().c_str(), 0755);

    account.Run([&] {
        ::unsetenv("KESTROM_MUTEX_DIR");
        ::setenv("HOME", "/elsewhere", 1); // the account database counts, not the environment
        EXPECT_EQ(NamedMutex::Folder(), (home / ".kestrom").string());
        bool exists = true;
        auto held = NamedMutex::Create("Global\\Default", exists);
        ASSERT_TRUE(held);
        EXPECT_TRUE(NamedMutex::OpenExisting("Global\\Default"));
    });
    // lstat makes sure .kestrom is a real folder and not a link. Its mode and owner are read after
    // the account's run has ended.
    struct stat folder {};
    ASSERT_EQ(::lstat((home / ".kestrom").c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(folder.st_uid, account.Uid());
    struct stat file {};
    ASSERT_EQ(::lstat((home / ".kestrom" / "Global_Default.lock").c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_EQ(file.st_uid, account.Uid());
}

// SystemErrorText gives the strerror text only for codes the system knows. Zero, negative and
// out-of-range codes give nullopt.
TEST(SystemErrorText, OnlyCodesTheSystemKnowsHaveAText) {
    EXPECT_EQ(platform::SystemErrorText(ENOENT), std::string(std::strerror(ENOENT)));
    EXPECT_EQ(platform::SystemErrorText(ENOSPC), std::string(std::strerror(ENOSPC)));
    EXPECT_FALSE(platform::SystemErrorText(4000).has_value()) << "no invented \"Unknown error\"";
    EXPECT_FALSE(platform::SystemErrorText(-5).has_value());
    EXPECT_FALSE(platform::SystemErrorText(0).has_value()) << "no \"Success\" for a failure";
}
