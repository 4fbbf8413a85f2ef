// Files and folders in places that other accounts may write: what stands at a name there (a
// link, a FIFO, a second name of another file, a foreign folder) is never written through, never
// waited for and left exactly as it was; a link there is followed only when it is the user's or
// the folder owner's; a shared file keeps its group.
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/FolderWalk.h"
#include "platform/Paths.h"
#include "platform/SystemError.h"
#include "support/TempFolder.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace platform;
using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::WriteFile;

struct Planted {
    const char* name;
    // Puts something at `at`; `victim` is a file of the user's that must stay as it is.
    std::function<void(const fs::path& at, const fs::path& victim)> plant;
};

void PrintTo(const Planted& c, std::ostream* out) {
    *out << c.name;
}

const Planted kPlanted[] = {
    {"LinkToAFileOfTheUser",
     [](const fs::path& at, const fs::path& victim) { fs::create_symlink(victim, at); }},
    {"DanglingLink",
     [](const fs::path& at, const fs::path& victim) {
         fs::create_symlink(victim.parent_path() / "made-through-the-link", at);
     }},
    {"Fifo", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }},
    {"SecondNameOfAFileOfTheUser",
     [](const fs::path& at, const fs::path& victim) { fs::create_hard_link(victim, at); }},
    {"Folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
};

class PlantedName : public testing::TestWithParam<Planted> {
protected:
    void SetUp() override {
        WriteFile(victim, "the user's own");
        GetParam().plant(at, victim);
        kind = fs::symlink_status(at).type();
    }
    // Nothing was written, made or changed through the name.
    void ExpectUntouched() const {
        EXPECT_EQ(ReadFile(victim), "the user's own");
        EXPECT_FALSE(fs::exists(t.Native() / "made-through-the-link"));
        EXPECT_EQ(fs::symlink_status(at).type(), kind);
    }

    TempFolder t;
    const fs::path victim = t.Native() / "victim";
    const fs::path at = t.Native() / "Kestrom20261215(1).log";
    fs::file_type kind{};
};

// The log's open: "a+" of a regular file only, without waiting at a FIFO.
TEST_P(PlantedName, IsALogThatCannotBeOpened) {
    const HeldFolder folder = WalkSharedFolder(t.Win()).folder;
    EXPECT_FALSE(AppendToFile(folder, at.filename().string(), {}));
    EXPECT_FALSE(AppendToFile(folder, at.filename().string(), "row\r\n"));
    ExpectUntouched();
}

// The temporary file of a download is only ever a new one.
TEST_P(PlantedName, IsNeverOpenedForANewFile) {
    std::FILE* file = CreateNewFile(FromNativePath(at.string()));
    EXPECT_EQ(file, nullptr);
    if (file != nullptr)
        std::fclose(file);
    ExpectUntouched();
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlantedName, testing::ValuesIn(kPlanted),
                         [](const auto& info) { return std::string(info.param.name); });

enum class LinkOwner { kUser, kFolderOwner, kOther };

struct LinkCase {
    const char* name;
    mode_t folderMode; // of the folder the links stand in, which the folder owner owns
    // A chain of links in that folder: the first stands at the name that is opened, each names
    // the next, and the last a private file of the user's elsewhere.
    std::vector<LinkOwner> links;
    bool followed;
};

void PrintTo(const LinkCase& c, std::ostream* out) {
    *out << c.name;
}

const LinkCase kLinkCases[] = {
    {"UsersOwnWhereAnyoneWrites", 01777, {LinkOwner::kUser}, true},
    {"FolderOwnersWhereAnyoneWrites", 01777, {LinkOwner::kFolderOwner}, true},
    {"AnotherAccountsWhereAnyoneWrites", 01777, {LinkOwner::kOther}, false},
    {"AnotherAccountsWhereTheGroupWrites", 0775, {LinkOwner::kOther}, false},
    {"AnotherAccountsWhereOnlyTheOwnerWrites", 0755, {LinkOwner::kOther}, true},
    {"UsersOwnNamingAnotherAccountsWhereAnyoneWrites", 01777, {LinkOwner::kUser, LinkOwner::kOther}, false},
};

