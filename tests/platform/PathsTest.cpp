/*
 * Checks the Windows-style path helpers against a native POSIX file system: converting between
 * backslash and slash forms, spotting drives and ".." steps, cutting a path down to its folder or
 * last component, root tests, relative paths and full path resolution. Each test calls the free
 * functions directly on literal inputs. The parameterized suites pair an input with its expected
 * output through small case structs, whose PrintTo names each case in failure output. Helpers that
 * can fail return an optional result whose has_value is false on failure. No state is shared
 * between tests, though the last one checks that resolving against a base folder leaves the
 * current directory as it was.
 */
#include "platform/Paths.h"
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(Paths, ConvertBetweenWindowsAndNativeForm) {
    // A leading backslash becomes the root slash, and a trailing separator is kept in both
    // directions.
    EXPECT_EQ(ToNativePath("\\home\\u\\kestrom\\Data\\"), "/home/u/kestrom/Data/");
    EXPECT_EQ(FromNativePath("/home/u/kestrom/Data/"), "\\home\\u\\kestrom\\Data\\");
    EXPECT_EQ(ToNativePath(".\\Data\\Bases\\a.xkr"), "./Data/Bases/a.xkr");
    // An empty result marks a path that has no native counterpart.
    EXPECT_EQ(ToNativePath("D:\\Data\\"), "") << "a drive names no place here";
    EXPECT_EQ(ToNativePath("\\\\host\\share\\Backup\\"), "") << "nor does a UNC path";
    // A colon anywhere but right after a single leading letter is an ordinary name character, so
    // "app:v2" passes through unchanged.
    EXPECT_EQ(ToNativePath("\\opt\\app:v2\\kestrom"), "/opt/app:v2/kestrom") << "a colon is a character";
}

TEST(Paths, DrivesAndParentSteps) {
    // A drive is one letter followed by a colon at the very start, with or without anything after
    // it.
    for (const char* drive : {"D:\\x", "d:x", "D:"})
        EXPECT_TRUE(PathHasDrive(drive)) << drive;
    // These are rejected because of two letters before the colon ("ab:"), a digit ("1:"), no
    // letter at all (":"), or a colon that is not the second character.
    for (const char* other : {"\\opt\\app:v2\\", "ab:", "1:\\x", ":", ""})
        EXPECT_FALSE(PathHasDrive(other)) << other;
    // ".." counts only as a whole component, between either kind of separator or at either end.
    for (const char* climbs : {"..", "..\\x", "a\\..\\b", "a/../b", "a\\.."})
        EXPECT_TRUE(HasParentStep(climbs)) << climbs;
    // "a..b", "...", "." and ".b" are ordinary names, not steps up.
    for (const char* stays : {"a..b\\c", "...\\x", ".\\x", "a\\.b", ""})
        EXPECT_FALSE(HasParentStep(stays)) << stays;
}

