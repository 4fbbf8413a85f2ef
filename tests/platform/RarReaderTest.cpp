/*
 * Tests the RAR reader's open, read-header and process-file interface against libarchive's RAR
 * fixtures and against archives written on the fly by the support RarWriter. Open fills
 * RAROpenArchiveDataEx and returns the handle as a RarArchivePtr. List and ExtractAll drive the
 * read loop, recording each header as an Entry and the code that ended the run in a Pass. The
 * tests rely on this call order: RARReadHeaderEx comes before each RARProcessFileW, with at most
 * one process call per header; a header read with no process call skips that entry; and the first
 * code that is not ERAR_SUCCESS ends the archive for every later read. Most tests then compare the
 * extracted tree through Tree to show that only entries that succeeded left anything on disk.
 */
#include "platform/RarReader.h"
#include "platform/Paths.h"
#include "support/RarWriter.h"
#include "support/TempFolder.h"
#include "support/Watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;
using testsupport::RarDamage;
using testsupport::RarWriter;
using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::Watchdog;
using testsupport::WriteFile;
namespace fs = std::filesystem;

namespace {

std::string Fixture(const char* name) {
    // The fixture folder is given in native form, but the reader takes Windows-form names, so the
    // path is converted first.
    return FromNativePath(std::string(KESTROM_RAR_FIXTURES) + "/" + name);
}

// The open code is passed back through openResult, so failure tests can check it even when no
// handle comes back.
RarArchivePtr Open(const std::string& archive, int& openResult) {
    RAROpenArchiveDataEx data;
    data.ArcNameW = archive;
    data.OpenMode = RAR_OM_EXTRACT;
    // The comment buffer only has to live through RAROpenArchiveEx, which is called before it goes
    // out of scope.
    std::string comment(16384, '\0');
    data.CmtBuf = comment.data();
    data.CmtBufSize = static_cast<unsigned>(comment.size());
    RarArchivePtr handle(RAROpenArchiveEx(data));
    openResult = static_cast<int>(data.OpenResult);
    // A handle must come back exactly when the open code is ERAR_SUCCESS.
    EXPECT_EQ(handle == nullptr, openResult != ERAR_SUCCESS);
    return handle;
}

struct Entry {
    std::string name;   // empty: not compared (the damaged fixtures' names are noise)
    char kind;          // 'f' file, 'd' folder
    std::uint64_t size; // of the extracted file; 0 for a folder
};

// The size stays 0 until the entry is extracted.
Entry ToEntry(const RARHeaderDataEx& h) {
    // The directory attribute bit alone decides between 'd' and 'f'.
    return {h.FileNameW, (h.FileAttr & RAR_ATTR_DIRECTORY) ? 'd' : 'f', 0};
}

// A relative name without ".." can be written below a test folder as it stands.
bool PlainRelative(const std::string& name) {
    // Empty names and names rooted with a backslash are never plain.
    if (name.empty() || name[0] == '\\')
        return false;
    // Wrapping the name in backslashes lets one search find ".." as its first, middle or last
    // component: "a\\.." becomes "\\a\\..\\", which contains "\\..\\".
    return ("\\" + name + "\\").find("\\..\\") == std::string::npos;
}

// Every file and folder below root; fails on anything else (a link above all).
std::set<std::string> Tree(const fs::path& root) {
    std::set<std::string> found;
    for (const auto& it : fs::recursive_directory_iterator(root)) {
        // symlink_status looks at a link itself rather than its target, so any link makes the
        // check below fail.
        const auto st = fs::symlink_status(it.path());
        EXPECT_TRUE(fs::is_regular_file(st) || fs::is_directory(st)) << it.path();
        // Folders get a trailing "/", so a folder and a file of the same name compare as
        // different.
        found.insert(fs::relative(it.path(), root).string() + (fs::is_directory(st) ? "/" : ""));
    }
    return found;
}

struct Pass {
    int openResult = ERAR_SUCCESS;
    std::vector<Entry> entries; // the headers read (listing) or the entries extracted
    int end = ERAR_SUCCESS;     // the code that ended the run
};

// Reads every header and leaves its data.
Pass List(const std::string& archive) {
    Pass run;
    auto h = Open(archive, run.openResult);
    if (!h)
        return run;
    RARHeaderDataEx header;
    // The guard caps a run at 1000 headers, so a reader that never reports an end cannot hang the
    // loop.
    for (int guard = 0; guard < 1000; ++guard) {
        if ((run.end = RARReadHeaderEx(h.get(), header)) != ERAR_SUCCESS)
            break;
        run.entries.push_back(ToEntry(header)); // its data are passed over by the next read
    }
    // One more read after the end must return the same code.
    EXPECT_EQ(RARReadHeaderEx(h.get(), header), run.end) << "the end is final";
    return run;
}

// Extracts every entry below dest (as its own name, or as entryN for a name that is not a plain
// relative one), until the first code that is not ERAR_SUCCESS.
Pass ExtractAll(const std::string& archive, const TempFolder& dest) {
    Pass run;
    auto h = Open(archive, run.openResult);
    if (!h)
        return run;
    RARHeaderDataEx header;
    for (int guard = 0; guard < 1000; ++guard) {
        if ((run.end = RARReadHeaderEx(h.get(), header)) != ERAR_SUCCESS)
            break;
        const std::string target =
            dest.Win(PlainRelative(header.FileNameW) ? header.FileNameW : "entry" + std::to_string(guard));
        if ((run.end = RARProcessFileW(h.get(), RAR_EXTRACT, target)) != ERAR_SUCCESS)
            break;
        Entry& entry = run.entries.emplace_back(ToEntry(header));
        // Folders keep size 0 because they have no file size.
        if (!fs::is_directory(ToNativePath(target)))
            entry.size = fs::file_size(ToNativePath(target));
    }
    EXPECT_EQ(RARReadHeaderEx(h.get(), header), run.end) << "nothing is read after the end";
    return run;
}

struct FixtureCase {
    const char* file;
    int openResult;
    std::vector<Entry> listing; // headers of a pass that skips every entry's data
    int listEnd;
    std::size_t extracted; // entries extracted before the extraction pass ends
    int extractEnd;
};

std::ostream& operator<<(std::ostream& os, const FixtureCase& c) {
    return os << c.file;
}

const std::vector<Entry> kFourTexts = {
    {"a.txt", 'f', 18}, {"b.txt", 'f', 18}, {"c.txt", 'f', 18}, {"d.txt", 'f', 18}};

// The listing skips every entry's data, so it can get further than extraction. For example,
// multi_lzss_blocks lists one entry yet extracts none, ending with ERAR_BAD_DATA. The two
// encrypted-filename fixtures already fail at open with ERAR_BAD_DATA, so no header is read and
// both end codes stay at their initial ERAR_SUCCESS.
const FixtureCase kFixtures[] = {
    {"test_read_format_rar_compress_normal.rar",
     0,
     {{"LibarchiveAddingTest.html", 'f', 20111},
      {"testdir\\test.txt", 'f', 20},
      {"testdir\\LibarchiveAddingTest.html", 'f', 20111},
      {"testdir", 'd', 0},
      {"testemptydir", 'd', 0}},
     ERAR_END_ARCHIVE,
     5,
     ERAR_END_ARCHIVE},
    {"test_read_format_rar_unicode.rar",
     0,
     {{"表だよ\\新しいフォルダ\\新規テキスト ドキュメント.txt", 'f', 0},
      {"表だよ\\漢字長いファイル名long-filename-in-漢字.txt", 'f', 5},
      {"表だよ\\新しいフォルダ", 'd', 0},
      {"表だよ", 'd', 0},
      {"abcdefghijklmnopqrsテスト.txt", 'f', 16}},
     ERAR_END_ARCHIVE,
     5,
     ERAR_END_ARCHIVE},
    {"test_read_format_rar_multi_lzss_blocks.rar",
     0,
     {{"multi_lzss_blocks_test.txt", 'f', 20131111}},
     ERAR_END_ARCHIVE,
     0,
     ERAR_BAD_DATA},
    {"test_read_format_rar_ppmd_lzss_conversion.rar",
     0,
     {{"ppmd_lzss_conversion_test.txt", 'f', 241647978}},
     ERAR_END_ARCHIVE,
     0,
     ERAR_BAD_DATA},
    {"test_read_format_rar4_encrypted.rar",
     0,
     {{"a.txt", 'f', 18}, {"b.txt", 'f', 18}, {"c.txt", 'f', 18}, {"d.txt", 'f', 18}},
     ERAR_END_ARCHIVE,
     1,
     ERAR_MISSING_PASSWORD},
    {"test_read_format_rar4_encrypted_filenames.rar", ERAR_BAD_DATA, {}, ERAR_SUCCESS, 0, ERAR_SUCCESS},
    {"test_read_format_rar4_solid_encrypted.rar",
     0,
     {{"a.txt", 'f', 18}},
     ERAR_BAD_DATA,
     0,
     ERAR_MISSING_PASSWORD},
    {"test_read_format_rar_invalid1.rar", 0, {{"test", 'f', 3}}, ERAR_BAD_DATA, 0, ERAR_BAD_DATA},
    {"test_read_format_rar5_win32.rar",
     0,
     {{"testdir", 'd', 0},
      {"test.bin", 'f', 1200},
      {"test1.bin", 'f', 4096},
      {"test2.bin", 'f', 4096},
      {"test3.bin", 'f', 4096},
      {"test4.bin", 'f', 4096},
      {"test5.bin", 'f', 4096},
      {"test6.bin", 'f', 4096}},
     ERAR_END_ARCHIVE,
     8,
     ERAR_END_ARCHIVE},
    {"test_read_format_rar5_unicode.rar", 0, {{"👋🌎.txt", 'f', 13}}, ERAR_END_ARCHIVE, 1, ERAR_END_ARCHIVE},
    {"test_read_format_rar5_symlink.rar",
     0,
     {{"file.txt", 'f', 5}, {"dir", 'd', 0}},
     ERAR_END_ARCHIVE,
     2,
     ERAR_END_ARCHIVE},
    {"test_read_format_rar5_multiple_files_solid.rar",
     0,
     {{"test1.bin", 'f', 4096}, {"test2.bin", 'f', 4096}, {"test3.bin", 'f', 4096}, {"test4.bin", 'f', 4096}},
     ERAR_END_ARCHIVE,
     4,
     ERAR_END_ARCHIVE},
    {"test_read_format_rar5_encrypted.rar", 0, kFourTexts, ERAR_END_ARCHIVE, 1, ERAR_BAD_DATA},
    {"test_read_format_rar5_encrypted_filenames.rar", ERAR_BAD_DATA, {}, ERAR_SUCCESS, 0, ERAR_SUCCESS},
    {"test_read_format_rar5_bad_tables.rar",
     0,
     {{"bad_tables.txt", 'f', 64}},
     ERAR_END_ARCHIVE,
     0,
     ERAR_BAD_DATA},
    {"test_read_format_rar5_dirdata.rar", 0, {{"", 'd', 0}}, ERAR_BAD_DATA, 1, ERAR_BAD_DATA},
    {"test_read_format_rar5_bad_window_sz_in_mltarc_file.rar",
     0,
     {{"", 'f', 32}, {"", 'f', 32}},
     ERAR_BAD_DATA,
     0,
     ERAR_BAD_DATA},
};

class RarFixture : public ::testing::TestWithParam<FixtureCase> {};

// Sizes count only for extracted entries.
void ExpectEntries(const std::vector<Entry>& got, const std::vector<Entry>& want, bool extracted) {
    // ASSERT stops the comparison before the loop could index past the shorter list.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, want[i].kind) << i;
        if (extracted) {
            EXPECT_EQ(got[i].size, want[i].size) << i;
        }
        if (!want[i].name.empty()) {
            EXPECT_EQ(got[i].name, want[i].name) << i;
        }
    }
}

} // namespace

