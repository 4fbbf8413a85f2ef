/*
 * Tests how the settings store reads version masks and keeps the register of installed bases in
 * global.xml, the file in the test's program folder. Each test writes global.xml, or leaves it
 * absent, and then drives the store handed out through theApp. LoadGlobal reads the file,
 * RegisterBase, FindInstalledBase and UnregisterBase work on what was loaded, and SaveGlobal
 * writes it back. The helpers build the XML as plain text: GlobalFile adds the root and Section
 * nests one named sec element. The masks are read only once, and a later LoadGlobal does not read
 * them again.
 */
#include "foundation/SettingsAccess.h"

#include "foundation/LumbrakeApp.h"
#include "support/ProgramFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Mask keys as the tests expect them under BaseVersion, with one name in upper case and one value
// empty. The first test reads indexes 0, 1 and 2 from the first three keys, finds no key for index
// 4, and is refused index 5.
const char* const kMasks =
    "<sec name=\"Software\"><sec name=\"Quillory\"><sec name=\"TAVRIN40\">"
    "<sec name=\"BaseVersion\"><key name=\"xkr\" val=\"5.2\"/><key name=\"XKS\" val=\"4.0\"/>"
    "<key name=\"xki\" val=\"\"/><key name=\"xknx\" val=\"1.1\"/></sec></sec></sec></sec>";

// An empty content gives a well-formed file with no sections, which is what the later LoadGlobal
// calls read.
std::string GlobalFile(const std::string& content) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Global>" + content + "</Global>\n";
}

// The name goes into the attribute as it is, so a name must hold no quote.
std::string Section(const std::string& name, const std::string& content) {
    return "<sec name=\"" + name + "\">" + content + "</sec>";
}

// The installed bases as the product writes them, upper levels in upper case:
// Installed(Section("Bases", Section("A1", keys) + ...) + Section("Prices", ...)).
std::string Installed(const std::string& typeSections) {
    return Section("SOFTWARE", Section("QUILLORY", Section("TAVRIN40", typeSections)));
}

// Sets only the two fields that select an entry: the type picks the type section and the code
// picks the entry inside it.
DBInfo Lookup(int type, const std::string& code) {
    DBInfo info;
    info.type = type;
    info.code = code;
    return info;
}

// Store() and Global() resolve on each call, so each test reaches the app's single store and the
// global.xml of its own ProgramFolder member.
class InstalledBasesTest : public testing::Test {
protected:
    SettingsAccess& Store() { return *theApp.GetSettings(); }
    std::filesystem::path Global() const { return folder.File("global.xml"); }

    testsupport::ProgramFolder folder;
};

// The masks come from the file written before any LoadGlobal call. mask starts as "unchanged" so
// that a refused index can be told apart from an accepted one whose key is empty or missing.
TEST_F(InstalledBasesTest, MasksAreReadOnceAtTheLoad) {
    WriteFile(Global(), GlobalFile(kMasks));
    std::string mask = "unchanged";
    EXPECT_TRUE(Store().GetVersionMask(mask, 0));
    EXPECT_EQ(mask, "5.2");
    EXPECT_TRUE(Store().GetVersionMask(mask, 1));
    EXPECT_EQ(mask, "4.0") << "key names ignore case";
    EXPECT_TRUE(Store().GetVersionMask(mask, 2));
    EXPECT_EQ(mask, "") << "an empty value leaves the mask empty";
    EXPECT_TRUE(Store().GetVersionMask(mask, 4));
    EXPECT_EQ(mask, "") << "a missing key leaves the mask empty";
    // Index 4 emptied the mask, so it is refilled to show that the refusal of index 5 leaves it as
    // it was.
    mask = "unchanged";
    EXPECT_FALSE(Store().GetVersionMask(mask, 5));
    EXPECT_EQ(mask, "unchanged");

    // Rewriting the file with no mask section and reloading proves the masks were kept from the
    // first read.
    WriteFile(Global(), GlobalFile(""));
    EXPECT_TRUE(Store().LoadGlobal());
    EXPECT_TRUE(Store().GetVersionMask(mask, 0));
    EXPECT_EQ(mask, "5.2") << "later loads do not read the masks again";
}

