// Unpacking never follows a link it finds on disk: not in the place of a top-level folder or a
// sub-folder it fills, not in the place of a file it writes; and the archive unpacked is the file
// that was opened for its digest, whatever became of its name since, and deleted only while its
// name still names that file.
#include "engine/ArchiveUnpacking.h"

#include "foundation/Helpers.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/RarReader.h"
#include "support/EngineTest.h"
#include "support/ProgramFolder.h"
#include "support/RarWriter.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using testsupport::RarWriter;
using testsupport::ReadFile;

class IntoLinks : public testing::Test {
protected:
    void SetUp() override {
        testsupport::WriteSettingsFile(program.Native(), {{"LogEnabled", "1"}});
        ASSERT_TRUE(CreateAllFolders(job));
        fs::create_directories(outside);
    }
    fs::path JobNative() const { return platform::ToNativePath(job); }
    // Nothing was made in the folder outside the job's.
    void ExpectOutsideUntouched() const {
        EXPECT_TRUE(fs::is_empty(outside)) << fs::begin(fs::directory_iterator(outside))->path();
    }

    testsupport::ProgramFolder program;
    const std::string job = program.Win("Data\\Download\\20261215\\");
    const fs::path outside = program.Native() / "home";
};

struct PlantedLink {
    const char* name;
    const char* link; // below the job folder, native form
    bool dangling;    // names nothing, rather than the folder outside
};

void PrintTo(const PlantedLink& c, std::ostream* out) {
    *out << c.name;
}

class LinkInTheWay : public IntoLinks, public testing::WithParamInterface<PlantedLink> {};

TEST_P(LinkInTheWay, TheReaderNeitherFollowsNorReplacesIt) {
    const fs::path archive = program.Native() / "a.rar";
    {
        RarWriter w(archive);
        w.AddFile("Top\\sub\\x.xkr", "base");
    }
    fs::create_directories(JobNative() / "Top" / "sub");
    const fs::path link = JobNative() / GetParam().link;
    fs::remove_all(link);
    fs::create_symlink(GetParam().dangling ? outside / "missing" : outside, link);

    platform::RAROpenArchiveDataEx open;
    open.ArcNameW = platform::FromNativePath(archive.string());
    platform::RarArchivePtr handle(platform::RAROpenArchiveEx(open));
    ASSERT_TRUE(handle);
    platform::RARHeaderDataEx header;
    ASSERT_EQ(platform::RARReadHeaderEx(handle.get(), header), platform::ERAR_SUCCESS);
    EXPECT_EQ(
        platform::RARProcessFileW(handle.get(), platform::RAR_EXTRACT, job + "Top\\sub\\x.xkr", {}, job),
        platform::ERAR_ECREATE);

    ExpectOutsideUntouched();
    EXPECT_TRUE(fs::is_symlink(link));
}

const PlantedLink kLinks[] = {
    {"TopFolder", "Top", false},
    {"SubFolder", "Top/sub", false},
    {"File", "Top/sub/x.xkr", false},
    {"DanglingFile", "Top/sub/x.xkr", true},
};

INSTANTIATE_TEST_SUITE_P(Places, LinkInTheWay, testing::ValuesIn(kLinks),
                         [](const auto& info) { return std::string(info.param.name); });

// The folders of one entry serve the next without being opened again; what is done to them in
// between is seen as it would be by a first look.
struct Meanwhile {
    const char* name;
    const char* place; // below the job folder, native form; empty: the job folder itself
    enum { kFolderMovedOutForALink, kFolderMovedOutForANewOne, kLinkInTheFilesPlace } change;
};

void PrintTo(const Meanwhile& c, std::ostream* out) {
    *out << c.name;
}

class BetweenTwoEntries : public IntoLinks, public testing::WithParamInterface<Meanwhile> {};

TEST_P(BetweenTwoEntries, AFolderOfTheFirstIsLookedAtAgain) {
    const Meanwhile& c = GetParam();
    const std::string archive = program.Win("a.rar");
    {
        RarWriter w(platform::ToNativePath(archive));
        w.AddFile("Top\\sub\\a.txt", "first");
        w.AddFile("Top\\sub\\b.xkr", "second");
    }
    const fs::path place = *c.place != '\0' ? JobNative() / c.place : JobNative().parent_path();
    const fs::path moved = outside / "moved";
    bool changed = false;
    const auto change = [&] {
        if (changed || !fs::exists(JobNative() / "Top" / "sub" / "a.txt"))
            return false;
        changed = true;
        if (c.change == Meanwhile::kLinkInTheFilesPlace) {
            fs::create_symlink(outside / "b.xkr", place);
            return false;
        }
        fs::rename(place, moved);
        if (c.change == Meanwhile::kFolderMovedOutForALink)
            fs::create_symlink(moved, place);
        else
            fs::create_directory(place);
        return false;
    };

    std::string text = archive;
    const bool found = UnpackArchive(text, job, 0, nullptr, nullptr, nullptr, change);

    ASSERT_TRUE(changed);
    if (c.change == Meanwhile::kFolderMovedOutForANewOne) {
        EXPECT_TRUE(found);
        EXPECT_EQ(text, job + "Top\\sub\\b.xkr");
        EXPECT_EQ(ReadFile(JobNative() / "Top" / "sub" / "b.xkr"), "second");
    } else {
        EXPECT_FALSE(found);
        EXPECT_TRUE(fs::is_symlink(place));
        EXPECT_FALSE(fs::exists(JobNative() / "Top" / "sub" / "b.xkr"));
    }
    // Nothing of the second entry reached the folder moved out, nor through a link.
    for (const auto& e : fs::recursive_directory_iterator(outside))
        EXPECT_NE(e.path().filename(), "b.xkr") << e.path();
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "b.xkr")));
}

