/*
 * Exercises the shared helpers, which take Windows-style backslash paths and map them onto a
 * temporary POSIX folder. The tests cover formatting, escaping and bounding text, creating and
 * numbering folders, dates, drive colons, converting paths between program-relative and absolute,
 * moving files into the data folder, the product's named mutex and restoring the current
 * directory. ProgramFolder and ProductMutex redirect the program file name and the mutex folder
 * into a fresh temporary folder, and reset them in TearDown. Tests that set the module name
 * themselves clear it with "" afterwards.
 */
#include "foundation/Helpers.h"
#include "foundation/CurrentDirectorySaver.h"
#include "platform/FileSystem.h"
#include "platform/ModuleFile.h"
#include "platform/NamedMutex.h"
#include "platform/Paths.h"
#include "support/TempFolder.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::WriteFile;
namespace fs = std::filesystem;

namespace {

// A program folder of its own: the program file lies in a fresh temporary folder.
class ProgramFolder : public testing::Test {
protected:
    // The program file is placed inside the temporary folder, so the "program folder" that
    // ConvertPath uses is that folder.
    void SetUp() override { platform::SetModuleFileNameForTest(t.Win("kestrom")); }
    void TearDown() override { platform::SetModuleFileNameForTest(""); }
    TempFolder t;
};

} // namespace

// The 5000-character argument checks that output is not cut at any fixed buffer size.
TEST(FormatString, FormatsLikePrintfAtAnyLength) {
    EXPECT_EQ(FormatString("%s(%u).log", "Kestrom20240305", 12u), "Kestrom20240305(12).log");
    EXPECT_EQ(FormatString("%d;%d;", -128, 127), "-128;127;");
    EXPECT_EQ(FormatString("%s", std::string(5000, 'x').c_str()), std::string(5000, 'x'));
    EXPECT_EQ(FormatString("%s", ""), "");
}

// Bytes 1 to 0x1F and 0x7F are escaped. Tab, line feed and carriage return get letter escapes,
// while 0x08, 0x0B and 0x0C stay hex. find_first_of proves no raw control byte survives.
TEST(EscapeControlCharacters, EveryControlCharacterBecomesAVisibleEscapeAndNothingElseChanges) {
    std::string controls;
    for (int c = 1; c < 0x20; ++c)
        controls += static_cast<char>(c);
    controls += '\x7F';
    const std::string escaped = EscapeControlCharacters(controls);
    EXPECT_EQ(escaped.find_first_of(controls), std::string::npos) << escaped;
    EXPECT_EQ(escaped.substr(0, 8), "\\x01\\x02");
    EXPECT_NE(escaped.find("\\x08\\t\\n\\x0B\\x0C\\r\\x0E"), std::string::npos) << escaped;
    EXPECT_EQ(escaped.substr(escaped.size() - 8), "\\x1F\\x7F");
    // The length is given explicitly, so the embedded zero reaches the function and becomes \x00.
    EXPECT_EQ(EscapeControlCharacters(std::string("a\0b", 3)), "a\\x00b");

    // Printable ASCII, backslashes of paths and UTF-8 (Cyrillic) stay as they are.
    const std::string plain = "\\p\\Data\\Нормативная база ФЕР ~!@#$%^&*()";
    EXPECT_EQ(EscapeControlCharacters(plain), plain);
    // Lines the program composed keep their line feeds, nothing else.
    EXPECT_EQ(EscapeControlCharacters("one\r\ntwo\tthree\n", true), "one\\r\ntwo\\tthree\n");
}

// What a terminal or an editor may take for a line break or a control of its own, and bytes
// that are no text at all: NEL and CSI of C1, the line and paragraph separators, and a reason in
// code page 1251, a stray continuation byte, an overlong slash and a sequence cut short.
TEST(EscapeControlCharacters, C1ControlsSeparatorsAndBytesThatAreNotUtf8) {
    EXPECT_EQ(EscapeControlCharacters("a\u0085b\u009B[2Jc\u2028d\u2029e"),
              "a\\u0085b\\u009B[2Jc\\u2028d\\u2029e");
    EXPECT_EQ(EscapeControlCharacters("\xCD\xE5 \x80 \xC0\xAF \xD0"), "\\xCD\\xE5 \\x80 \\xC0\\xAF \\xD0");
    // Characters beside them stay: U+00A0 and U+2027 are neighbours of the escaped ranges.
    EXPECT_EQ(EscapeControlCharacters("«\u00A0»\u2027—😀"), "«\u00A0»\u2027—😀");
    const std::string escaped = EscapeControlCharacters("x\u0085\r\xFF");
    // The escaped output is plain ASCII, and backslashes are never escaped, so a second pass
    // leaves it unchanged.
    EXPECT_EQ(EscapeControlCharacters(escaped), escaped) << "escaping again changes nothing";
}

