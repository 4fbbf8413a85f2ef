// Unpacking never follows a link it finds on disk: not in the place of a top-level folder or a
// sub-folder it fills, not in the place of a file it writes; and the archive unpacked is the file
// that was opened for its digest, whatever became of its name since.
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
    int result;       // of extracting Top/sub/x.xkr
};

void PrintTo(const PlantedLink& c, std::ostream* out) {
    *out << c.name;
}

class LinkInTheWay : public IntoLinks, public testing::WithParamInterface<PlantedLink> {};

TEST_P(LinkInTheWay, TheReaderRefusesAFolderLinkAndReplacesAFileLink) {
    const fs::path archive = program.Native() / "a.rar";
    {
        RarWriter w(archive);
        w.AddFile("Top\\sub\\x.xkr", "base");
    }
    fs::create_directories(JobNative() / "Top" / "sub");
    const fs::path link = JobNative() / GetParam().link;
    fs::remove_all(link);
    fs::create_symlink(outside, link);

    platform::RAROpenArchiveDataEx open;
    open.ArcNameW = platform::FromNativePath(archive.string());
    platform::RarArchivePtr handle(platform::RAROpenArchiveEx(open));
    ASSERT_TRUE(handle);
    platform::RARHeaderDataEx header;
    ASSERT_EQ(platform::RARReadHeaderEx(handle.get(), header), platform::ERAR_SUCCESS);
    EXPECT_EQ(
        platform::RARProcessFileW(handle.get(), platform::RAR_EXTRACT, job + "Top\\sub\\x.xkr", {}, job),
        GetParam().result);

    ExpectOutsideUntouched();
    if (GetParam().result == platform::ERAR_SUCCESS) {
        EXPECT_FALSE(fs::is_symlink(link));
        EXPECT_EQ(ReadFile(link), "base");
    } else {
        EXPECT_TRUE(fs::is_symlink(link));
    }
}

const PlantedLink kLinks[] = {
    {"TopFolder", "Top", platform::ERAR_ECREATE},
    {"SubFolder", "Top/sub", platform::ERAR_ECREATE},
    {"File", "Top/sub/x.xkr", platform::ERAR_SUCCESS},
};

INSTANTIATE_TEST_SUITE_P(Places, LinkInTheWay, testing::ValuesIn(kLinks),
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