class LinkRule : public testing::TestWithParam<LinkCase> {
protected:
    void SetUp() override {
        if (!folderOwner.SkipReason().empty())
            GTEST_SKIP() << folderOwner.SkipReason();
        ASSERT_TRUE(other.SkipReason().empty()) << other.SkipReason();
        WriteFile(victim, "the user's own");
        ::chmod(victim.c_str(), 0600);
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), folderOwner.Uid(), folderOwner.Gid()), 0);
        ASSERT_EQ(::chmod(folder.c_str(), GetParam().folderMode), 0);
        const std::vector<LinkOwner>& links = GetParam().links;
        fs::path next = victim;
        for (size_t i = links.size(); i-- > 0;) {
            const fs::path link = folder / (i == 0 ? std::string("global.xml") : "hop" + std::to_string(i));
            fs::create_symlink(next, link);
            const uid_t uid = links[i] == LinkOwner::kUser          ? ::geteuid()
                              : links[i] == LinkOwner::kFolderOwner ? folderOwner.Uid()
                                                                    : other.Uid();
            ASSERT_EQ(::lchown(link.c_str(), uid, static_cast<gid_t>(-1)), 0);
            next = link;
        }
        ::stat(victim.c_str(), &before);
    }

    // Refused: the reason names the link, and the user's file is exactly as it was.
    void ExpectRefused(int error) const {
        EXPECT_EQ(error, kErrorLinkOfAnotherAccount) << std::strerror(error);
        struct stat now {};
        ASSERT_EQ(::lstat(victim.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, before.st_ino);
        EXPECT_EQ(ReadFile(victim), "the user's own");
    }

    testsupport::ThrowawayAccount folderOwner;
    testsupport::ThrowawayAccount other;
    TempFolder t;
    const fs::path folder = t.Native() / "program";
    const fs::path victim = t.Native() / "private" / "global.xml";
    const std::string at = FromNativePath((folder / "global.xml").string());
    struct stat before {};
};

TEST_P(LinkRule, IsFollowedForReadingAndSavingOnlyWhereItMayBe) {
    errno = 0;
    const std::optional<std::string> read = ReadWholeFile(at);
    const int readError = errno;
    errno = 0;
    const bool saved = WriteFileAtomically(at, "saved");
    const int saveError = errno;
    EXPECT_TRUE(fs::is_symlink(folder / "global.xml")) << "the link stays";
    if (GetParam().followed) {
        EXPECT_EQ(read, "the user's own");
        EXPECT_TRUE(saved);
        EXPECT_EQ(ReadFile(victim), "saved");
    } else {
        EXPECT_FALSE(read.has_value());
        ExpectRefused(readError);
        EXPECT_FALSE(saved);
        ExpectRefused(saveError);
    }
}

// A log line never goes through a link; one that fails the rule is named as such.
TEST_P(LinkRule, IsNeverAppendedThroughByALog) {
    errno = 0;
    EXPECT_FALSE(
        AppendToFile(WalkSharedFolder(FromNativePath(folder.string())).folder, "global.xml", "row\r\n"));
    if (GetParam().followed) {
        EXPECT_EQ(errno, ELOOP);
        EXPECT_EQ(ReadFile(victim), "the user's own");
    } else {
        ExpectRefused(errno);
    }
}

INSTANTIATE_TEST_SUITE_P(Owners, LinkRule, testing::ValuesIn(kLinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

enum class StoreOwner { kUser, kRoot, kFolderOwner, kOther };

struct OwnerCase {
    const char* name;
    mode_t folderMode; // of the folder the store lies in, which the folder owner owns
    StoreOwner owner;
    bool read;
};

void PrintTo(const OwnerCase& c, std::ostream* out) {
    *out << c.name;
}

const OwnerCase kOwnerCases[] = {
    {"UsersWhereAnyoneWrites", 01777, StoreOwner::kUser, true},
    {"RootsWhereAnyoneWrites", 01777, StoreOwner::kRoot, true},
    {"FolderOwnersWhereAnyoneWrites", 01777, StoreOwner::kFolderOwner, true},
    {"AnotherAccountsWhereAnyoneWrites", 01777, StoreOwner::kOther, false},
    {"AnotherAccountsWhereAnyoneWritesWithoutTheStickyBit", 0777, StoreOwner::kOther, false},
    {"AnotherAccountsWhereTheGroupWrites", 02775, StoreOwner::kOther, true},
    {"AnotherAccountsWhereOnlyTheOwnerWrites", 0755, StoreOwner::kOther, true},
};

class StoreOwnerRule : public testing::TestWithParam<OwnerCase> {
protected:
    void SetUp() override {
        if (!user.SkipReason().empty())
            GTEST_SKIP() << user.SkipReason();
        ASSERT_TRUE(folderOwner.SkipReason().empty()) << folderOwner.SkipReason();
        ASSERT_TRUE(other.SkipReason().empty()) << other.SkipReason();
        ::chmod(t.Native().c_str(), 0755);
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), folderOwner.Uid(), other.Gid()), 0);
        ASSERT_EQ(::chmod(folder.c_str(), GetParam().folderMode), 0);
        WriteFile(folder / "kestrom.xml", "settings");
        const StoreOwner owner = GetParam().owner;
        const uid_t uid = owner == StoreOwner::kUser          ? user.Uid()
                          : owner == StoreOwner::kRoot        ? 0
                          : owner == StoreOwner::kFolderOwner ? folderOwner.Uid()
                                                              : other.Uid();
        ASSERT_EQ(::chown((folder / "kestrom.xml").c_str(), uid, other.Gid()), 0);
        ::chmod((folder / "kestrom.xml").c_str(), 0644);
    }

    testsupport::ThrowawayAccount user;
    testsupport::ThrowawayAccount folderOwner;
    testsupport::ThrowawayAccount other;
    TempFolder t;
    const fs::path folder = t.Native() / "program";
};

