/*
 * Tests the application object: the run mode taken from the command line, the window title and
 * instance mutex name, the module version read from a version resource, and GetSettings handing
 * out the settings singleton. Each test builds what it needs, and the version test puts back the
 * module name it replaced.
 */
#include "foundation/LumbrakeApp.h"

#include "foundation/SettingsAccess.h"
#include "platform/ModuleFile.h"
#include "support/ProgramFolder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// args includes the program name at index 0, as a command line does.
struct RunModeCase {
    std::vector<std::string> args;
    tRunMode mode;
};

class RunModeFromCommandLine : public testing::TestWithParam<RunModeCase> {};

TEST_P(RunModeFromCommandLine, OnlyTheFirstArgumentCounts) {
    EXPECT_EQ(CLumbrakeApp::ParseRunMode(GetParam().args), GetParam().mode);
}

// Only the second argument is read, and it must be exactly -r or -u in either case. A missing or
// empty argument, any other text, or a flag in the first place gives rmManual.
INSTANTIATE_TEST_SUITE_P(
    Arguments, RunModeFromCommandLine,
    testing::Values(RunModeCase{{"kestrom"}, rmManual}, RunModeCase{{}, rmManual},
                    RunModeCase{{"kestrom", "-r"}, rmCheck}, RunModeCase{{"kestrom", "-R"}, rmCheck},
                    RunModeCase{{"kestrom", "-u"}, rmUpdate}, RunModeCase{{"kestrom", "-U"}, rmUpdate},
                    RunModeCase{{"kestrom", "-r", "-u"}, rmCheck},
                    RunModeCase{{"kestrom", "-x", "-u"}, rmManual}, RunModeCase{{"kestrom", "-r2"}, rmManual},
                    RunModeCase{{"kestrom", "/r"}, rmManual}, RunModeCase{{"kestrom", "r"}, rmManual},
                    RunModeCase{{"kestrom", ""}, rmManual}, RunModeCase{{"-r"}, rmManual}));

TEST(LumbrakeApp, TheTitleIsSetForTheWindow) {
    CLumbrakeApp app;
    // The title stays empty until InitTitle sets it.
    EXPECT_STREQ(app.GetTitle(), "");
    app.InitTitle();
    EXPECT_STREQ(app.GetTitle(), "Trelvane - обновление сметно-нормативных баз");
    EXPECT_EQ(CLumbrakeApp::instanceMutexName, "Global\\LumbrakeOneMoreInstancePreventMutex");
}

TEST(LumbrakeApp, ModuleVersionComesFromTheVersionResource) {
    // Replaces the module path that GetModuleVersion reports.
    platform::SetModuleFileNameForTest("\\opt\\kestrom\\kestrom");
    CLumbrakeApp app;
    std::string path = "x";
    std::string version = "y";
    app.GetModuleVersion(path, version);
    EXPECT_EQ(path, "\\opt\\kestrom\\kestrom");
    EXPECT_EQ(version, "4.1.4.4");

    // With no resource, the path is still given and the version comes back empty.
    app.SetVersionResource(nullptr);
    app.GetModuleVersion(path, version);
    EXPECT_EQ(path, "\\opt\\kestrom\\kestrom");
    EXPECT_EQ(version, "") << "no version resource";

    constexpr platform::VersionString otherLanguage[] = {{"\\StringFileInfo\\040904b0\\FileVersion", "9.9"}};
    // The one translation does not match the key of the only FileVersion string, so no version is
    // found.
    constexpr platform::VersionTranslation russian[] = {{0x0419, 0x04B0}};
    const platform::VersionResource noString{russian, otherLanguage};
    app.SetVersionResource(&noString);
    app.GetModuleVersion(path, version);
    EXPECT_EQ(version, "") << "no FileVersion for the first translation";

    const platform::VersionResource noTranslation{{}, otherLanguage};
    app.SetVersionResource(&noTranslation);
    app.GetModuleVersion(path, version);
    EXPECT_EQ(version, "");
    // Resets the module name so that later tests do not see this path.
    platform::SetModuleFileNameForTest("");
}

TEST(LumbrakeApp, GetSettingsHandsOutTheOneStore) {
    // The folder is made before the store is used, and the data path is resolved inside it.
    testsupport::ProgramFolder folder;
    SettingsAccess* store = theApp.GetSettings();
    EXPECT_EQ(store, SettingsAccess::GetInstance());
    EXPECT_EQ(theApp.GetSettings(), store);
    EXPECT_EQ(store->GetPath(PathToData), folder.Win("Data\\"));
}

} // namespace
