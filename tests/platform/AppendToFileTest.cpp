#include "platform/FileSystem.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace platform;
using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::WriteFile;

TEST(AppendToFile, CreatesThenAppendsBytesUnchanged) {
    TempFolder t;
    EXPECT_TRUE(AppendToFile(t.Win("a.log"), {}));
    EXPECT_TRUE(std::filesystem::exists(t.Native() / "a.log"));
    EXPECT_TRUE(AppendToFile(t.Win("a.log"), std::string_view("x\r\n\0y", 5)));
    EXPECT_TRUE(AppendToFile(t.Win("a.log"), "\xCF"));
    EXPECT_EQ(ReadFile(t.Native() / "a.log"), std::string("x\r\n\0y\xCF", 6));
}

TEST(AppendToFile, FailsWhereNoFileCanBeOpened) {
    TempFolder t;
    std::filesystem::create_directory(t.Native() / "dir");
    WriteFile(t.Native() / "file", "f");
    EXPECT_FALSE(AppendToFile(t.Win("dir"), "x")) << "a folder";
    EXPECT_FALSE(AppendToFile(t.Win("missing\\a.log"), "x")) << "a missing folder";
    EXPECT_FALSE(AppendToFile(t.Win("file\\a.log"), "x")) << "below a file";
    EXPECT_FALSE(AppendToFile("D:\\a.log", "x")) << "a drive that does not exist";
    EXPECT_EQ(ReadFile(t.Native() / "file"), "f");
}
