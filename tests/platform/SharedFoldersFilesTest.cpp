// Files and folders in places that other accounts may write: what stands at a name there (a
// link, a FIFO, a second name of another file, a foreign folder) is never written through, never
// waited for and left exactly as it was; a shared file keeps its group.
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "support/TempFolder.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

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
    EXPECT_FALSE(AppendToFile(FromNativePath(at.string()), {}));
    EXPECT_FALSE(AppendToFile(FromNativePath(at.string()), "row\r\n"));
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
    const std::string log = t.Win("a.log");
    EXPECT_TRUE(AppendToFile(log, "one\r\n"));
    EXPECT_TRUE(AppendToFile(log, "two\r\n"));
    EXPECT_EQ(ReadFile(t.Native() / "a.log"), "one\r\ntwo\r\n");
}

TEST(CreateNewFile, MakesTheFileWithTheUsualBits) {
    TempFolder t;
    const mode_t mask = ::umask(022);
    std::FILE* file = CreateNewFile(t.Win("list.tmp"));
    ::umask(mask);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fwrite("abc", 1, 3, file), 3u);
    EXPECT_EQ(std::fclose(file), 0);
    EXPECT_EQ(ReadFile(t.Native() / "list.tmp"), "abc");
    EXPECT_EQ(fs::status(t.Native() / "list.tmp").permissions(), fs::perms(0644));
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
