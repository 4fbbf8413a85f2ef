/*
 * Runs UnpackArchive on RAR archives, either built on the spot by RarWriter or copied from a
 * fixtures folder, and unpacks each into a dated download folder inside a temporary program
 * folder. The archive path goes in through a string that UnpackArchive rewrites. It becomes the
 * extracted base file's path when a base is found, it is emptied after a failed or stopped
 * unpacking, and it is left as it was when the archive cannot be opened. Each test then checks the
 * regular files below the job folder, whether the archive is still there, and the run log, which
 * is Row44's prefix followed by one or two of the closing rows below.
 */
#include "engine/ArchiveUnpacking.h"

#include "foundation/Helpers.h"
#include "platform/Paths.h"
#include "support/EngineTest.h"
#include "support/ProgramFolder.h"
#include "support/RarWriter.h"
#include "support/Watchdog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

using namespace std::chrono_literals;
using testsupport::RarFileOptions;
using testsupport::RarWriter;
namespace fs = std::filesystem;

namespace {

// Closing row when the base file came out. It is also written before kRow48 when a later entry
// fails.
const std::string kRow45 = "база извлечена.\n";
// Closing row when the archive cannot be opened at all, whether it is missing or not an archive.
// Only in this case does the text argument keep the archive path.
const std::string kRow46 = "ошибка. Не удается открыть архив, возможно неверный формат файла.\n";
// Closing row when unpacking stops partway: a bad entry name, a failed entry, a folder that cannot
// be made or a stop request.
const std::string kRow48 = "ошибка распаковки файлов архива.\n";
// Closing row when every entry was read but none was a base of the requested type.
const std::string kRow49 = "ошибка. архив распакован, однако базы нужного типа в архиве не обнаружено.\n";

using Files = std::map<std::string, std::uintmax_t>; // native path below the job folder -> size

class Unpacking : public testing::Test {
protected:
    // The log rows are only written with LogEnabled on. The job folder must exist before an
    // archive can be written into it.
    void SetUp() override {
        testsupport::WriteSettingsFile(program.Native(), {{"LogEnabled", "1"}});
        ASSERT_TRUE(CreateAllFolders(job));
    }

    // Opening row of every UnpackArchive call. Both the archive path and the job folder are in
    // Windows form, and the job folder keeps its trailing backslash.
    std::string Row44(const std::string& archive) const {
        return "    Извлечение базы из архива: " + archive + " в: " + job + " - ";
    }
    std::string Log() const { return testsupport::ReadRunLog(program.Native()); }
    fs::path JobNative() const { return platform::ToNativePath(job); }

    // Every regular file below the job folder; a link found there fails the test.
    Files Tree() const {
        Files files;
        // A link below the job folder fails the test here. Only regular files are collected, so an
        // empty folder left by unpacking does not show up in the map.
        for (const auto& e : fs::recursive_directory_iterator(JobNative())) {
            EXPECT_FALSE(e.is_symlink()) << e.path();
            if (e.is_regular_file())
                files[fs::relative(e.path(), JobNative()).string()] = e.file_size();
        }
        return files;
    }