struct PathCase {
    const char* input;
    const char* expected;
};
// The input is quoted so that the empty and root cases stay visible in test names and failure
// output.
void PrintTo(const PathCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class RemoveFileSpec : public testing::TestWithParam<PathCase> {};
TEST_P(RemoveFileSpec, KeepsTheFolder) {
    EXPECT_EQ(PathRemoveFileSpec(GetParam().input), GetParam().expected);
}
// A root keeps its trailing backslash ("\\a.txt" gives "\\", "D:\\a" gives "D:\\"), while any
// other folder loses it ("\\a\\b\\" gives "\\a\\b"). A bare name has no folder, so it gives "".
INSTANTIATE_TEST_SUITE_P(Paths, RemoveFileSpec,
                         testing::Values(PathCase{"\\a\\b.txt", "\\a"}, PathCase{"\\a.txt", "\\"},
                                         PathCase{"\\", "\\"}, PathCase{"D:\\a", "D:\\"},
                                         PathCase{"D:\\", "D:\\"}, PathCase{"\\a\\b\\", "\\a\\b"},
                                         PathCase{"a.txt", ""}, PathCase{"", ""}));

class StripPath : public testing::TestWithParam<PathCase> {};
TEST_P(StripPath, KeepsTheLastComponent) {
    EXPECT_EQ(PathStripPath(GetParam().input), GetParam().expected);
}
// A trailing backslash stays with the last component ("\\a\\b\\" gives "b\\"), and a drive prefix
// is dropped like any folder.
INSTANTIATE_TEST_SUITE_P(Paths, StripPath,
                         testing::Values(PathCase{"\\a\\b.txt", "b.txt"}, PathCase{"\\a\\b\\", "b\\"},
                                         PathCase{"b.txt", "b.txt"}, PathCase{"D:\\x", "x"}));

TEST(Paths, Roots) {
    EXPECT_TRUE(PathIsRoot("\\"));
    EXPECT_TRUE(PathIsRoot("D:\\"));
    // A server share counts as a root with or without a trailing backslash, but "D:" without a
    // backslash does not.
    EXPECT_TRUE(PathIsRoot("\\\\server\\share"));
    EXPECT_TRUE(PathIsRoot("\\\\server\\share\\"));
    EXPECT_FALSE(PathIsRoot("\\a"));
    EXPECT_FALSE(PathIsRoot("D:"));
    EXPECT_FALSE(PathIsRoot(""));
}

struct RelativeCase {
    const char* from;
    bool fromIsFolder;
    const char* to;
    const char* expected; // nullptr: fails
};
void PrintTo(const RelativeCase& c, std::ostream* os) { *os << '"' << c.from << "\" -> \"" << c.to << '"'; }

class RelativePath : public testing::TestWithParam<RelativeCase> {};
TEST_P(RelativePath, FromFileOrFolder) {
    const auto& c = GetParam();
    const auto result = PathRelativePathTo(c.from, c.fromIsFolder, c.to);
    if (c.expected == nullptr) {
        EXPECT_FALSE(result.has_value()) << *result;
    } else {
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, c.expected);
    }
}
// The base is the folder of a file, or the folder itself. From "\\p\\q\\k.exe" the base is
// "\\p\\q"; reaching "\\x\\y.txt" climbs two levels to the root, giving "..\\..\\x\\y.txt". The
// target's trailing backslash is kept, and a target with a drive, a scheme-like prefix, or no root
// has no result.
INSTANTIATE_TEST_SUITE_P(
    Paths, RelativePath,
    testing::Values(RelativeCase{"\\p\\k.exe", false, "\\p\\Data\\Download\\", ".\\Data\\Download\\"},
                    RelativeCase{"\\p\\k.exe", false, "\\p\\Data\\Bases\\a.xkr", ".\\Data\\Bases\\a.xkr"},
                    RelativeCase{"\\p\\q\\k.exe", false, "\\p\\Other\\", "..\\Other\\"},
                    RelativeCase{"\\p\\q\\k.exe", false, "\\x\\y.txt", "..\\..\\x\\y.txt"},
                    RelativeCase{"\\p\\k.exe", false, "\\p\\", ".\\"},
                    RelativeCase{"\\p\\k.exe", false, "\\p", "."},
                    RelativeCase{"\\p\\q\\k.exe", false, "\\p\\", "..\\"},
                    RelativeCase{"\\p\\", true, "\\p\\a", ".\\a"},
                    RelativeCase{"\\p\\k.exe", false, "D:\\Data\\", nullptr},
                    RelativeCase{"\\p\\k.exe", false, "http:\\\\host\\update\\", nullptr},
                    RelativeCase{"\\p\\k.exe", false, "Data\\", nullptr}));

TEST(Paths, FullPathNameResolvesDotsAndKeepsTheTrailingBackslash) {
    // "." is dropped and "b\\.." cancels out: "\\a\\.\\b\\..\\c\\" gives "\\a\\c\\", with the
    // trailing backslash kept.
    EXPECT_EQ(GetFullPathName("\\a\\.\\b\\..\\c\\", "\\p\\"), "\\a\\c\\");
    // A ".." that would climb above the root stays at the root.
    EXPECT_EQ(GetFullPathName("\\a\\..\\..\\c", "\\p\\"), "\\c");
    EXPECT_EQ(GetFullPathName("D:\\a\\..\\b", "\\p\\"), "D:\\b");
    EXPECT_FALSE(GetFullPathName("", "\\p\\").has_value());
    // Both an empty path and a drive-relative path without a backslash fail.
    EXPECT_FALSE(GetFullPathName("D:rel", "\\p\\").has_value());
}

TEST(Paths, FullPathNameAgainstABaseFolderLeavesTheCurrentDirectory) {
    // The current directory is recorded so the test can show that resolving against a base never
    // changes it.
    const std::string before = GetCurrentDirectory();
    EXPECT_EQ(GetFullPathName(".\\Data\\Download\\", "\\p\\"), "\\p\\Data\\Download\\");
    // A base without a trailing backslash is still treated as a folder: "\\p\\q" plus "..\\x.txt"
    // gives "\\p\\x.txt".
    EXPECT_EQ(GetFullPathName("..\\x.txt", "\\p\\q"), "\\p\\x.txt");
    EXPECT_EQ(GetFullPathName("\\a\\b", "\\p\\"), "\\a\\b") << "an absolute path ignores the base";
    // A relative path cannot be resolved against an empty base.
    EXPECT_FALSE(GetFullPathName("Data\\", "").has_value());
    EXPECT_EQ(GetCurrentDirectory(), before);
}