TEST_P(RarFixture, ListsAndExtractsAsFarAsLibarchiveCan) {
    const FixtureCase& c = GetParam();
    Watchdog watchdog(60s, c.file); // two of the damaged archives loop a reader that reads on
    const std::string archive = Fixture(c.file);

    const Pass listed = List(archive);
    EXPECT_EQ(listed.openResult, c.openResult);
    ExpectEntries(listed.entries, c.listing, false);
    EXPECT_EQ(listed.end, c.listEnd);

    TempFolder dest;
    const Pass extracted = ExtractAll(archive, dest);
    EXPECT_EQ(extracted.openResult, c.openResult);
    EXPECT_EQ(extracted.end, c.extractEnd);
    // This keeps the slice below within the listing.
    ASSERT_LE(c.extracted, c.listing.size());
    // The extracted entries must be the first c.extracted entries of the listing, and only here
    // are their sizes compared.
    ExpectEntries(extracted.entries, {c.listing.begin(), c.listing.begin() + static_cast<long>(c.extracted)},
                  true);

    // Exactly the entries that succeeded are on disk: no link, no partial file, no temporary file.
    std::set<std::string> expected;
    for (std::size_t i = 0; i < extracted.entries.size(); ++i) {
        const Entry& e = extracted.entries[i];
        // The entryN name here matches ExtractAll's only because extraction stops at the first
        // failure, which keeps i equal to that loop's guard.
        std::string rel = PlainRelative(e.name) ? e.name : "entry" + std::to_string(i);
        std::replace(rel.begin(), rel.end(), '\\', '/');
        // Each parent folder is added as a prefix: "testdir/test.txt" adds "testdir/" as well as
        // the file itself.
        for (auto slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1))
            expected.insert(rel.substr(0, slash + 1));
        expected.insert(rel + (e.kind == 'd' ? "/" : ""));
    }
    EXPECT_EQ(Tree(dest.Native()), expected);
}