    testsupport::ProgramFolder program;
    // The download folder of one fixed day. It is the folder both for unpacking and for the
    // archives themselves, so Tree also sees the archive while it remains.
    const std::string job = program.Win("Data\\Download\\20240105\\");
};

// One archive member. When symlink is set, data is the link target rather than the file contents.
struct Entry {
    std::string name;
    std::string data;
    RarFileOptions options = {};
    bool symlink = false;
};

// The writer finishes the archive once it goes out of scope at the end of this function, so the
// file is complete before UnpackArchive reads it.
void Write(const fs::path& archive, const std::vector<Entry>& entries) {
    RarWriter w(archive);
    for (const auto& e : entries) {
        if (e.symlink)
            w.AddSymlink(e.name, e.data);
        else
            w.AddFile(e.name, e.data, e.options);
    }
}

TEST_F(Unpacking, BaseFileOfATopFolderThenTheSameArchiveAgainTheSameDay) {
    // The second pass finds "Data" already taken and has to land in "Data(2)". The test therefore
    // needs the archive rewritten each time, because the first pass removes it.
    for (const std::string folder : {"Data", "Data(2)"}) {
        const std::string archive = job + "b.rar";
        Write(platform::ToNativePath(archive), {{"Data\\b.xkr", "base"}, {"Data\\readme.txt", "read me"}});
        std::string text = archive;
        // Type 0 selects the .xkr extension. On success the text is replaced by the path of the
        // first matching file.
        EXPECT_TRUE(UnpackArchive(text, job, 0));
        EXPECT_EQ(text, job + folder + "\\b.xkr");
        EXPECT_FALSE(fs::exists(platform::ToNativePath(archive))) << "the archive goes once its base is out";
    }
    EXPECT_EQ(
        Tree(),
        (Files{{"Data/b.xkr", 4}, {"Data/readme.txt", 7}, {"Data(2)/b.xkr", 4}, {"Data(2)/readme.txt", 7}}));
    EXPECT_EQ(Log(), Row44(job + "b.rar") + kRow45 + Row44(job + "b.rar") + kRow45);
}

// Table row for UnpackingEntries. The archive always holds exactly the given entries, and the
// expected tree leaves out a.rar, which the test adds back when no base was found.
struct EntryCase {
    const char* what;
    std::vector<Entry> entries;
    int type;
    std::string base; // below the job folder, Windows form; empty: no base file
    Files files;
    std::string lastRow; // after row 44 (and row 45 when a base was found first)
};

std::ostream& operator<<(std::ostream& os, const EntryCase& c) {
    return os << c.what;
}

// Options marking an entry as encrypted. The reader cannot unpack it, so such an entry serves as a
// failing entry.
const RarFileOptions kEncrypted{testsupport::RarDamage::None, true};

// Entries with no folder, or with only a "." folder, land in "Без имени". A ".." step, an empty
// name, a failed entry or a name repeated right after itself ends with kRow48. Any failure means
// the archive counts as not unpacked, even when a base came out before it, and then the base is
// missing from the expected tree.
const EntryCase kEntryCases[] = {
    {"DotFolderIsDropped", {{".\\x.xkr", "x"}}, 0, "Без имени\\x.xkr", {{"Без имени/x.xkr", 1}}, ""},
    {"SecondExtensionOfType4InCapitals",
     {{"Base.XKTC", "tc"}},
     4,
     "Без имени\\Base.XKTC",
     {{"Без имени/Base.XKTC", 2}},
     ""},
    {"TextFileBeforeTheBaseIsPassedOver",
     {{"T\\readme.txt", "r"}, {"T\\b.xkt", "bb"}},
     4,
     "T\\b.xkt",
     {{"T/readme.txt", 1}, {"T/b.xkt", 2}},
     ""},
    {"NoBaseOfItsType",
     {{"Data\\a.xkr", "a"}, {"x.txt", "xx"}},
     1,
     "",
     {{"Data/a.xkr", 1}, {"Без имени/x.txt", 2}},
     kRow49},
    {"ExtensionIsTakenAfterTheFolderDot", {{"ver1.2\\name", "n"}}, 2, "", {{"ver1.2/name", 1}}, kRow49},
    {"OnlyTheFirstBaseCountsLaterEntriesStillLand",
     {{"D\\b.xkr", "b"}, {"D\\c.xkr", "cc"}, {"E\\d.txt", "ddd"}},
     0,
     "D\\b.xkr",
     {{"D/b.xkr", 1}, {"D/c.xkr", 2}, {"E/d.txt", 3}},
     ""},
    {"TopFoldersMatchWithoutCase",
     {{"Data\\a.txt", "a"}, {"DATA\\sub\\b.xki", "b"}},
     2,
     "Data\\sub\\b.xki",
     {{"Data/a.txt", 1}, {"Data/sub/b.xki", 1}},
     ""},
    // Each entry's folders are held open for the next: siblings, deeper and shallower levels and
    // names that differ only in case must each find their own folder.
    {"NestedAndSiblingFoldersInTurn",
     {{"A\\x\\y\\1.txt", "1"},
      {"A\\x\\2.txt", "22"},
      {"A\\x\\y\\z\\3.txt", "333"},
      {"A\\w\\y\\4.txt", "4444"},
      {"B\\x\\y\\5.txt", "5"},
      {"a\\X\\y\\6.txt", "66"},
      {"A\\x\\y\\7.xkr", "777"}},
     0,
     "A\\x\\y\\7.xkr",
     {{"A/x/y/1.txt", 1},
      {"A/x/2.txt", 2},
      {"A/x/y/z/3.txt", 3},
      {"A/w/y/4.txt", 4},
      {"B/x/y/5.txt", 1},
      {"A/X/y/6.txt", 2},
      {"A/x/y/7.xkr", 3}},
     ""},
    {"ParentStepStopsAndWritesNothingOutside",
     {{"Top\\..\\..\\x.xkr", "evil"}, {"Top\\b.xkr", "b"}},
     0,
     "",
     {},
     kRow48},
    {"AbsoluteNameLandsInsideTheJobFolder",
     {{"\\abs\\b.xkr", "b"}, {"\\\\srv\\share\\c.txt", "c"}},
     0,
     "abs\\b.xkr",
     {{"abs/b.xkr", 1}, {"srv/share/c.txt", 1}},
     ""},
    {"DriveNameLandsInsideTheJobFolder", {{"C:\\b.xkr", "b"}}, 0, "C:\\b.xkr", {{"C:/b.xkr", 1}}, ""},
    {"LinksAreNeverCreated",
     {{"D\\l.xkr", "/etc/passwd", {}, true}, {"D\\up", "..", {}, true}, {"D\\b.xkr", "b"}},
     0,
     "D\\b.xkr",
     {{"D/b.xkr", 1}},
     ""},
    {"EmptyNameStops", {{"\\", "x"}, {"b.xkr", "b"}}, 0, "", {}, kRow48},
    {"FailedEntryBeforeTheBase",
     {{"D\\a.txt", "a"}, {"D\\secret.txt", "s", kEncrypted}, {"D\\b.xkr", "b"}},
     0,
     "",
     {{"D/a.txt", 1}},
     kRow48},
    {"FailedEntryAfterTheBaseKeepsTheBase",
     {{"D\\b.xkr", "b"}, {"D\\secret.txt", "s", kEncrypted}, {"D\\c.txt", "c"}},
     0,
     "D\\b.xkr",
     {{"D/b.xkr", 1}},
     kRow48},
    {"TypeOutsideTheTable", {{"b.xkr", "b"}}, 7, "", {{"Без имени/b.xkr", 1}}, kRow49},
    {"CyrillicTopFoldersMatchWithoutCase",
     {{"ДАННЫЕ\\a.txt", "a"}, {"данные\\b.xkr", "bb"}},
     0,
     "ДАННЫЕ\\b.xkr",
     {{"ДАННЫЕ/a.txt", 1}, {"ДАННЫЕ/b.xkr", 2}},
     ""},
    {"EntriesToOneFileLeaveTheLater",
     {{"x.xkr", "first"},
      {"Без имени\\x.xkr", "second"},
      {"D\\a.txt", "1"},
      {"d\\A.txt", "22"},
      {"D\\a.txt", "333"}},
     0,
     "Без имени\\x.xkr",
     {{"Без имени/x.xkr", 6}, {"D/a.txt", 3}, {"D/A.txt", 2}},
     ""},
    // The reader cannot tell a name stored right after itself from the rest of a split file.
    {"ANameRightAfterItselfStopsAndKeepsTheFirst",
     {{"D\\b.xkr", "first"}, {"D\\b.xkr", "second"}},
     0,
     "D\\b.xkr",
     {{"D/b.xkr", 5}},
     kRow48},
    {"OemNamesWithoutTheUnicodeField",
     {{"Сметные нормы\\ГЭСН Ёлка.xkr", "base", {.oemName = true}},
      {"сметные НОРМЫ\\файл.txt", "t", {.oemName = true}}},
     0,
     "Сметные нормы\\ГЭСН Ёлка.xkr",
     {{"Сметные нормы/ГЭСН Ёлка.xkr", 4}, {"Сметные нормы/файл.txt", 1}},
     ""},
};

class UnpackingEntries : public Unpacking, public testing::WithParamInterface<EntryCase> {};

TEST_P(UnpackingEntries, LandBelowTheJobFolder) {
    const EntryCase& c = GetParam();
    const std::string archive = job + "a.rar";
    Write(platform::ToNativePath(archive), c.entries);
    std::string text = archive;

    // Here text goes in as the archive path. It comes out as job + base when found, and empty
    // otherwise, because none of these archives fails to open.
    const bool found = UnpackArchive(text, job, c.type);

    EXPECT_EQ(found, !c.base.empty());
    EXPECT_EQ(text, c.base.empty() ? "" : job + c.base);
    // The archive is removed only once its base is out, so its presence is exactly the opposite of
    // found.
    EXPECT_EQ(fs::exists(platform::ToNativePath(archive)), !found);
    Files want = c.files;
    if (!found)
        want["a.rar"] = fs::file_size(platform::ToNativePath(archive));
    EXPECT_EQ(Tree(), want);
    EXPECT_EQ(Log(), Row44(archive) + (found ? kRow45 : "") + c.lastRow);
    // Nothing of the archive may appear outside the job folder.
    const std::string inside = fs::path(JobNative()).string();
    // Walks the whole program folder, not just the job folder. This catches a parent step, an
    // absolute path or a link target that escaped.
    for (const auto& e : fs::recursive_directory_iterator(program.Native())) {
        const std::string name = e.path().filename().string();
        // The settings file and the run log are written to the program folder on purpose, so files
        // named kestrom.xml or starting with Kestrom are left out. rfind(inside, 0) == 0 is a
        // starts-with test.
        if (e.is_regular_file() && name != "kestrom.xml" && name.rfind("Kestrom", 0) != 0) {
            EXPECT_EQ(e.path().string().rfind(inside, 0), 0u) << e.path();
        }
    }
}

// Each case's "what" is already letters and digits only, so it is used unchanged as the test name.
INSTANTIATE_TEST_SUITE_P(Cases, UnpackingEntries, testing::ValuesIn(kEntryCases),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(Unpacking, ArchiveThatCannotBeOpenedStaysWithItsPath) {
    testsupport::WriteFile(JobNative() / "text.rar", "not an archive at all");
    // "text.rar" exists but is not an archive, and "missing.rar" does not exist. Both give kRow46
    // and keep the text, and the file that exists is not removed.
    for (const std::string name : {"text.rar", "missing.rar"}) {
        std::string text = job + name;
        EXPECT_FALSE(UnpackArchive(text, job, 0));
        EXPECT_EQ(text, job + name);
    }
    EXPECT_TRUE(fs::exists(JobNative() / "text.rar"));
    EXPECT_EQ(Log(), Row44(job + "text.rar") + kRow46 + Row44(job + "missing.rar") + kRow46);
}

TEST_F(Unpacking, FolderThatCannotBeMadeStops) {
    // A job folder that passes through a file: no folder can be made below it.
    testsupport::WriteFile(JobNative() / "blocker", "");
    const std::string archive = job + "a.rar";
    Write(platform::ToNativePath(archive), {{"Data\\b.xkr", "b"}});
    // A job folder that passes through a regular file, so creating "Data" below it fails.
    const std::string blocked = job + "blocker\\";
    std::string text = archive;

    EXPECT_FALSE(UnpackArchive(text, blocked, 0));
    // A failed folder creation empties the text like any other unpacking failure. It logs its own
    // row, naming the folder and the entry's file name, in place of kRow48.
    EXPECT_EQ(text, "");
    EXPECT_EQ(Log(), "    Извлечение базы из архива: " + archive + " в: " + blocked + " - " +
                         "ошибка. Не удалось создать каталог: " + blocked +
                         "Data\\ для распаковки содержимого архива: b.xkr.\n");
}

// A stop asked while an entry is written: the entry goes at once, nothing after it is written,
// and the archive counts as not unpacked and stays, although its base file came first.
TEST_F(Unpacking, AStopInTheMiddleOfAnEntryRemovesItAndKeepsTheArchive) {
    const std::string archive = job + "a.rar";
    {
        RarWriter w(platform::ToNativePath(archive));
        w.AddFile("Data\\b.xkr", "base");
        // 64 << 20 bytes, that is 64 MiB, filled by the callback. This is large enough that the
        // stop check is consulted many times while this one entry is written.
        w.AddFile("Data\\big.bin", 64 << 20, [](std::uint64_t, char* buffer, std::size_t length) {
            std::fill(buffer, buffer + length, 'z');
        });
        w.AddFile("Data\\after.txt", "after");
    }
    // Taken before unpacking, so the test can show the archive stays unchanged at its full size.
    const auto archiveSize = fs::file_size(platform::ToNativePath(archive));
    int asked = 0;
    std::string text = archive;

    // The last argument is polled during unpacking and answers true from its 21st call onward. The
    // three nullptr arguments are left unset.
    EXPECT_FALSE(UnpackArchive(text, job, 0, nullptr, nullptr, nullptr, [&] { return ++asked > 20; }));
    EXPECT_EQ(text, "");
    // b.xkr came out before the stop and stays. big.bin is removed, and after.txt is never
    // written.
    EXPECT_EQ(Tree(), (Files{{"a.rar", archiveSize}, {"Data/b.xkr", 4}}));
    EXPECT_EQ(Log(), Row44(archive) + kRow45 + kRow48);
}

// Table row for the fixture archives. None of them holds an .xkr base, so each run returns false.
struct FixtureCase {
    const char* file;
    Files files; // below the job folder
    std::string lastRow;
};

std::ostream& operator<<(std::ostream& os, const FixtureCase& c) {
    return os << c.file;
}

// What each real archive leaves, as its MANIFEST.md tells of this libarchive: every file the
// library can read lands (links and folders are not files), the first failure ends the
// unpacking, and none of them holds a base file.
const FixtureCase kFixtures[] = {
    {"test_read_format_rar_compress_normal.rar",
     {{"Без имени/LibarchiveAddingTest.html", 20111},
      {"testdir/test.txt", 20},
      {"testdir/LibarchiveAddingTest.html", 20111}},
     kRow49},
    {"test_read_format_rar_unicode.rar",
     {{"表だよ/新しいフォルダ/新規テキスト ドキュメント.txt", 0},
      {"表だよ/漢字長いファイル名long-filename-in-漢字.txt", 5},
      {"Без имени/abcdefghijklmnopqrsテスト.txt", 16}},
     kRow49},
    {"test_read_format_rar_multi_lzss_blocks.rar", {}, kRow48},
    {"test_read_format_rar_ppmd_lzss_conversion.rar", {}, kRow48},
    {"test_read_format_rar4_encrypted.rar", {{"Без имени/a.txt", 18}}, kRow48},
    {"test_read_format_rar4_encrypted_filenames.rar", {}, kRow46},
    {"test_read_format_rar4_solid_encrypted.rar", {}, kRow48},
    {"test_read_format_rar_invalid1.rar", {}, kRow48},
    {"test_read_format_rar5_win32.rar",
     {{"Без имени/test.bin", 1200},
      {"Без имени/test1.bin", 4096},
      {"Без имени/test2.bin", 4096},
      {"Без имени/test3.bin", 4096},
      {"Без имени/test4.bin", 4096},
      {"Без имени/test5.bin", 4096},
      {"Без имени/test6.bin", 4096}},
     kRow49},
    {"test_read_format_rar5_unicode.rar", {{"Без имени/👋🌎.txt", 13}}, kRow49},
    {"test_read_format_rar5_symlink.rar", {{"Без имени/file.txt", 5}}, kRow49},
    {"test_read_format_rar5_multiple_files_solid.rar",
     {{"Без имени/test1.bin", 4096},
      {"Без имени/test2.bin", 4096},
      {"Без имени/test3.bin", 4096},
      {"Без имени/test4.bin", 4096}},
     kRow49},
    {"test_read_format_rar5_encrypted.rar", {{"Без имени/a.txt", 18}}, kRow48},
    {"test_read_format_rar5_encrypted_filenames.rar", {}, kRow46},
    {"test_read_format_rar5_bad_tables.rar", {}, kRow48},
    {"test_read_format_rar5_dirdata.rar", {}, kRow49},
    {"test_read_format_rar5_bad_window_sz_in_mltarc_file.rar", {}, kRow48},
};

class UnpackingFixtures : public Unpacking, public testing::WithParamInterface<FixtureCase> {};

TEST_P(UnpackingFixtures, EndAsTheLibraryAllows) {
    const FixtureCase& c = GetParam();
    testsupport::Watchdog watchdog(90s, c.file); // two of them loop a careless reader
    // The fixture is copied into the job folder, because a found base would remove the archive.
    // The original in KESTROM_RAR_FIXTURES is left untouched.
    fs::copy_file(fs::path(KESTROM_RAR_FIXTURES) / c.file, JobNative() / c.file);
    const std::string archive = job + c.file;
    std::string text = archive;

    EXPECT_FALSE(UnpackArchive(text, job, 0));

    // Only an archive that cannot be opened (kRow46) keeps its path in text. Every other ending
    // empties it.
    EXPECT_EQ(text, c.lastRow == kRow46 ? archive : "");
    Files want = c.files;
    // The copied archive always stays, because no fixture yields a base. Its size matches the
    // original in the fixtures folder.
    want[c.file] = fs::file_size(fs::path(KESTROM_RAR_FIXTURES) / c.file);
    EXPECT_EQ(Tree(), want);
    EXPECT_EQ(Log(), Row44(archive) + c.lastRow);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, UnpackingFixtures, testing::ValuesIn(kFixtures), [](const auto& info) {
    std::string name = info.param.file;
    // Drops the 17-character prefix "test_read_format_" and the 4-character ".rar", 21 in all. For
    // example, "test_read_format_rar_invalid1.rar" (33 characters) becomes substr(17, 12), which
    // is "rar_invalid1".
    return name.substr(std::string("test_read_format_").size(), name.size() - 21);
});

} // namespace
