/*
 * Tests the platform file functions, which take Windows-style paths (t.Win) while the checks look
 * at the POSIX files underneath (t.Native). Covers creating folders, replacing moves (including
 * one across volumes), second names of a file, deleting, attributes that map onto modes, and the
 * current directory. Failures are reported as false, Failed or an empty optional, never as a
 * throw. A path on drive D: stands for a drive that does not exist.
 */
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "support/TempFolder.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace platform;
using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::WriteFile;

TEST(FileSystem, CreateFolderTellsAlreadyExistsApart) {
    TempFolder t;
    // The first call creates the folder, so the second, given the same folder without a trailing
    // backslash, must report AlreadyExists rather than Failed.
    EXPECT_EQ(CreateFolder(t.Win("A\\")), CreateFolderResult::Created);
    EXPECT_EQ(CreateFolder(t.Win("A")), CreateFolderResult::AlreadyExists);
    // Only one level is made: a missing parent gives Failed.
    EXPECT_EQ(CreateFolder(t.Win("missing\\B\\")), CreateFolderResult::Failed);
    EXPECT_EQ(CreateFolder("D:\\A\\"), CreateFolderResult::Failed);
}

TEST(FileSystem, MoveReplacesAndRefusesFolders) {
    TempFolder t;
    WriteFile(t.Native() / "a.txt", "new");
    WriteFile(t.Native() / "b.txt", "old");
    // The existing target is replaced, and the source name is gone afterwards.
    ASSERT_TRUE(MoveFileReplace(t.Win("a.txt"), t.Win("b.txt")));
    EXPECT_EQ(ReadFile(t.Native() / "b.txt"), "new");
    EXPECT_FALSE(PathFileExists(t.Win("a.txt")));

    std::filesystem::create_directory(t.Native() / "dir");
    // A folder is never a destination, and the refused source stays where it was.
    EXPECT_FALSE(MoveFileReplace(t.Win("b.txt"), t.Win("dir")));
    EXPECT_TRUE(PathFileExists(t.Win("b.txt")));
    EXPECT_FALSE(MoveFileReplace(t.Win("none.txt"), t.Win("c.txt")));
}

TEST(FileSystem, MoveAcrossVolumesCopies) {
    TempFolder t;
    // /dev/shm serves as the second volume; without it the test is skipped.
    const std::filesystem::path shm = "/dev/shm";
    if (!std::filesystem::is_directory(shm))
        GTEST_SKIP() << "no second volume";
    // The process id keeps the name apart from other runs sharing /dev/shm.
    const auto src = shm / ("kestrom-move-" + std::to_string(::getpid()));
    WriteFile(src, "payload");
    ASSERT_TRUE(MoveFileReplace(FromNativePath(src.string()), t.Win("moved.bin")));
    EXPECT_EQ(ReadFile(t.Native() / "moved.bin"), "payload");
    EXPECT_FALSE(std::filesystem::exists(src));

    // A replaced file's other name keeps its bytes: the copy is a new file renamed over the name.
    WriteFile(t.Native() / "old.bin", "old bytes");
    // second.bin shares old.bin's file; if the cross-volume move wrote into that file, second.bin
    // would read "new bytes" too.
    std::filesystem::create_hard_link(t.Native() / "old.bin", t.Native() / "second.bin");
    WriteFile(src, "new bytes");
    ASSERT_TRUE(MoveFileReplace(FromNativePath(src.string()), t.Win("old.bin")));
    EXPECT_EQ(ReadFile(t.Native() / "old.bin"), "new bytes");
    EXPECT_EQ(ReadFile(t.Native() / "second.bin"), "old bytes");
    // moved.bin, old.bin and second.bin make 3, so any extra entry would be a temporary copy left
    // behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.Native()), {}), 3)
        << "no temporary file left";
}

TEST(FileSystem, SecondNamesOfAFile) {
    TempFolder t;
    WriteFile(t.Native() / "a" / "f.txt", "bytes");
    WriteFile(t.Native() / "a" / "g.txt", "bytes");
    std::filesystem::create_directory(t.Native() / "b");
    // LinkFile gives the file a second name, and SameFile then sees one file under two names.
    ASSERT_TRUE(LinkFile(t.Win("a\\f.txt"), t.Win("b\\f.txt")));
    EXPECT_TRUE(SameFile(t.Win("a\\f.txt"), t.Win("b\\f.txt")));
    EXPECT_FALSE(SameFile(t.Win("a\\f.txt"), t.Win("a\\g.txt"))) << "equal bytes are not one file";
    EXPECT_FALSE(SameFile(t.Win("a\\f.txt"), t.Win("none.txt")));
    EXPECT_FALSE(LinkFile(t.Win("a\\g.txt"), t.Win("b\\f.txt"))) << "nothing is replaced";
    EXPECT_FALSE(LinkFile(t.Win("none.txt"), t.Win("b\\none.txt")));
    // Folder "a" holds f.txt and g.txt, giving 2; "b" holds only the link, giving 1; a missing
    // folder gives no count at all.
    EXPECT_EQ(CountFolderEntries(t.Win("a")), 2u);
    EXPECT_EQ(CountFolderEntries(t.Win("b\\")), 1u);
    EXPECT_EQ(CountFolderEntries(t.Win("none")), std::nullopt);
    // CanRemoveFrom is true for an existing folder and false for a missing one.
    EXPECT_TRUE(CanRemoveFrom(t.Win("a")));
    EXPECT_FALSE(CanRemoveFrom(t.Win("none")));
}