// The test name drops the "test_read_format_" prefix and the four characters ".rar":
// "test_read_format_rar5_win32.rar" becomes "rar5_win32".
INSTANTIATE_TEST_SUITE_P(Fixtures, RarFixture, ::testing::ValuesIn(kFixtures), [](const auto& info) {
    std::string name = info.param.file;
    name = name.substr(std::string("test_read_format_").size());
    name = name.substr(0, name.size() - 4);
    return name;
});

// In a solid archive an entry's data are unpacked in sequence with the earlier ones. Skipping
// three entries and then extracting the fourth must give the same bytes as a full extraction.
TEST(RarReader, SolidRar5EntryExtractsAloneAfterSkippedOnes) {
    Watchdog watchdog(60s);
    const std::string archive = Fixture("test_read_format_rar5_multiple_files_solid.rar");
    TempFolder all;
    ASSERT_EQ(ExtractAll(archive, all).end, ERAR_END_ARCHIVE);

    TempFolder last;
    int open = 0;
    auto h = Open(archive, open);
    ASSERT_TRUE(h);
    RARHeaderDataEx header;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(RARReadHeaderEx(h.get(), header), ERAR_SUCCESS); // left without a call: skipped
    }
    ASSERT_EQ(RARReadHeaderEx(h.get(), header), ERAR_SUCCESS);
    ASSERT_EQ(header.FileNameW, "test4.bin");
    ASSERT_EQ(RARProcessFileW(h.get(), RAR_EXTRACT, last.Win("four.bin")), ERAR_SUCCESS);
    EXPECT_EQ(ReadFile(last.Native() / "four.bin"), ReadFile(all.Native() / "test4.bin"));
}

