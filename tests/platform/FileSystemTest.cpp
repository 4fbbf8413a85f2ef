#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace platform;
using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::WriteFile;

TEST(FileSystem, CreateFolderTellsAlreadyExistsApart) {
    TempFolder t;
    EXPECT_EQ(CreateFolder(t.Win("A\\")), CreateFolderResult::Created);
    EXPECT_EQ(CreateFolder(t.Win("A")), CreateFolderResult::AlreadyExists);
    EXPECT_EQ(CreateFolder(t.Win("missing\\B\\")), CreateFolderResult::Failed);
    EXPECT_EQ(CreateFolder("D:\\A\\"), CreateFolderResult::Failed);
}

TEST(FileSystem, MoveReplacesAndRefusesFolders) {
    TempFolder t;
    WriteFile(t.Native() / "a.txt", "new");
    WriteFile(t.Native() / "b.txt", "old");
    ASSERT_TRUE(MoveFileReplace(t.Win("a.txt"), t.Win("b.txt")));
    EXPECT_EQ(ReadFile(t.Native() / "b.txt"), "new");
    EXPECT_FALSE(PathFileExists(t.Win("a.txt")));

    std::filesystem::create_directory(t.Native() / "dir");
    EXPECT_FALSE(MoveFileReplace(t.Win("b.txt"), t.Win("dir")));
    EXPECT_TRUE(PathFileExists(t.Win("b.txt")));
    EXPECT_FALSE(MoveFileReplace(t.Win("none.txt"), t.Win("c.txt")));
}

TEST(FileSystem, MoveAcrossVolumesCopies) {
    TempFolder t;
    const std::filesystem::path shm = "/dev/shm";
    if (!std::filesystem::is_directory(shm))
        GTEST_SKIP() << "no second volume";
    const auto src = shm / ("kestrom-move-" + std::to_string(::getpid()));
    WriteFile(src, "payload");
    ASSERT_TRUE(MoveFileReplace(FromNativePath(src.string()), t.Win("moved.bin")));
    EXPECT_EQ(ReadFile(t.Native() / "moved.bin"), "payload");
    EXPECT_FALSE(std::filesystem::exists(src));
}

TEST(FileSystem, DeleteAndRemoveFolder) {
    TempFolder t;
    WriteFile(t.Native() / "d" / "f.txt", "x");
    EXPECT_FALSE(RemoveFolder(t.Win("d\\"))) << "only an empty folder goes";
    EXPECT_FALSE(DeleteFile(t.Win("d"))) << "a folder is not a file";
    EXPECT_TRUE(DeleteFile(t.Win("d\\f.txt")));
    EXPECT_FALSE(DeleteFile(t.Win("d\\f.txt")));
    EXPECT_TRUE(RemoveFolder(t.Win("d\\")));
    EXPECT_FALSE(PathFileExists(t.Win("d")));
}

TEST(FileSystem, AttributesDoTheNearestThing) {
    TempFolder t;
    WriteFile(t.Native() / "f.txt", "x");
    WriteFile(t.Native() / ".hidden", "x");
    EXPECT_EQ(GetFileAttributes(t.Win("f.txt")), kAttrNormal);
    EXPECT_EQ(GetFileAttributes(t.Win(".hidden")), kAttrHidden);
    EXPECT_EQ(GetFileAttributes(t.Win()), kAttrDirectory);
    EXPECT_FALSE(GetFileAttributes(t.Win("none")).has_value());

    EXPECT_TRUE(SetFileAttributes(t.Win("f.txt"), kAttrReadOnly | kAttrHidden));
    EXPECT_EQ(*GetFileAttributes(t.Win("f.txt")) & kAttrReadOnly, kAttrReadOnly);
    EXPECT_TRUE(SetFileAttributes(t.Win("f.txt"), kAttrHidden)) << "hidden alone never fails";
    EXPECT_TRUE(SetFileAttributes(t.Win("f.txt"), kAttrNormal));
    EXPECT_EQ(GetFileAttributes(t.Win("f.txt")), kAttrNormal);
}

TEST(FileSystem, ExistsIsFolderAndCurrentDirectory) {
    TempFolder t;
    WriteFile(t.Native() / "f.txt", "abc");
    EXPECT_TRUE(PathFileExists(t.Win("f.txt")));
    EXPECT_TRUE(PathFileExists(t.Win()));
    EXPECT_FALSE(PathIsDirectory(t.Win("f.txt")));
    EXPECT_TRUE(PathIsDirectory(t.Win()));
    EXPECT_EQ(GetFileSize(t.Win("f.txt")), 3u);

    const std::string before = GetCurrentDirectory();
    ASSERT_TRUE(SetCurrentDirectory(t.Win()));
    EXPECT_EQ(GetCurrentDirectory() + "\\", t.Win());
    EXPECT_TRUE(SetCurrentDirectory(before));
    EXPECT_FALSE(SetCurrentDirectory(t.Win("none\\")));
}
