/*
 * Tests File and the whole-file helpers. Reads come in full blocks until a count of 0 at the end,
 * and a read error gives no value rather than a short count. WriteFileAtomically and
 * CopyFileAtomically put the new bytes under the name in one step: the mode is kept, links are
 * written through, and folders and read-only files are refused. A failed or raced save leaves the
 * old bytes and no extra names, which Leftovers checks by listing every name in the folder not
 * expected there.
 */
#include "platform/File.h"
#include "platform/Paths.h"
#include "support/TempFolder.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace platform;
using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::WriteFile;
namespace fs = std::filesystem;

namespace {

// Names in the folder other than the ones given: what a save left behind.
std::vector<std::string> Leftovers(const TempFolder& t, const std::set<std::string>& expected) {
    // An empty result means the folder holds only the expected names.
    std::vector<std::string> extra;
    for (const auto& entry : fs::directory_iterator(t.Native()))
        if (!expected.count(entry.path().filename().string()))
            extra.push_back(entry.path().filename().string());
    return extra;
}

} // namespace

TEST(File, ReadsInFullBlocksUntilTheEnd) {
    TempFolder t;
    WriteFile(t.Native() / "f.bin", std::string(10, 'x'));
    File file;
    ASSERT_TRUE(file.OpenForReading(t.Win("f.bin")));
    char buf[4];
    // 10 bytes in blocks of 4 come as 4, 4, 2, then 0 once the end is reached.
    EXPECT_EQ(file.Read(buf, 4), 4u);
    EXPECT_EQ(file.Read(buf, 4), 4u);
    EXPECT_EQ(file.Read(buf, 4), 2u);
    EXPECT_EQ(file.Read(buf, 4), 0u);
    // Moving hands the open file over and leaves the source closed.
    File moved = std::move(file);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(moved.IsOpen());
}

TEST(File, OpenRefusesFoldersMissingFilesAndDrives) {
    TempFolder t;
    File file;
    EXPECT_FALSE(file.OpenForReading(t.Win()));
    EXPECT_FALSE(file.OpenForReading(t.Win("none.bin")));
    // Drive D: stands for a drive that does not exist.
    EXPECT_FALSE(file.OpenForReading("D:\\f.bin"));
    EXPECT_FALSE(ReadWholeFile(t.Win()).has_value());
}

TEST(File, ReadErrorIsNoShortRead) {
    // The process's own memory at address 0 cannot be read: the file opens, its first read fails.
    File file;
    ASSERT_TRUE(file.OpenForReading("\\proc\\self\\mem"));
    char buf[16];
    // An error gives no value, which keeps it apart from the 0 returned at the end of a file.
    EXPECT_FALSE(file.Read(buf, sizeof buf).has_value());
    // ReadWholeFile fails as a whole instead of returning what it got before the error.
    EXPECT_FALSE(ReadWholeFile("\\proc\\self\\mem").has_value());
}

TEST(File, ReadWholeFileGivesEveryByte) {
    TempFolder t;
    std::string bytes;
    // 7 and 256 share no factor, so i * 7 cast to char runs through all 256 byte values, NUL
    // included.
    for (int i = 0; i < 200000; ++i)
        bytes += static_cast<char>(i * 7);
    WriteFile(t.Native() / "f.bin", bytes);
    EXPECT_EQ(ReadWholeFile(t.Win("f.bin")), bytes);
    WriteFile(t.Native() / "empty", "");
    // An empty file gives an empty string, not a failure.
    EXPECT_EQ(ReadWholeFile(t.Win("empty")), "");
}

TEST(WriteFileAtomically, CreatesAndReplacesLeavingNothingBeside) {
    TempFolder t;
    ASSERT_TRUE(WriteFileAtomically(t.Win("a.xml"), "first"));
    EXPECT_EQ(ReadFile(t.Native() / "a.xml"), "first");
    // The mode is changed so the replacing save can be shown to keep it.
    fs::permissions(t.Native() / "a.xml", fs::perms(0640));
    ASSERT_TRUE(WriteFileAtomically(t.Win("a.xml"), "second, longer"));
    EXPECT_EQ(ReadFile(t.Native() / "a.xml"), "second, longer");
    EXPECT_EQ(fs::status(t.Native() / "a.xml").permissions(), fs::perms(0640)) << "keeps its mode";
    EXPECT_TRUE(Leftovers(t, {"a.xml"}).empty());
}