TEST(RarReader, ReadOnlyEntryIsReportedSo) {
    int open = 0;
    auto h = Open(Fixture("test_read_format_rar5_win32.rar"), open);
    ASSERT_TRUE(h);
    RARHeaderDataEx header;
    std::vector<std::string> readOnly;
    while (RARReadHeaderEx(h.get(), header) == ERAR_SUCCESS)
        if (header.FileAttr & RAR_ATTR_READONLY)
            readOnly.push_back(header.FileNameW);
    // In that fixture only test2.bin has the read-only attribute.
    EXPECT_EQ(readOnly, std::vector<std::string>{"test2.bin"});
}

// RAR 4 Unicode names come out whatever the process locale is, on any thread.
TEST(RarReader, UnicodeNamesOnAWorkerThreadInTheCLocale) {
    // The test only shows something if the process really is in the C locale.
    ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    TempFolder t;
    {
        RarWriter w(t.Native() / "u.rar");
        w.AddFile("Без имени\\база №1.xkr", "base");
        // This name is stored with a forward slash and is reported with a backslash, as the
        // expected names below show.
        w.AddFile("Ελληνικά/😀.txt", "emoji");
    }
    std::vector<std::string> names;
    int end = 0;
    // Reading on another thread shows that name decoding does not depend on per-thread state. An
    // ASSERT inside the lambda returns only from the lambda.
    std::thread worker([&] {
        int open = 0;
        auto h = Open(t.Win("u.rar"), open);
        ASSERT_TRUE(h);
        RARHeaderDataEx header;
        while ((end = RARReadHeaderEx(h.get(), header)) == ERAR_SUCCESS) {
            names.push_back(header.FileNameW);
            ASSERT_EQ(RARProcessFileW(h.get(), RAR_EXTRACT, t.Win("out\\" + header.FileNameW)), ERAR_SUCCESS);
        }
    });
    worker.join();
    EXPECT_EQ(end, ERAR_END_ARCHIVE);
    EXPECT_EQ(names, (std::vector<std::string>{"Без имени\\база №1.xkr", "Ελληνικά\\😀.txt"}));
    EXPECT_EQ(ReadFile(t.Native() / "out" / "Без имени" / "база №1.xkr"), "base");
    EXPECT_EQ(ReadFile(t.Native() / "out" / "Ελληνικά" / "😀.txt"), "emoji");
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C") << "the process locale is left alone";
}