// The limit counts characters, not bytes. kOutsideTextLimit characters pass unchanged, and one
// more is cut with kCutMark appended. The Cyrillic "ж" is two bytes, so the cut falls at 2 ×
// kOutsideTextLimit bytes.
TEST(BoundOutsideText, CutsAfterTheLimitWithAMarkAndNeverInsideACharacter) {
    const std::string fits(kOutsideTextLimit, 'a');
    EXPECT_EQ(BoundOutsideText(fits), fits);
    EXPECT_EQ(BoundOutsideText(fits + "b"), fits + std::string(kCutMark));
    std::string cyrillic;
    for (size_t i = 0; i < 90 * 1024 / 2; ++i)
        cyrillic += "ж";
    const std::string cut = BoundOutsideText(cyrillic);
    EXPECT_EQ(cut, cyrillic.substr(0, 2 * kOutsideTextLimit) + std::string(kCutMark));
    EXPECT_EQ(BoundOutsideText(std::string(kOutsideTextLimit + 5, '\xFF')).size(),
              kOutsideTextLimit + kCutMark.size())
        << "a byte that is not UTF-8 counts as one character";
}

// A bare root succeeds without creating anything. A text with no backslash fails, and so does a
// path on a drive that does not exist.
TEST(CreateAllFolders, RootsAndTextsWithoutABackslash) {
    EXPECT_TRUE(CreateAllFolders("D:\\")) << "the first level is never created";
    EXPECT_TRUE(CreateAllFolders("\\"));
    EXPECT_FALSE(CreateAllFolders("Data"));
    EXPECT_FALSE(CreateAllFolders(""));
    EXPECT_FALSE(CreateAllFolders("D:\\A\\B\\")) << "a drive that does not exist";
}

// Only levels followed by a backslash are created, so "C" appears only when the path ends in one.
// A file in the way of a level makes creation fail.
TEST(CreateAllFolders, CreatesEveryMissingLevelUpToTheLastBackslash) {
    TempFolder t;
    EXPECT_TRUE(CreateAllFolders(t.Win("A\\B\\C")));
    EXPECT_TRUE(fs::is_directory(t.Native() / "A" / "B"));
    EXPECT_FALSE(fs::exists(t.Native() / "A" / "B" / "C")) << "no backslash after the last level";
    EXPECT_TRUE(CreateAllFolders(t.Win("A\\B\\C\\")));
    EXPECT_TRUE(fs::is_directory(t.Native() / "A" / "B" / "C"));
    EXPECT_TRUE(CreateAllFolders(t.Win("A\\B\\C\\"))) << "existing levels are no failure";

    WriteFile(t.Native() / "file", "x");
    EXPECT_FALSE(CreateAllFolders(t.Win("file\\sub\\")));
}

struct ExeCase {
    const char* program;
    const char* folder;
    friend std::ostream& operator<<(std::ostream& os, const ExeCase& c) { return os << c.program; }
};
class ExeFolder : public testing::TestWithParam<ExeCase> {};
// The old content "old" is replaced. The doubled backslash in "\\opt\\\\kestrom" still yields a
// single trailing one.
TEST_P(ExeFolder, EndsInExactlyOneBackslash) {
    platform::SetModuleFileNameForTest(GetParam().program);
    std::string folder = "old";
    GetExeFolder(folder);
    platform::SetModuleFileNameForTest("");
    EXPECT_EQ(folder, GetParam().folder);
}
INSTANTIATE_TEST_SUITE_P(Helpers, ExeFolder,
                         testing::Values(ExeCase{"\\opt\\kestrom\\kestrom", "\\opt\\kestrom\\"},
                                         ExeCase{"\\kestrom", "\\"}, ExeCase{"D:\\kestrom.exe", "D:\\"},
                                         ExeCase{"\\opt\\\\kestrom", "\\opt\\"}));

// A free name is kept unchanged, and the folder is created.
TEST(MakeUniqueFolder, KeepsAFreeNameAndCreatesIt) {
    TempFolder t;
    std::string folder = t.Win("T\\");
    EXPECT_TRUE(MakeUniqueFolder(folder));
    EXPECT_EQ(folder, t.Win("T\\"));
    EXPECT_TRUE(fs::is_directory(t.Native() / "T"));
}