const Meanwhile kMeanwhile[] = {
    {"JobFolderToALink", "", Meanwhile::kFolderMovedOutForALink},
    {"TopFolderToALink", "Top", Meanwhile::kFolderMovedOutForALink},
    {"SubFolderToALink", "Top/sub", Meanwhile::kFolderMovedOutForALink},
    {"SubFolderMadeAgain", "Top/sub", Meanwhile::kFolderMovedOutForANewOne},
    {"LinkInTheSecondFilesPlace", "Top/sub/b.xkr", Meanwhile::kLinkInTheFilesPlace},
};

INSTANTIATE_TEST_SUITE_P(Changes, BetweenTwoEntries, testing::ValuesIn(kMeanwhile),
                         [](const auto& info) { return std::string(info.param.name); });

// A name taken by a link, whatever it names (nothing at all included), is a name taken: the top
// folder of the archive goes to the next free name, and the link stays as it is.
TEST_F(IntoLinks, ALinkInATopFoldersPlaceTakesItsName) {
    for (const fs::path& target : {outside, outside / "missing"}) {
        SCOPED_TRACE(target);
        fs::remove_all(JobNative());
        ASSERT_TRUE(CreateAllFolders(job));
        fs::create_symlink(target, JobNative() / "Data");
        const std::string archive = job + "b.rar";
        {
            RarWriter w(platform::ToNativePath(archive));
            w.AddFile("Data\\b.xkr", "base");
        }
        std::string text = archive;
        EXPECT_TRUE(UnpackArchive(text, job, 0));
        EXPECT_EQ(text, job + "Data(2)\\b.xkr");
        EXPECT_TRUE(fs::is_symlink(JobNative() / "Data"));
        ExpectOutsideUntouched();
    }
}

TEST_F(IntoLinks, TheArchiveUnpackedIsTheFileOpenedForItsDigest) {
    const std::string archive = job + "b.rar";
    {
        RarWriter w(platform::ToNativePath(archive));
        w.AddFile("Checked\\b.xkr", "checked");
    }
    platform::File opened;
    ASSERT_TRUE(opened.OpenForReading(archive, true));
    char first[4];
    ASSERT_TRUE(opened.Read(first, sizeof first).has_value()); // as the digest has read it to its end
    {
        RarWriter swapped(platform::ToNativePath(job + "other.rar"));
        swapped.AddFile("Swapped\\b.xkr", "swapped");
    }
    fs::rename(platform::ToNativePath(job + "other.rar"), platform::ToNativePath(archive));

    std::string text = archive;
    EXPECT_TRUE(UnpackArchive(text, job, 0, nullptr, nullptr, &opened));
    EXPECT_EQ(text, job + "Checked\\b.xkr");
    EXPECT_EQ(ReadFile(JobNative() / "Checked" / "b.xkr"), "checked");
    EXPECT_FALSE(fs::exists(JobNative() / "Swapped"));
    EXPECT_TRUE(fs::exists(platform::ToNativePath(archive)))
        << "the file now at its name is not the one unpacked";
}

// The archive goes at the end only while its name still names the file that was read: one put
// in its place during the unpacking stays, whether the archive was handed over open or by name.
TEST_F(IntoLinks, AnArchiveReplacedDuringTheUnpackingStays) {
    for (const bool handedOpen : {true, false}) {
        SCOPED_TRACE(handedOpen ? "open" : "by name");
        const std::string archive = job + "b.rar";
        const fs::path native = platform::ToNativePath(archive);
        testsupport::WriteRar(native, {{"Read\\b.xkr", "read"}, {"Read\\after.txt", "after"}});
        testsupport::WriteRar(native.string() + ".new", {{"Other\\b.xkr", "other"}});
        platform::File opened;
        ASSERT_TRUE(opened.OpenForReading(archive, true));
        const auto replaceOnceTheBaseIsOut = [&] {
            if (fs::exists(JobNative() / "Read" / "b.xkr") && fs::exists(native.string() + ".new"))
                fs::rename(native.string() + ".new", native);
            return false;
        };

        std::string text = archive;
        EXPECT_TRUE(UnpackArchive(text, job, 0, nullptr, nullptr, handedOpen ? &opened : nullptr,
                                  replaceOnceTheBaseIsOut));
        EXPECT_EQ(ReadFile(JobNative() / "Read" / "after.txt"), "after");
        EXPECT_FALSE(fs::exists(native.string() + ".new"));
        EXPECT_TRUE(fs::exists(native));
        fs::remove_all(JobNative() / "Read");
    }
}

TEST_F(IntoLinks, AnArchiveNameThatIsALinkIsNotOpenedForItsDigest) {
    const fs::path real = program.Native() / "real.rar";
    {
        RarWriter w(real);
        w.AddFile("b.xkr", "base");
    }
    fs::create_symlink(real, JobNative() / "b.rar");
    platform::File file;
    EXPECT_FALSE(file.OpenForReading(job + "b.rar", true));
    EXPECT_TRUE(file.OpenForReading(job + "b.rar")) << "where links are allowed, it is followed";
}

} // namespace