// Names are reported as stored, links never; each entry lands exactly where the caller says.
TEST(RarReader, HostileNamesAndLinksNeverPlaceAFile) {
    TempFolder t;
    {
        RarWriter w(t.Native() / "a.rar");
        w.AddFolder("Top");
        w.AddSymlink("Top\\up", "..");
        w.AddFile("Top\\..\\..\\evil.txt", "evil");
        w.AddFile("\\abs\\x.txt", "abs");
        w.AddSymlink("passwd", "/etc/passwd");
        w.AddFile("Top\\up\\through-link.txt", "link");
        w.AddFile("ok.txt", "ok");
    }
    int open = 0;
    auto h = Open(t.Win("a.rar"), open);
    ASSERT_TRUE(h);
    RARHeaderDataEx header;
    std::vector<std::string> names;
    int n = 0;
    while (RARReadHeaderEx(h.get(), header) == ERAR_SUCCESS) {
        names.push_back(header.FileNameW);
        // Each entry goes to a numbered target below work\\deep, so the stored names never choose
        // where data land.
        ASSERT_EQ(RARProcessFileW(h.get(), RAR_EXTRACT, t.Win("work\\deep\\" + std::to_string(n++))),
                  ERAR_SUCCESS);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Top", "Top\\..\\..\\evil.txt", "\\abs\\x.txt",
                                               "Top\\up\\through-link.txt", "ok.txt"}));
    // Target 0 is the folder "Top" and targets 1 to 4 are plain files. The file stored through the
    // link name is just work/deep/3.
    EXPECT_EQ(Tree(t.Native()),
              (std::set<std::string>{"a.rar", "work/", "work/deep/", "work/deep/0/", "work/deep/1",
                                     "work/deep/2", "work/deep/3", "work/deep/4"}));
    EXPECT_EQ(ReadFile(t.Native() / "work/deep/1"), "evil");
    // The rooted stored name did not reach the file system root.
    EXPECT_FALSE(fs::exists("/abs/x.txt"));
}

struct DamageCase {
    const char* what;
    RarDamage damage;
    bool encrypted;
    int openResult; // with the damaged entry first
    int result;     // reading or extracting the damaged entry after a sound one
};

std::ostream& operator<<(std::ostream& os, const DamageCase& c) {
    return os << c.what;
}

class RarDamaged : public ::testing::TestWithParam<DamageCase> {};