TEST(FileSystem, DeleteAndRemoveFolder) {
    TempFolder t;
    WriteFile(t.Native() / "d" / "f.txt", "x");
    // The folder still holds f.txt, so it is refused.
    EXPECT_FALSE(RemoveFolder(t.Win("d\\"))) << "only an empty folder goes";
    EXPECT_FALSE(DeleteFile(t.Win("d"))) << "a folder is not a file";
    EXPECT_TRUE(DeleteFile(t.Win("d\\f.txt")));
    // A second delete of the same name fails, since nothing is left to delete.
    EXPECT_FALSE(DeleteFile(t.Win("d\\f.txt")));
    EXPECT_TRUE(RemoveFolder(t.Win("d\\")));
    EXPECT_FALSE(PathFileExists(t.Win("d")));
}

TEST(FileSystem, AttributesDoTheNearestThing) {
    TempFolder t;
    WriteFile(t.Native() / "f.txt", "x");
    WriteFile(t.Native() / ".hidden", "x");
    // A plain file reads as Normal, a dot-name as Hidden, a folder as Directory, and a missing
    // name as no value.
    EXPECT_EQ(GetFileAttributes(t.Win("f.txt")), kAttrNormal);
    EXPECT_EQ(GetFileAttributes(t.Win(".hidden")), kAttrHidden);
    EXPECT_EQ(GetFileAttributes(t.Win()), kAttrDirectory);
    EXPECT_FALSE(GetFileAttributes(t.Win("none")).has_value());

    // Only the ReadOnly bit is checked back after setting both.
    EXPECT_TRUE(SetFileAttributes(t.Win("f.txt"), kAttrReadOnly | kAttrHidden));
    EXPECT_EQ(*GetFileAttributes(t.Win("f.txt")) & kAttrReadOnly, kAttrReadOnly);
    EXPECT_TRUE(SetFileAttributes(t.Win("f.txt"), kAttrHidden)) << "hidden alone never fails";
    // Normal makes the file writable again and reads back as Normal alone.
    EXPECT_TRUE(SetFileAttributes(t.Win("f.txt"), kAttrNormal));
    EXPECT_EQ(GetFileAttributes(t.Win("f.txt")), kAttrNormal);
}

// The owner changes the mode of a file of its own whatever rights the mode leaves it, reading
// included. As root no mode stops anything, so the file is made and changed by another user.
struct OwnModeCase {
    // Gives the test its name and is all that PrintTo shows.
    const char* name;
    // The mode set on the file before the call.
    unsigned before;
    // The attributes passed to SetFileAttributes.
    std::uint32_t attributes;
    // The mode the file must have afterwards.
    unsigned after;
};

// gtest prints a parameter with PrintTo when one exists, so a failure names the case instead of
// dumping its bytes.
void PrintTo(const OwnModeCase& c, std::ostream* out) {
    *out << c.name;
}

class OwnFileMode : public testing::TestWithParam<OwnModeCase> {};

// OpenToEveryone lets the unprivileged account create its file in the folder.
TEST_P(OwnFileMode, IsChangedWhateverItAllowsTheOwner) {
    const OwnModeCase& c = GetParam();
    TempFolder t;
    testsupport::OpenToEveryone(t.Native());
    testsupport::RunUnprivileged([&] {
        WriteFile(t.Native() / "f.txt", "x");
        fs::permissions(t.Native() / "f.txt", fs::perms(c.before));
        EXPECT_TRUE(SetFileAttributes(t.Win("f.txt"), c.attributes));
        EXPECT_EQ(fs::status(t.Native() / "f.txt").permissions(), fs::perms(c.after));
    });
}

// Normal adds only the owner's write bit (0444 to 0644, 0000 to 0200) and never adds read;
// ReadOnly clears every write bit (0644 to 0444, 0200 to 0000).
INSTANTIATE_TEST_SUITE_P(Modes, OwnFileMode,
                         testing::Values(OwnModeCase{"ReadableMadeReadOnly", 0644, kAttrReadOnly, 0444},
                                         OwnModeCase{"ReadOnlyMadeWritable", 0444, kAttrNormal, 0644},
                                         OwnModeCase{"WriteOnlyMadeReadOnly", 0200, kAttrReadOnly, 0000},
                                         OwnModeCase{"NoAccessMadeWritable", 0000, kAttrNormal, 0200}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileSystem, ExistsIsFolderAndCurrentDirectory) {
    TempFolder t;
    WriteFile(t.Native() / "f.txt", "abc");
    EXPECT_TRUE(PathFileExists(t.Win("f.txt")));
    EXPECT_TRUE(PathFileExists(t.Win()));
    EXPECT_FALSE(PathIsDirectory(t.Win("f.txt")));
    EXPECT_TRUE(PathIsDirectory(t.Win()));
    // "abc" is 3 bytes.
    EXPECT_EQ(GetFileSize(t.Win("f.txt")), 3u);

    const std::string before = GetCurrentDirectory();
    ASSERT_TRUE(SetCurrentDirectory(t.Win()));
    // t.Win() ends in a backslash that GetCurrentDirectory leaves off.
    EXPECT_EQ(GetCurrentDirectory() + "\\", t.Win());
    // Restored so later tests run in the directory they started in.
    EXPECT_TRUE(SetCurrentDirectory(before));
    EXPECT_FALSE(SetCurrentDirectory(t.Win("none\\")));
}