// Numbering starts at 2. "T(2)" is held by a file, so the first free name is "T(3)".
TEST(MakeUniqueFolder, NumbersPastTakenNamesFilesIncluded) {
    TempFolder t;
    fs::create_directory(t.Native() / "T");
    WriteFile(t.Native() / "T(2)", "a file takes the name too");
    std::string folder = t.Win("T\\");
    EXPECT_TRUE(MakeUniqueFolder(folder));
    EXPECT_EQ(folder, t.Win("T(3)\\"));
    EXPECT_TRUE(fs::is_directory(t.Native() / "T(3)"));
}

// Numbers run up to 9998. When all are taken, the call fails and empties the string. Freeing 9998
// makes it the chosen name. A failed creation on a missing drive keeps the chosen name.
TEST(MakeUniqueFolder, FailsWhenEveryNumberIsTakenOrTheFolderCannotBeMade) {
    TempFolder t;
    fs::create_directory(t.Native() / "T");
    for (int n = 2; n <= 9998; ++n)
        fs::create_directory(t.Native() / ("T(" + std::to_string(n) + ")"));
    std::string folder = t.Win("T\\");
    EXPECT_FALSE(MakeUniqueFolder(folder));
    EXPECT_EQ(folder, "");

    fs::remove(t.Native() / "T(9998)");
    folder = t.Win("T\\");
    EXPECT_TRUE(MakeUniqueFolder(folder));
    EXPECT_EQ(folder, t.Win("T(9998)\\"));

    folder = "D:\\T\\";
    EXPECT_FALSE(MakeUniqueFolder(folder));
    EXPECT_EQ(folder, "D:\\T\\") << "the chosen name stays when the creation fails";
}

struct DateCase {
    const char* text;
    int date;
    friend std::ostream& operator<<(std::ostream& os, const DateCase& c) {
        return os << '"' << c.text << '"';
    }
};
class ParseDateCase : public testing::TestWithParam<DateCase> {};
TEST_P(ParseDateCase, ReadsDayMonthYear) {
    EXPECT_EQ(ParseDate(GetParam().text), GetParam().date);
}
// The result is day + month × 100 + year × 10000, so "5.3.24" gives 24 × 10000 + 3 × 100 + 5 =
// 240305. Day and month are range-checked but not against each other, so 29.02.2023 passes. The
// year must lie from 1 to 3000, leading blanks and trailing text are skipped, and only '.'
// separates.
INSTANTIATE_TEST_SUITE_P(Helpers, ParseDateCase,
                         testing::Values(DateCase{"31.12.2024", 20241231}, DateCase{"1.2.2024", 20240201},
                                         DateCase{"29.02.2023", 20230229}, DateCase{"  05.03.2024", 20240305},
                                         DateCase{"05.03.2024 12:00", 20240305}, DateCase{"5.3.24", 240305},
                                         DateCase{"1.1.3000", 30000101}, DateCase{"123.1.2024", 0},
                                         DateCase{"32.01.2024", 0}, DateCase{"01.13.2024", 0},
                                         DateCase{"01.01.0", 0}, DateCase{"01.01.3001", 0},
                                         DateCase{"01-01-2024", 0}, DateCase{"", 0}));

// 10101 is year 1, month 01, day 01. The year is padded with blanks to four places. Zero gives an
// empty string in place of the old content.
TEST(FormatDate, WritesDayMonthYearAndNothingForZero) {
    std::string out = "old";
    FormatDate(out, 20240305);
    EXPECT_EQ(out, "05.03.2024");
    FormatDate(out, 10101);
    EXPECT_EQ(out, "01.01.   1") << "a short year is padded with blanks";
    FormatDate(out, 0);
    EXPECT_EQ(out, "");
}

// Only the first colon counts. It gives 0 when a backslash follows it, 1 when anything else or
// nothing follows, and -1 when there is no colon.
TEST(GetColonKind, ByTheFirstColon) {
    EXPECT_EQ(GetColonKind("C:\\X"), 0);
    EXPECT_EQ(GetColonKind("C:X"), 1);
    EXPECT_EQ(GetColonKind("C:"), 1);
    EXPECT_EQ(GetColonKind("http:\\\\host\\a:b"), 0);
    EXPECT_EQ(GetColonKind("X"), -1);
    EXPECT_EQ(GetColonKind(""), -1);
}

