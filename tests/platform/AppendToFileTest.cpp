/*
 * Checks AppendToFile on a folder reached through WalkSharedFolder. An empty append creates the
 * file, and later appends add their bytes exactly as given. It returns false where no file can be
 * opened: the name is a folder, the folder was never reached, or the path runs below a file. A
 * drive that does not exist gives an unheld folder.
 */
#include "platform/FileSystem.h"
#include "platform/FolderWalk.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace platform;
using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::WriteFile;

TEST(AppendToFile, CreatesThenAppendsBytesUnchanged) {
    TempFolder t;
    const HeldFolder folder = WalkSharedFolder(t.Win()).folder;
    // Appending no bytes still creates the file.
    EXPECT_TRUE(AppendToFile(folder, "a.log", {}));
    EXPECT_TRUE(std::filesystem::exists(t.Native() / "a.log"));
    // The explicit length of 5 keeps the embedded NUL, which a plain literal would end at; the CR
    // LF must come back untranslated.
    EXPECT_TRUE(AppendToFile(folder, "a.log", std::string_view("x\r\n\0y", 5)));
    EXPECT_TRUE(AppendToFile(folder, "a.log", "\xCF"));
    // 5 bytes from the second append plus 1 from the third give 6, read back in order.
    EXPECT_EQ(ReadFile(t.Native() / "a.log"), std::string("x\r\n\0y\xCF", 6));
}

TEST(AppendToFile, FailsWhereNoFileCanBeOpened) {
    TempFolder t;
    std::filesystem::create_directory(t.Native() / "dir");
    WriteFile(t.Native() / "file", "f");
    const HeldFolder folder = WalkSharedFolder(t.Win()).folder;
    EXPECT_FALSE(AppendToFile(folder, "dir", "x")) << "a folder";
    // A default-made HeldFolder is not held, so nothing below it can be opened.
    EXPECT_FALSE(AppendToFile(HeldFolder(), "a.log", "x")) << "a folder that was not reached";
    EXPECT_FALSE(AppendToFile(folder, "file/a.log", "x")) << "below a file";
    EXPECT_FALSE(WalkSharedFolder("D:\\").folder.IsHeld()) << "a drive that does not exist";
    // The failed append below "file" leaves that file's one byte as it was.
    EXPECT_EQ(ReadFile(t.Native() / "file"), "f");
}