// With no file at all, the masks still answer true with an empty value, LoadGlobal succeeds and no
// base is registered.
TEST_F(InstalledBasesTest, WithoutGlobalXmlTheMasksAreEmptyAndEveryBaseIsNew) {
    std::string mask = "x";
    EXPECT_TRUE(Store().GetVersionMask(mask, 3));
    EXPECT_EQ(mask, "");
    EXPECT_TRUE(Store().LoadGlobal());
    DBInfo info = Lookup(0, "A1");
    EXPECT_FALSE(Store().FindInstalledBase(info));
    EXPECT_FALSE(std::filesystem::exists(Global())) << "nothing is written before SaveGlobal";
}

TEST_F(InstalledBasesTest, ADamagedGlobalXmlRefusesEveryEntryOperationAndStaysUntouched) {
    // Cutting the text at 120 characters leaves unclosed elements, so the file is not well-formed
    // XML.
    const std::string damaged = GlobalFile(kMasks).substr(0, 120);
    WriteFile(Global(), damaged);
    std::string mask = "x";
    // The masks still answer true with an empty value, while every entry operation below returns
    // false.
    EXPECT_TRUE(Store().GetVersionMask(mask, 0));
    EXPECT_EQ(mask, "");
    EXPECT_FALSE(Store().LoadGlobal());
    DBInfo info = Lookup(0, "A1");
    info.path = folder.Win("Data\\Bases\\a.xkr");
    EXPECT_FALSE(Store().RegisterBase(info));
    EXPECT_FALSE(Store().FindInstalledBase(info));
    EXPECT_FALSE(Store().UnregisterBase(info));
    EXPECT_FALSE(Store().SaveGlobal());
    // The file must still be exactly the damaged text, so SaveGlobal did not overwrite it.
    EXPECT_EQ(ReadFile(Global()), damaged);
}

TEST_F(InstalledBasesTest, RegisteredBasesAreFoundWithAbsolutePathAndDate) {
    ASSERT_TRUE(Store().LoadGlobal());
    DBInfo info;
    info.name = "Сметные нормы";
    info.version = "5.2.1";
    info.code = "SN-1";
    info.type = 1;
    // folder.Win gives the absolute Windows-style path inside the program folder.
    info.path = folder.Win("Data\\Prices\\sn1.xks");
    info.serverDate = 20240305;
    info.userDate = 20200101;
    ASSERT_TRUE(Store().RegisterBase(info));
    // RegisterBase leaves the caller's path absolute; only the stored value is made relative, as
    // the file check below shows.
    EXPECT_EQ(info.path, folder.Win("Data\\Prices\\sn1.xks")) << "the entry keeps its absolute path";
    ASSERT_TRUE(Store().SaveGlobal());

    // Reloading makes the find below read what SaveGlobal wrote rather than the entry held in
    // memory.
    ASSERT_TRUE(Store().LoadGlobal());
    DBInfo found = Lookup(1, "sn-1");
    ASSERT_TRUE(Store().FindInstalledBase(found)) << "codes ignore case";
    EXPECT_EQ(found.path, folder.Win("Data\\Prices\\sn1.xks"));
    // The found userDate is the serverDate given at registration; the userDate of 20200101 passed
    // in was not stored.
    EXPECT_EQ(found.userDate, 20240305u);
    DBInfo otherType = Lookup(0, "SN-1");
    // The same code under another type is not found, because the type section decides.
    EXPECT_FALSE(Store().FindInstalledBase(otherType));

    const std::string text = ReadFile(Global());
    const auto at = [&](const char* s) { return text.find(s); };
    // A path under the program folder is saved relative to it, with a leading ".\".
    EXPECT_NE(at("name=\"Path\" val=\".\\Data\\Prices\\sn1.xks\""), std::string::npos) << text;
    EXPECT_LT(at("\"Path\""), at("\"BaseVersion\""));
    EXPECT_LT(at("\"BaseVersion\""), at("\"Code\""));
    EXPECT_LT(at("\"Code\""), at("\"Name\""));
    EXPECT_LT(at("\"Name\""), at("\"UpdateDate\""));
    // Dates are saved as DD.MM.YYYY, so 20240305 becomes 05.03.2024.
    EXPECT_NE(at("val=\"05.03.2024\""), std::string::npos);
    EXPECT_NE(at("val=\"Сметные нормы\""), std::string::npos);
}