// Mode 0 turns a path under the program folder into ".\\…" and mode 1 turns it back. Mode 1 also
// resolves "..": "Data\\Bases\\..\\x.xkr" becomes "<folder>Data\\x.xkr".
TEST_F(ProgramFolder, ConvertPathBetweenRelativeAndAbsolute) {
    const std::string before = platform::GetCurrentDirectory();
    std::string path = t.Win("Data\\Download\\");
    ASSERT_TRUE(ConvertPath(path, 0));
    EXPECT_EQ(path, ".\\Data\\Download\\");
    ASSERT_TRUE(ConvertPath(path, 1));
    EXPECT_EQ(path, t.Win("Data\\Download\\"));

    path = "Data\\Bases\\..\\x.xkr";
    ASSERT_TRUE(ConvertPath(path, 1));
    EXPECT_EQ(path, t.Win("Data\\x.xkr"));
    EXPECT_EQ(platform::GetCurrentDirectory(), before) << "the current directory is left alone";
}

// Each refusal returns false and leaves the path unchanged. This covers paths outside the program
// folder, URL-like text, drive-relative forms, modes other than 0 and 1, and an empty path.
TEST_F(ProgramFolder, ConvertPathRefusalsLeaveThePath) {
    struct Case {
        const char* path;
        int mode;
    };
    for (const Case c : {Case{"D:\\Data\\", 0}, Case{"http:\\\\host\\update\\", 0}, Case{"C:Data", 1},
                         Case{"C:", 0}, Case{".\\Data\\", 2}, Case{".\\Data\\", -1}, Case{"", 1}}) {
        std::string path = c.path;
        EXPECT_FALSE(ConvertPath(path, c.mode)) << c.path << " mode " << c.mode;
        EXPECT_EQ(path, c.path);
    }
}

// A folder whose absolute form has 260 characters or more is stored absolute, and a stored
// relative path is always taken from the program folder, never from the current directory.
TEST_F(ProgramFolder, ConvertPathAtTheLimitNeverLeavesAPathRelativeToTheCurrentDirectory) {
    // The lengths are chosen so that folder + fits is exactly 259 characters. One extra "b" makes
    // 260, so that absolute path is refused in both modes and stays as it is. The relative form of
    // the same 260-character path still resolves from the program folder.
    const std::string folder = t.Win();
    const std::string fits = std::string(258 - folder.size(), 'a') + "\\";
    std::string path = folder + fits;
    ASSERT_EQ(path.size(), 259u);
    EXPECT_TRUE(ConvertPath(path, 0));
    EXPECT_EQ(path, ".\\" + fits);
    EXPECT_TRUE(ConvertPath(path, 1));
    EXPECT_EQ(path, folder + fits);

    const std::string beyond = folder + "b" + fits;
    path = beyond;
    EXPECT_FALSE(ConvertPath(path, 0));
    EXPECT_EQ(path, beyond) << "stays absolute";
    EXPECT_FALSE(ConvertPath(path, 1));
    EXPECT_EQ(path, beyond);

    path = ".\\b" + fits;
    EXPECT_TRUE(ConvertPath(path, 1));
    EXPECT_EQ(path, beyond) << "a relative path beyond the limit still resolves";
}

// Only a drive letter at the start is a drive: a program in a folder with a colon in its name
// stores its paths relative like any other.
TEST_F(ProgramFolder, ConvertPathTakesAColonInsideAFolderNameAsACharacter) {
    // The program folder itself contains "app:v2". "ab:c\\d" has its colon at index 2, so it is a
    // relative path and is resolved under the program folder.
    platform::SetModuleFileNameForTest(t.Win("app:v2\\kestrom"));
    std::string path = t.Win("app:v2\\Data\\Download\\");
    ASSERT_TRUE(ConvertPath(path, 0));
    EXPECT_EQ(path, ".\\Data\\Download\\");
    ASSERT_TRUE(ConvertPath(path, 1));
    EXPECT_EQ(path, t.Win("app:v2\\Data\\Download\\"));
    path = "ab:c\\d";
    ASSERT_TRUE(ConvertPath(path, 1)) << "a colon after the second character is no drive";
    EXPECT_EQ(path, t.Win("app:v2\\ab:c\\d"));
}

// The folder that the moves go into, reached as a run reaches the data folder.
platform::HeldFolder Held(const std::string& folder) {
    // Opens the destination through WalkSharedFolder, as a run does, and keeps only its folder
    // member.
    return platform::WalkSharedFolder(folder).folder;
}