TEST(WriteFileAtomically, WritesThroughALink) {
    TempFolder t;
    WriteFile(t.Native() / "real.xml", "old");
    fs::create_symlink(t.Native() / "real.xml", t.Native() / "link.xml");
    ASSERT_TRUE(WriteFileAtomically(t.Win("link.xml"), "new"));
    // The link stays a link; the new bytes land in the file it points to.
    EXPECT_TRUE(fs::is_symlink(t.Native() / "link.xml"));
    EXPECT_EQ(ReadFile(t.Native() / "real.xml"), "new");
}

TEST(WriteFileAtomically, RefusesWhatItMustNotReplace) {
    TempFolder t;
    fs::create_directory(t.Native() / "dir.xml");
    EXPECT_FALSE(WriteFileAtomically(t.Win("dir.xml"), "x"));
    EXPECT_TRUE(fs::is_directory(t.Native() / "dir.xml"));

    WriteFile(t.Native() / "ro.xml", "old");
    // Mode 0444 makes the file read-only; root could still write it, but the save refuses anyway.
    fs::permissions(t.Native() / "ro.xml", fs::perms(0444));
    EXPECT_FALSE(WriteFileAtomically(t.Win("ro.xml"), "new")) << "a read-only file stays, root or not";
    EXPECT_EQ(ReadFile(t.Native() / "ro.xml"), "old");

    EXPECT_FALSE(WriteFileAtomically(t.Win("missing\\a.xml"), "x"));
    EXPECT_FALSE(WriteFileAtomically("D:\\a.xml", "x"));
    // None of the refused saves left a temporary name behind.
    EXPECT_TRUE(Leftovers(t, {"dir.xml", "ro.xml"}).empty());
}

TEST(WriteFileAtomically, FullDiskKeepsTheOldFile) {
    TempFolder t;
    WriteFile(t.Native() / "g.xml", "old content");
    // A file size limit makes the write fail part way, as a full disk does.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // A limit of 4096 bytes against 100000 to write makes the save fail part way.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool ok = WriteFileAtomically(t.Win("g.xml"), std::string(100000, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_FALSE(ok);
    EXPECT_EQ(ReadFile(t.Native() / "g.xml"), "old content");
    EXPECT_TRUE(Leftovers(t, {"g.xml"}).empty());
}

// Another account that may write in the folder reads the process id from one temporary name and
// makes the names that follow it, as links to a file of the user's: the save of either kind still
// goes through, and nothing it finds there is touched.
TEST(WriteFileAtomically, NamesMadeAheadNeverBlockASave) {
    TempFolder t;
    WriteFile(t.Native() / "victim", "the user's own");
    WriteFile(t.Native() / "from.bin", "copied");
    std::set<std::string> ahead = {"victim", "from.bin", "global.xml", "copy.bin"};
    for (const char* target : {"global.xml", "copy.bin"}) {
        // The names take the form .<target>.<pid>-<n>.tmp for n from 0 to 999, each a link to
        // "victim".
        for (int n = 0; n < 1000; ++n) {
            const std::string name = "." + std::string(target) + "." + std::to_string(::getpid()) + "-" +
                                     std::to_string(n) + ".tmp";
            fs::create_symlink(t.Native() / "victim", t.Native() / name);
            ahead.insert(name);
        }
    }
    EXPECT_TRUE(WriteFileAtomically(t.Win("global.xml"), "saved"));
    EXPECT_TRUE(CopyFileAtomically(t.Win("from.bin"), t.Win("copy.bin")));
    EXPECT_EQ(ReadFile(t.Native() / "global.xml"), "saved");
    EXPECT_EQ(ReadFile(t.Native() / "copy.bin"), "copied");
    // "victim" keeps its bytes, so neither save wrote through one of the links.
    EXPECT_EQ(ReadFile(t.Native() / "victim"), "the user's own");
    // Every name made ahead is expected; anything else is a temporary name the saves left.
    EXPECT_TRUE(Leftovers(t, ahead).empty());
}

TEST(WriteFileAtomically, ReadOnlyFolderFailsCleanly) {
    TempFolder t;
    WriteFile(t.Native() / "g.xml", "old");
    testsupport::OpenToEveryone(t.Native());
    // The mode 0555 means the unprivileged account cannot create a temporary name beside g.xml;
    // only root would pass that.
    fs::permissions(t.Native(), fs::perms(0555));
    testsupport::RunUnprivileged([&] { EXPECT_FALSE(WriteFileAtomically(t.Win("g.xml"), "new")); });
    fs::permissions(t.Native(), fs::perms(0755));
    EXPECT_EQ(ReadFile(t.Native() / "g.xml"), "old");
}