TEST_F(InstalledBasesTest, RegisteringAgainOverwritesInPlaceAndADateOfZeroIsEmpty) {
    // The entry holds an old Name and Extra, a key the store itself does not write.
    WriteFile(
        Global(),
        GlobalFile(Installed(Section(
            "Bases", Section("A1", "<key name=\"Name\" val=\"old\"/><key name=\"Extra\" val=\"kept\"/>")))));
    ASSERT_TRUE(Store().LoadGlobal());
    DBInfo info = Lookup(0, "A1");
    info.name = "new";
    info.path = "D:\\Bases\\a.xkr";
    ASSERT_TRUE(Store().RegisterBase(info));
    ASSERT_TRUE(Store().SaveGlobal());
    const std::string text = ReadFile(Global());
    // Name is overwritten in place and Extra is kept, with Path and the other new keys after it.
    EXPECT_EQ(text.find("\"old\""), std::string::npos);
    EXPECT_LT(text.find("\"Name\""), text.find("\"Extra\""));
    EXPECT_LT(text.find("\"Extra\""), text.find("\"Path\"")) << "missing keys are appended";
    EXPECT_NE(text.find("val=\"D:\\Bases\\a.xkr\""), std::string::npos) << "another drive stays absolute";
    EXPECT_NE(text.find("name=\"UpdateDate\" val=\"\""), std::string::npos) << "a date of 0 is written empty";

    ASSERT_TRUE(Store().LoadGlobal());
    DBInfo found = Lookup(0, "A1");
    // userDate is preset to 7 so that the find visibly resets it to 0 for the empty UpdateDate.
    found.userDate = 7;
    ASSERT_TRUE(Store().FindInstalledBase(found));
    EXPECT_EQ(found.path, "D:\\Bases\\a.xkr");
    EXPECT_EQ(found.userDate, 0u);
}

TEST_F(InstalledBasesTest, EntriesWithoutPathOrDateReadAsTheyShould) {
    // Three type sections, which the lookups below tie to types 2, 4 and 0.
    WriteFile(Global(),
              GlobalFile(Installed(
                  Section("Indexes", Section("I1", "<key name=\"Path\" val=\".\\Data\\i1.xki\"/>")) +
                  Section("TechParts", Section("T1", "<key name=\"Path\" val=\"\"/>")) +
                  Section("Bases", Section("B1", "<key name=\"Path\" val=\"b.xkr\"/>"
                                                 "<key name=\"UpdateDate\" val=\"31.02.2024x\"/>")))));
    ASSERT_TRUE(Store().LoadGlobal());
    DBInfo noDate = Lookup(2, "I1");
    // The 9 is overwritten with 0 because the entry has no UpdateDate key.
    noDate.userDate = 9;
    ASSERT_TRUE(Store().FindInstalledBase(noDate));
    EXPECT_EQ(noDate.path, folder.Win("Data\\i1.xki"));
    EXPECT_EQ(noDate.userDate, 0u);

    DBInfo emptyPath = Lookup(4, "T1");
    // An empty Path counts as no entry, and the caller's path is left as it was.
    emptyPath.path = "before";
    EXPECT_FALSE(Store().FindInstalledBase(emptyPath));
    EXPECT_EQ(emptyPath.path, "before");

    DBInfo relative = Lookup(0, "B1");
    // A path without the ".\" prefix is still resolved against the program folder.
    ASSERT_TRUE(Store().FindInstalledBase(relative));
    EXPECT_EQ(relative.path, folder.Win("b.xkr"));
    // The trailing x after the year is ignored as well.
    EXPECT_EQ(relative.userDate, 20240231u) << "the day is not tested against the month";
}