// The file goes into Data under its own parent folder's name. The string is updated to the new
// path, and the source folder, now empty, is removed.
TEST(MoveFileToFolder, MovesIntoAFolderNamedAfterItsOwnAndRemovesTheEmptiedOne) {
    TempFolder t;
    WriteFile(t.Native() / "Download" / "Tower" / "base.xkr", "base");
    std::string file = t.Win("Download\\Tower\\base.xkr");
    ASSERT_TRUE(MoveFileToFolder(file, Held(t.Win("Data\\"))));
    EXPECT_EQ(file, t.Win("Data\\Tower\\base.xkr"));
    EXPECT_EQ(ReadFile(t.Native() / "Data" / "Tower" / "base.xkr"), "base");
    EXPECT_FALSE(fs::exists(t.Native() / "Download" / "Tower"));
}

TEST(MoveFileToFolder, TakenNameGetsANumberAndAFullSourceFolderStays) {
    TempFolder t;
    WriteFile(t.Native() / "Data" / "Tower" / "old.xkr", "old");
    WriteFile(t.Native() / "Download" / "Tower" / "base.xkr", "base");
    WriteFile(t.Native() / "Download" / "Tower" / "readme.txt", "x");
    std::string file = t.Win("Download\\Tower\\base.xkr");
    ASSERT_TRUE(MoveFileToFolder(file, Held(t.Win("Data\\"))));
    EXPECT_EQ(file, t.Win("Data\\Tower(2)\\base.xkr"));
    EXPECT_TRUE(fs::exists(t.Native() / "Download" / "Tower" / "readme.txt"));
    EXPECT_EQ(ReadFile(t.Native() / "Data" / "Tower" / "old.xkr"), "old");
}

// A bare file name is resolved against the current directory set by the saver. With no parent
// folder name, the file goes into Data\\Новый.
TEST(MoveFileToFolder, AFileWithoutAFolderGoesToNew) {
    TempFolder t;
    WriteFile(t.Native() / "base.xkr", "base");
    CurrentDirectorySaver inFolder(t.Win());
    std::string file = "base.xkr";
    ASSERT_TRUE(MoveFileToFolder(file, Held(t.Win("Data\\"))));
    EXPECT_EQ(file, t.Win("Data\\Новый\\base.xkr"));
    EXPECT_EQ(ReadFile(t.Native() / "Data" / "Новый" / "base.xkr"), "base");
}

// Missing files, folders and a null or unreachable destination are all refused. The string, the
// source file and the Data folder stay unchanged.
TEST(MoveFileToFolder, RefusalsChangeNothing) {
    TempFolder t;
    WriteFile(t.Native() / "Tower" / "base.xkr", "base");
    fs::create_directory(t.Native() / "Folder");
    const platform::HeldFolder data = Held(t.Win("Data\\"));
    for (std::string file : {std::string(), t.Win("Tower\\none.xkr"), t.Win("Folder"), t.Win("Folder\\")}) {
        const std::string before = file;
        EXPECT_FALSE(MoveFileToFolder(file, data)) << before;
        EXPECT_EQ(file, before);
    }
    std::string file = t.Win("Tower\\base.xkr");
    EXPECT_FALSE(MoveFileToFolder(file, platform::HeldFolder()));
    EXPECT_FALSE(MoveFileToFolder(file, Held("D:\\Data\\")));
    EXPECT_EQ(file, t.Win("Tower\\base.xkr"));
    EXPECT_TRUE(fs::is_empty(t.Native() / "Data"));
    EXPECT_EQ(ReadFile(t.Native() / "Tower" / "base.xkr"), "base");
}