TEST_P(RarDamaged, FailsAndLeavesNothingOfTheEntry) {
    const DamageCase& c = GetParam();
    TempFolder t;
    const testsupport::RarFileOptions bad{.damage = c.damage, .encrypted = c.encrypted};
    {
        RarWriter first(t.Native() / "first.rar");
        first.AddFile("x.txt", "new data", bad);
        RarWriter second(t.Native() / "second.rar");
        second.AddFile("a.txt", "sound");
        second.AddFile("x.txt", "new data", bad);
        second.AddFile("z.txt", "after");
    }
    int open = 0;
    // With the damaged entry alone in first.rar, the test shows whether the damage is already
    // caught at open.
    EXPECT_EQ(static_cast<bool>(Open(t.Win("first.rar"), open)), c.openResult == ERAR_SUCCESS);
    EXPECT_EQ(open, c.openResult);

    auto h = Open(t.Win("second.rar"), open);
    ASSERT_TRUE(h);
    RARHeaderDataEx header;
    ASSERT_EQ(RARReadHeaderEx(h.get(), header), ERAR_SUCCESS);
    ASSERT_EQ(RARProcessFileW(h.get(), RAR_EXTRACT, t.Win("out\\a.txt")), ERAR_SUCCESS);
    // Depending on the damage, the failure comes from the header read (a bad header CRC) or from
    // the extraction (a missing password).
    int r = RARReadHeaderEx(h.get(), header);
    if (r == ERAR_SUCCESS)
        r = RARProcessFileW(h.get(), RAR_EXTRACT, t.Win("out\\x.txt"));
    EXPECT_EQ(r, c.result);
    if (r != ERAR_SUCCESS) {
        EXPECT_EQ(RARReadHeaderEx(h.get(), header), r) << "the first failure ends the archive";
        // Only the sound entry is left in out.
        EXPECT_EQ(Tree(t.Native() / "out"), (std::set<std::string>{"a.txt"}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RarDamaged,
    ::testing::Values(DamageCase{"HeaderCrc", RarDamage::HeaderCrc, false, ERAR_BAD_DATA, ERAR_BAD_DATA},
                      DamageCase{"Encrypted", RarDamage::None, true, ERAR_SUCCESS, ERAR_MISSING_PASSWORD},
                      // libarchive 3.6.2 does not check stored RAR 4 data: only the MD5 of
                      // the whole archive catches this one
                      DamageCase{"CorruptStoredData", RarDamage::CorruptData, false, ERAR_SUCCESS,
                                 ERAR_SUCCESS}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(RarReader, TruncatedDataLeaveNoPartialFile) {
    TempFolder t;
    const std::string data(100000, 'd');
    // Cutting the archive from 100000 to 50000 bytes leaves the header readable but the data
    // short.
    testsupport::WriteRar(t.Native() / "a.rar", {{"big.bin", data}});
    fs::resize_file(t.Native() / "a.rar", 50000);
    int open = 0;
    auto h = Open(t.Win("a.rar"), open);
    ASSERT_TRUE(h);
    RARHeaderDataEx header;
    ASSERT_EQ(RARReadHeaderEx(h.get(), header), ERAR_SUCCESS);
    // The data end too soon, which is reported as ERAR_BAD_DATA.
    EXPECT_EQ(RARProcessFileW(h.get(), RAR_EXTRACT, t.Win("out\\big.bin")), ERAR_BAD_DATA);
    // No partial big.bin stays.
    EXPECT_EQ(Tree(t.Native() / "out"), std::set<std::string>{});
}

TEST(RarReader, OpenFailures) {
    TempFolder t;
    // The content starts with a ZIP signature, not a RAR one.
    WriteFile(t.Native() / "not.rar", "PK\x03\x04 this is no RAR archive");
    WriteFile(t.Native() / "empty.rar", "");
    fs::create_directory(t.Native() / "folder.rar");
    int open = 0;
    EXPECT_FALSE(Open(t.Win("missing.rar"), open));
    EXPECT_EQ(open, ERAR_EOPEN);
    EXPECT_FALSE(Open(t.Win("folder.rar"), open));
    EXPECT_EQ(open, ERAR_EOPEN);
    // A path with a drive has no native place, so opening it fails like a missing file.
    EXPECT_FALSE(Open("D:\\a.rar", open));
    EXPECT_EQ(open, ERAR_EOPEN);
    EXPECT_FALSE(Open(t.Win("not.rar"), open));
    EXPECT_EQ(open, ERAR_BAD_ARCHIVE);
    EXPECT_FALSE(Open(t.Win("empty.rar"), open));
    EXPECT_EQ(open, ERAR_BAD_ARCHIVE);

    RAROpenArchiveDataEx listMode;
    listMode.ArcNameW = Fixture("test_read_format_rar5_win32.rar");
    listMode.OpenMode = 0;
    // Open mode 0 is refused with ERAR_UNKNOWN, and no handle comes back.
    EXPECT_EQ(RAROpenArchiveEx(listMode), nullptr);
    EXPECT_EQ(listMode.OpenResult, static_cast<unsigned>(ERAR_UNKNOWN));
    EXPECT_EQ(RARCloseArchive(nullptr), ERAR_ECLOSE);
}

TEST(RarReader, ArchiveWithoutEntriesOpensAndEnds) {
    TempFolder t;
    // Finish writes an archive that has no entries.
    RarWriter(t.Native() / "none.rar").Finish();
    int open = 0;
    auto h = Open(t.Win("none.rar"), open);
    ASSERT_TRUE(h);
    RARHeaderDataEx header;
    EXPECT_EQ(RARReadHeaderEx(h.get(), header), ERAR_END_ARCHIVE);
    // A process call after the end is refused.
    EXPECT_EQ(RARProcessFileW(h.get(), RAR_EXTRACT, t.Win("x")), ERAR_UNKNOWN);
}

TEST(RarReader, TargetsAndOperations) {
    TempFolder t;
    {
        RarWriter w(t.Native() / "a.rar");
        w.AddFile("one.txt", "1");
        w.AddFile("two.txt", "2");
        w.AddFolder("Folder");
        w.AddFile("three.txt", "3");
        w.AddFile("four.txt", "4");
    }
    int open = 0;
    auto h = Open(t.Win("a.rar"), open);
    ASSERT_TRUE(h);
    RARHeaderDataEx header;
    // A process call before any header has been read is refused.
    EXPECT_EQ(RARProcessFileW(h.get(), RAR_EXTRACT, t.Win("early")), ERAR_UNKNOWN) << "no header read yet";

    ASSERT_EQ(RARReadHeaderEx(h.get(), header), ERAR_SUCCESS);
    // An unknown operation is refused without using up the entry, since extracting it next still
    // succeeds.
    EXPECT_EQ(RARProcessFileW(h.get(), 7), ERAR_UNKNOWN);
    EXPECT_EQ(RARProcessFileW(h.get(), RAR_EXTRACT, t.Win("first.txt")), ERAR_SUCCESS);
    EXPECT_EQ(ReadFile(t.Native() / "first.txt"), "1");
    EXPECT_EQ(RARProcessFileW(h.get(), RAR_EXTRACT, t.Win("again.txt")), ERAR_UNKNOWN)
        << "one call per entry";

    ASSERT_EQ(RARReadHeaderEx(h.get(), header), ERAR_SUCCESS); // two.txt: left without a call

    ASSERT_EQ(RARReadHeaderEx(h.get(), header), ERAR_SUCCESS);
    ASSERT_EQ(header.FileNameW, "Folder");
    // A target with a trailing backslash is made as a folder, along with every missing level above
    // it.
    EXPECT_EQ(RARProcessFileW(h.get(), RAR_EXTRACT, t.Win("made\\of\\levels\\")), ERAR_SUCCESS);
    EXPECT_TRUE(fs::is_directory(t.Native() / "made" / "of" / "levels"));

    ASSERT_EQ(RARReadHeaderEx(h.get(), header), ERAR_SUCCESS);
    // Missing parent folders are made for a file's target too.
    EXPECT_EQ(RARProcessFileW(h.get(), RAR_EXTRACT, t.Win("new\\levels\\three.txt")), ERAR_SUCCESS);
    EXPECT_EQ(ReadFile(t.Native() / "new" / "levels" / "three.txt"), "3");

    ASSERT_EQ(RARReadHeaderEx(h.get(), header), ERAR_SUCCESS); // four.txt: left without a call
    EXPECT_EQ(RARReadHeaderEx(h.get(), header), ERAR_END_ARCHIVE);
}

// What has the name already, a file or a folder, stays as it was, and the archive ends there.
// (Links in a file's place: UnpackIntoLinksTest.)
TEST(RarReader, ATakenNameIsNeverReplaced) {
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "file");
        TempFolder t;
        testsupport::WriteRar(t.Native() / "a.rar", {{"one.txt", "1"}, {"two.txt", "2"}});
        if (folder)
            fs::create_directories(t.Native() / "taken" / "keep");
        else
            WriteFile(t.Native() / "taken", "old");
        int open = 0;
        auto h = Open(t.Win("a.rar"), open);
        ASSERT_TRUE(h);
        RARHeaderDataEx header;
        ASSERT_EQ(RARReadHeaderEx(h.get(), header), ERAR_SUCCESS);
        // An existing file or folder at the target is kept, and the entry fails with ERAR_ECREATE.
        EXPECT_EQ(RARProcessFileW(h.get(), RAR_EXTRACT, t.Win("taken")), ERAR_ECREATE);
        EXPECT_EQ(Tree(t.Native()), folder ? (std::set<std::string>{"a.rar", "taken/", "taken/keep/"})
                                           : (std::set<std::string>{"a.rar", "taken"}))
            << "no temporary file stays";
        if (!folder) {
            EXPECT_EQ(ReadFile(t.Native() / "taken"), "old");
        }
        // That failure then ends the archive.
        EXPECT_EQ(RARReadHeaderEx(h.get(), header), ERAR_ECREATE);
    }
}

// A name stored twice in one archive: the later entry's data replace the file the earlier one was
// written to, and only while the name still leads to that file; whatever else was put in its
// place meanwhile stays, and the archive ends there. (Right after itself, libarchive reads the
// name as the rest of the entry before: that fails as damaged data and leaves the first.)
TEST(RarReader, ANameWrittenByTheSameArchiveTakesTheLaterEntry) {
    const struct {
        const char* name;
        std::function<void(const fs::path& written)> meanwhile;
        const char* left; // in the name's place at the end
    } cases[] = {
        {"TheSameFile", [](const fs::path&) {}, "second"},
        {"AnotherFile",
         [](const fs::path& written) {
             fs::rename(written, written.parent_path() / "moved");
             WriteFile(written, "theirs");
         },
         "theirs"},
        {"ALinkToTheFile",
         [](const fs::path& written) {
             fs::rename(written, written.parent_path() / "moved");
             fs::create_symlink("moved", written);
         },
         "first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        testsupport::WriteRar(t.Native() / "a.rar",
                              {{"D\\x.txt", "first"}, {"D\\y.txt", "y"}, {"D\\x.txt", "second"}});
        int open = 0;
        auto h = Open(t.Win("a.rar"), open);
        ASSERT_TRUE(h);
        RARHeaderDataEx header;
        for (const char* name : {"D\\x.txt", "D\\y.txt"}) {
            ASSERT_EQ(RARReadHeaderEx(h.get(), header), ERAR_SUCCESS);
            ASSERT_EQ(RARProcessFileW(h.get(), RAR_EXTRACT, t.Win(name)), ERAR_SUCCESS);
        }
        c.meanwhile(t.Native() / "D" / "x.txt");
        ASSERT_EQ(RARReadHeaderEx(h.get(), header), ERAR_SUCCESS);
        // Only in the TheSameFile case does the name still lead to the file the first entry wrote,
        // so only there is the later entry written.
        const bool same = std::string(c.left) == "second";
        EXPECT_EQ(RARProcessFileW(h.get(), RAR_EXTRACT, t.Win("D\\x.txt")),
                  same ? ERAR_SUCCESS : ERAR_ECREATE);
        EXPECT_EQ(ReadFile(t.Native() / "D" / "x.txt"), c.left);
        if (!same) {
            // The file the first entry wrote keeps its data under the name it was moved to.
            EXPECT_EQ(ReadFile(t.Native() / "D" / "moved"), "first");
        }
    }

    TempFolder t;
    testsupport::WriteRar(t.Native() / "a.rar", {{"x.txt", "first"}, {"x.txt", "second"}});
    int open = 0;
    auto h = Open(t.Win("a.rar"), open);
    ASSERT_TRUE(h);
    RARHeaderDataEx header;
    ASSERT_EQ(RARReadHeaderEx(h.get(), header), ERAR_SUCCESS);
    ASSERT_EQ(RARProcessFileW(h.get(), RAR_EXTRACT, t.Win("x.txt")), ERAR_SUCCESS);
    ASSERT_EQ(RARReadHeaderEx(h.get(), header), ERAR_SUCCESS);
    // Duplicates right next to each other fail as bad data and leave the first file's content.
    EXPECT_EQ(RARProcessFileW(h.get(), RAR_EXTRACT, t.Win("x.txt")), ERAR_BAD_DATA);
    EXPECT_EQ(ReadFile(t.Native() / "x.txt"), "first");
}

TEST(RarReader, StreamedLargeEntryRoundTrips) {
    TempFolder t;
    // 5 MiB plus 123 bytes, so the size does not end on a MiB boundary.
    constexpr std::uint64_t kSize = (5u << 20) + 123;
    // Each byte depends only on its offset, so the writer can stream the data and the test can
    // rebuild the expected bytes independently.
    auto pattern = [](std::uint64_t offset, char* buffer, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i)
            buffer[i] = static_cast<char>(((offset + i) * 2654435761u) >> 13);
    };
    {
        RarWriter w(t.Native() / "big.rar");
        w.AddFile("big.bin", kSize, pattern);
    }
    int open = 0;
    auto h = Open(t.Win("big.rar"), open);
    ASSERT_TRUE(h);
    RARHeaderDataEx header;
    ASSERT_EQ(RARReadHeaderEx(h.get(), header), ERAR_SUCCESS);
    ASSERT_EQ(RARProcessFileW(h.get(), RAR_EXTRACT, t.Win("big.bin")), ERAR_SUCCESS);
    std::string expected(kSize, '\0');
    pattern(0, expected.data(), expected.size());
    // EXPECT_TRUE on the comparison avoids printing megabytes of data on failure.
    EXPECT_TRUE(ReadFile(t.Native() / "big.bin") == expected);
}

TEST(RarReader, AWriteCheckSeesEveryByteAndARefusalLeavesNothing) {
    TempFolder t;
    constexpr std::uint64_t kSize = (3u << 20) + 77;
    testsupport::WriteRar(t.Native() / "a.rar", {{"a.bin", std::string(kSize, 'a')}, {"b.bin", "b"}});
    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse);
        int open = 0;
        auto h = Open(t.Win("a.rar"), open);
        ASSERT_TRUE(h);
        RARHeaderDataEx header;
        ASSERT_EQ(RARReadHeaderEx(h.get(), header), ERAR_SUCCESS);
        // The header reports the full unpacked size before any data are read.
        EXPECT_EQ(header.UnpSize, static_cast<std::int64_t>(kSize));
        std::uint64_t seen = 0;
        // The refusal comes once more than a MiB was offered, as when a header's size lied.
        const auto check = [&](std::size_t bytes) {
            seen += bytes;
            // The check refuses once the running total passes 1048576 bytes, so the first call
            // that takes the total past that point fails.
            return !refuse || seen <= (1u << 20);
        };
        EXPECT_EQ(RARProcessFileW(h.get(), RAR_EXTRACT, t.Win("out\\a.bin"), check),
                  refuse ? ERAR_EWRITE : ERAR_SUCCESS);
        if (refuse) {
            EXPECT_EQ(Tree(t.Native() / "out"), std::set<std::string>{}) << "no part of the entry stays";
            EXPECT_NE(RARReadHeaderEx(h.get(), header), ERAR_SUCCESS) << "the archive ends there";
        } else {
            // The sizes passed to the check add up to exactly the entry's size.
            EXPECT_EQ(seen, kSize);
            EXPECT_EQ(fs::file_size(t.Native() / "out" / "a.bin"), kSize);
            // out is removed so the refusing pass starts with no out folder.
            fs::remove_all(t.Native() / "out");
        }
    }
}