TEST_F(InstalledBasesTest, UnregisterRemovesTheCodeAndLeavesTheTypeSection) {
    WriteFile(Global(), GlobalFile(Installed(
                            Section("Bases", Section("A1", "<key name=\"Path\" val=\"a.xkr\"/>") +
                                                 Section("A2", "<key name=\"Path\" val=\"b.xkr\"/>")))));
    ASSERT_TRUE(Store().LoadGlobal());
    // Codes match regardless of case, so "a1" removes A1 and leaves A2.
    EXPECT_TRUE(Store().UnregisterBase(Lookup(0, "a1")));
    DBInfo gone = Lookup(0, "A1");
    EXPECT_FALSE(Store().FindInstalledBase(gone));
    DBInfo kept = Lookup(0, "A2");
    EXPECT_TRUE(Store().FindInstalledBase(kept));

    // Type 3 has no entry at all, yet the call still succeeds.
    EXPECT_TRUE(Store().UnregisterBase(Lookup(3, "none"))) << "true also without an entry";
    ASSERT_TRUE(Store().SaveGlobal());
    // The saved file holds the IndirectCost section, the one type 3 names, though no entry was
    // ever written to it.
    EXPECT_NE(ReadFile(Global()).find("name=\"IndirectCost\""), std::string::npos)
        << "the type section is left";
}

TEST_F(InstalledBasesTest, BadTypeOrEmptyCodeChangesNothing) {
    ASSERT_TRUE(Store().LoadGlobal());
    // Types 5 and -1 fall outside the accepted range, and an empty code names no entry; each
    // operation refuses all three.
    for (const DBInfo& bad : {Lookup(5, "A"), Lookup(-1, "A"), Lookup(0, "")}) {
        DBInfo info = bad;
        info.path = folder.Win("x.xkr");
        EXPECT_FALSE(Store().RegisterBase(info));
        EXPECT_FALSE(Store().FindInstalledBase(info));
        EXPECT_FALSE(Store().UnregisterBase(info));
    }
    ASSERT_TRUE(Store().SaveGlobal());
    // The saved file holds no sec element, so none of the refused calls left a section behind.
    EXPECT_EQ(ReadFile(Global()).find("<sec"), std::string::npos);
}

TEST_F(InstalledBasesTest, ACodeWithABackslashNamesNestedSections) {
    ASSERT_TRUE(Store().LoadGlobal());
    DBInfo info = Lookup(0, "Group\\A1");
    info.path = folder.Win("a.xkr");
    ASSERT_TRUE(Store().RegisterBase(info));
    ASSERT_TRUE(Store().SaveGlobal());
    const std::string text = ReadFile(Global());
    // "Group\A1" is stored as an A1 section inside a Group section, with Group written first.
    EXPECT_LT(text.find("name=\"Group\""), text.find("name=\"A1\""));
}

TEST_F(InstalledBasesTest, TheSettingsSaveNeverWritesGlobalXml) {
    WriteFile(Global(), GlobalFile(kMasks));
    ASSERT_TRUE(Store().LoadGlobal());
    DBInfo info = Lookup(0, "A1");
    info.path = folder.Win("a.xkr");
    ASSERT_TRUE(Store().RegisterBase(info));
    // Save writes only the settings file, and releasing the store does not write global.xml
    // either, so the registered entry never reaches it.
    ASSERT_TRUE(Store().Save());
    SettingsAccess::ReleaseInstance();
    EXPECT_EQ(ReadFile(Global()), GlobalFile(kMasks));
}

} // namespace