// The move crosses devices only when /dev/shm and the temporary folder differ, so the test skips
// otherwise.
TEST(MoveFileToFolder, FailedMoveLeavesTheFileAndTheEmptyFolder) {
    TempFolder t;
    // A move across volumes copies; a file size limit makes that copy fail part way.
    const fs::path shm = "/dev/shm";
    struct stat a {
    }, b{};
    if (::stat(shm.c_str(), &a) != 0 || ::stat(t.Native().c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second volume";
    const fs::path source = shm / ("kestrom-move-" + std::to_string(::getpid()));
    WriteFile(source / "Tower" / "base.xkr", std::string(100000, 'b'));
    // Ignoring SIGXFSZ makes a write past the file size limit fail with an error instead of ending
    // the process. The 4096-byte soft limit stops the 100000-byte copy part way.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    std::string file = platform::FromNativePath((source / "Tower" / "base.xkr").string());
    const std::string before = file;
    const bool moved = MoveFileToFolder(file, Held(t.Win("Data\\")));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    const bool sourceKept = fs::file_size(source / "Tower" / "base.xkr") == 100000;
    fs::remove_all(source);

    EXPECT_FALSE(moved);
    EXPECT_EQ(file, before);
    EXPECT_TRUE(sourceKept);
    // The destination folder is made before the copy. After the failure it stays, but it must be
    // empty.
    EXPECT_TRUE(fs::is_directory(t.Native() / "Data" / "Tower"));
    EXPECT_TRUE(fs::is_empty(t.Native() / "Data" / "Tower"));
}

// Today's date is taken from local time as YYYYMMDD, the same form the folder name must have. When
// creation fails on a missing drive, the date is still appended.
TEST(AppendDateFolder, AppendsTodayAndCreatesIt) {
    TempFolder t;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char today[16];
    std::strftime(today, sizeof today, "%Y%m%d", &local);

    std::string folder = t.Win("Backup\\");
    ASSERT_TRUE(AppendDateFolder(folder));
    EXPECT_EQ(folder, t.Win("Backup\\") + today + "\\");
    EXPECT_TRUE(fs::is_directory(t.Native() / "Backup" / today));

    folder = "D:\\Backup\\";
    EXPECT_FALSE(AppendDateFolder(folder));
    EXPECT_EQ(folder, std::string("D:\\Backup\\") + today + "\\");
}

// Named mutexes are backed by files in the temporary folder for the length of each test.
class ProductMutex : public testing::Test {
protected:
    void SetUp() override { platform::NamedMutex::SetFolderForTest(t.Native().string()); }
    void TearDown() override { platform::NamedMutex::SetFolderForTest(""); }
    TempFolder t;
};

// Only the name with the "Global\\" prefix counts, and it counts only while its holder exists. The
// same name without the prefix is ignored.
TEST_F(ProductMutex, RunningWhileTheProductHoldsItsMutex) {
    EXPECT_FALSE(IsMainProgramRunning());
    bool exists = false;
    auto product = platform::NamedMutex::Create("Global\\NorvalisOneMoreInstancePreventMutex", exists);
    ASSERT_TRUE(product);
    EXPECT_TRUE(IsMainProgramRunning());
    product.reset();
    EXPECT_FALSE(IsMainProgramRunning());

    auto other = platform::NamedMutex::Create("NorvalisOneMoreInstancePreventMutex", exists);
    EXPECT_FALSE(IsMainProgramRunning()) << "the NT family uses the Global name only";
}

// The lock file is made read-only, and the folder is opened to all like /tmp. An unprivileged
// child then cannot open the mutex with full access, and that counts as not running. The second
// check shows the child body actually ran.
TEST_F(ProductMutex, NotRunningWhenTheMutexCannotBeOpenedWithFullAccess) {
    bool exists = false;
    auto product = platform::NamedMutex::Create("Global\\NorvalisOneMoreInstancePreventMutex", exists);
    ASSERT_TRUE(product);
    testsupport::OpenToEveryone(t.Native());
    ::chmod(t.Native().c_str(), 01777); // shared as /tmp is: the folder itself passes
    ::chmod((t.Native() / "Global_NorvalisOneMoreInstancePreventMutex.lock").c_str(), 0444);
    testsupport::RunUnprivileged([] {
        EXPECT_FALSE(IsMainProgramRunning());
        EXPECT_TRUE(platform::PathFileExists("\\")) << "the child runs";
    });
}

// The directory changes for the saver's scope and returns when the saver ends. GetCurrentDirectory
// has no trailing backslash, whereas Win() has one. An empty or missing folder leaves the
// directory unchanged.
TEST(CurrentDirectorySaver, RestoresTheDirectoryAtTheEndOfItsScope) {
    TempFolder t;
    const std::string before = platform::GetCurrentDirectory();
    {
        CurrentDirectorySaver saver(t.Win());
        EXPECT_EQ(platform::GetCurrentDirectory() + "\\", t.Win());
    }
    EXPECT_EQ(platform::GetCurrentDirectory(), before);
    {
        CurrentDirectorySaver keeps("");
        EXPECT_EQ(platform::GetCurrentDirectory(), before);
        CurrentDirectorySaver missing(t.Win("none\\"));
        EXPECT_EQ(platform::GetCurrentDirectory(), before);
    }
    EXPECT_EQ(platform::GetCurrentDirectory(), before);
}