// A store is read, as the user, only where nobody but the group could have put it there, or
// where its owner is one the user trusts with the folder; any other read takes every file.
TEST_P(StoreOwnerRule, ReadsAStoreOnlyOfTrustedOwnersWhereAnyoneWrites) {
    const std::string at = FromNativePath((folder / "kestrom.xml").string());
    user.Run([&] {
        errno = 0;
        const std::optional<std::string> store = ReadWholeFile(at, FileOwners::kTrustedWhereAnyoneWrites);
        if (GetParam().read) {
            EXPECT_EQ(store, "settings");
        } else {
            EXPECT_FALSE(store.has_value());
            EXPECT_EQ(errno, kErrorFileOfAnotherAccountWhereAnyoneWrites) << std::strerror(errno);
        }
        EXPECT_EQ(ReadWholeFile(at), "settings");
    });
}

INSTANTIATE_TEST_SUITE_P(Owners, StoreOwnerRule, testing::ValuesIn(kOwnerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A log file that another account made where it may write: that account could read and change
// what the user logs, so nothing is appended to it.
TEST(AppendToFile, NeverAppendsToAFileOfAnotherAccount) {
    testsupport::ThrowawayAccount other;
    if (!other.SkipReason().empty())
        GTEST_SKIP() << other.SkipReason();
    TempFolder t;
    const fs::path log = t.Native() / "Kestrom20261215(1).log";
    WriteFile(log, "theirs");
    ASSERT_EQ(::chown(log.c_str(), other.Uid(), other.Gid()), 0);
    ::chmod(log.c_str(), 0666);
    errno = 0;
    EXPECT_FALSE(AppendToFile(WalkSharedFolder(t.Win()).folder, log.filename().string(), "row\r\n"));
    EXPECT_EQ(errno, kErrorFileOfAnotherAccount);
    EXPECT_EQ(ReadFile(log), "theirs");
}

TEST(SetFileAttributes, NeverChangesTheModeOfWhatALinkNames) {
    TempFolder t;
    WriteFile(t.Native() / "victim", "v");
    fs::permissions(t.Native() / "victim", fs::perms(0444));
    fs::create_symlink(t.Native() / "victim", t.Native() / ".dbinfo.xml");
    EXPECT_FALSE(SetFileAttributes(t.Win(".dbinfo.xml"), kAttrNormal));
    EXPECT_EQ(fs::status(t.Native() / "victim").permissions(), fs::perms(0444));
    EXPECT_TRUE(SetFileAttributes(t.Win("victim"), kAttrNormal));
    EXPECT_EQ(fs::status(t.Native() / "victim").permissions(), fs::perms(0644));
}

TEST(AppendToFile, CreatesAMissingFileAndAppendsToTheUsersOwn) {
    TempFolder t;
    const HeldFolder folder = WalkSharedFolder(t.Win()).folder;
    EXPECT_TRUE(AppendToFile(folder, "a.log", "one\r\n"));
    EXPECT_TRUE(AppendToFile(folder, "a.log", "two\r\n"));
    EXPECT_EQ(ReadFile(t.Native() / "a.log"), "one\r\ntwo\r\n");
}

TEST(CreateNewFile, MakesTheFileTheUsersAloneWhateverTheUmask) {
    TempFolder t;
    const mode_t mask = ::umask(0);
    std::FILE* file = CreateNewFile(t.Win("list.tmp"));
    ::umask(mask);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fwrite("abc", 1, 3, file), 3u);
    EXPECT_EQ(std::fclose(file), 0);
    EXPECT_EQ(ReadFile(t.Native() / "list.tmp"), "abc");
    EXPECT_EQ(fs::status(t.Native() / "list.tmp").permissions(), fs::perms(0600));
}

// A store shared by a group of the workstation (root's file of the group, 0664) saved by one of
// its members keeps the group and the mode, so that the others can still write it; saved by
// someone outside the group it keeps the mode.
TEST(WriteFileAtomically, KeepsTheGroupOfASharedFile) {
    testsupport::ThrowawayAccount saver;
    testsupport::ThrowawayAccount group;
    if (!saver.SkipReason().empty())
        GTEST_SKIP() << saver.SkipReason();
    ASSERT_TRUE(group.SkipReason().empty()) << group.SkipReason();
    TempFolder t;
    ::chmod(t.Native().c_str(), 0777); // not sticky: a member may replace root's file in it
    for (const bool member : {true, false}) {
        SCOPED_TRACE(member ? "a member of the group" : "outside the group");
        const fs::path file = t.Native() / "global.xml";
        fs::remove(file);
        WriteFile(file, "old");
        ASSERT_EQ(::chown(file.c_str(), 0, group.Gid()), 0);
        ::chmod(file.c_str(), 0664);
        saver.Run([&] { EXPECT_TRUE(WriteFileAtomically(FromNativePath(file.string()), "new")); },
                  member ? std::vector<gid_t>{group.Gid()} : std::vector<gid_t>{});
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(ReadFile(file), "new");
        EXPECT_EQ(st.st_uid, saver.Uid());
        EXPECT_EQ(st.st_gid, member ? group.Gid() : saver.Gid());
        EXPECT_EQ(st.st_mode & 07777, 0664u);
    }
}

} // namespace
