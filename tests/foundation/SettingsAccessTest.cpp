#include "foundation/SettingsAccess.h"

#include "foundation/LumbrakeApp.h"
#include "support/EngineTest.h"
#include "support/ProgramFolder.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <kestrom_config.h>

#include <filesystem>
#include <sys/stat.h>
#include <utility>
#include <vector>

using testsupport::ReadFile;
using testsupport::WriteFile;
using Keys = std::vector<std::pair<std::string, std::string>>;

namespace {

std::string Attribute(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string out = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return out;
}

bool Is(xmlNode* node, const char* tag) {
    return node->type == XML_ELEMENT_NODE &&
           xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(tag)) == 0;
}

// What a file holds, read independently of the program: the top-level sections in document
// order, each with its keys in order.
std::vector<std::pair<std::string, Keys>> ReadSections(const std::filesystem::path& file) {
    std::vector<std::pair<std::string, Keys>> sections;
    xmlDoc* doc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET);
    if (doc == nullptr)
        return sections;
    for (xmlNode* sec = xmlDocGetRootElement(doc)->children; sec; sec = sec->next) {
        if (!Is(sec, "sec"))
            continue;
        Keys keys;
        for (xmlNode* key = sec->children; key; key = key->next)
            if (Is(key, "key"))
                keys.emplace_back(Attribute(key, "name"), Attribute(key, "val"));
        sections.emplace_back(Attribute(sec, "name"), std::move(keys));
    }
    xmlFreeDoc(doc);
    return sections;
}

std::string ConfigFile(const std::string& keys) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Kestromer><sec name=\"Config\">" + keys +
           "</sec></Kestromer>\n";
}

std::string Key(const std::string& name, const std::string& value) {
    return "<key name=\"" + name + "\" val=\"" + value + "\"/>";
}

class SettingsTest : public testing::Test {
protected:
    SettingsAccess& Store() { return *theApp.GetSettings(); }
    // Saves, destroys and loads the store again, as the next run would.
    SettingsAccess& Reload() {
        SettingsAccess::ReleaseInstance();
        return Store();
    }
    std::filesystem::path SettingsFile() const { return folder.File("kestrom.xml"); }

    testsupport::ProgramFolder folder;
};

TEST_F(SettingsTest, NewFileGetsTheTwelveConfigKeysInOrder) {
    ASSERT_FALSE(std::filesystem::exists(SettingsFile()));
    ASSERT_TRUE(Store().Save());
    const auto sections = ReadSections(SettingsFile());
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].first, "Config");
    const Keys expected = {{"PathToDownload", ".\\Data\\Download\\"},
                           {"PathToArchive", ".\\Backup\\"},
                           {"PathToLog", ".\\"},
                           {"Server", "http:\\\\" KESTROM_SERVER_HOST "\\update\\"},
                           {"LogEnabled", "-1"},
                           {"MaxLogFiles", "-1"},
                           {"ProxyServerRegim", "-1"},
                           {"ProxyServerPort", "-1"},
                           {"Vaduvaroravuro", "-1"},
                           {"ProxyHttp", ""},
                           {"ProxyLogin", ""},
                           {"ProxyPassword", ""}};
    EXPECT_EQ(sections[0].second, expected);
}

TEST_F(SettingsTest, DefaultsAreAbsoluteFoldersOfTheProgram) {
    EXPECT_EQ(Store().GetPath(PathToDownload), folder.Win("Data\\Download\\"));
    EXPECT_EQ(Store().GetPath(PathToArchive), folder.Win("Backup\\"));
    EXPECT_EQ(Store().GetPath(PathToLog), folder.Win());
    EXPECT_EQ(Store().GetPath(PathToData), folder.Win("Data\\"));
    for (const int kind : {LogEnabled, MaxLogFiles, ProxyServerRegim, ProxyServerPort, Vaduvaroravuro})
        EXPECT_EQ(Store().GetInt(kind, -1), -1);
    EXPECT_EQ(Store().GetProxyString(ProxyHttp), "");
}

TEST_F(SettingsTest, ADamagedFileKeepsTheDefaultsAndIsNeverOverwritten) {
    const std::string damaged = "<Kestromer><sec name=\"Config\"><key name=\"LogEnabled\" val=\"1\"/>";
    WriteFile(SettingsFile(), damaged);
    EXPECT_TRUE(Store().Load());
    EXPECT_EQ(Store().GetInt(LogEnabled, 0), 0);
    EXPECT_EQ(Store().GetPath(Server), "http:\\\\" KESTROM_SERVER_HOST "\\update\\");
    EXPECT_EQ(Store().GetListUrls().size(), 2u);
    EXPECT_EQ(Store().GetMainWindowInt("PosX0", 17), 17);
    EXPECT_FALSE(Store().SetMainWindowInt("PosX0", 5));
    Store().SetInt(Vaduvaroravuro, 2);
    EXPECT_FALSE(Store().Save());
    SettingsAccess::ReleaseInstance();
    EXPECT_EQ(ReadFile(SettingsFile()), damaged);
}

// What the program tells the user of a settings file that exists but cannot be read: the
// parser's or the system's reason, at the load and again at every save that it refuses.
struct UnreadableCase {
    const char* name;
    const char* bytes;  // null: a folder stands in the file's place
    const char* reason; // the program's own; null: the parser's
};

void PrintTo(const UnreadableCase& c, std::ostream* out) {
    *out << c.name;
}

class UnreadableSettingsFile : public SettingsTest, public testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableSettingsFile, IsNamedWithItsReasonAndKeptAsItIs) {
    const UnreadableCase& c = GetParam();
    if (c.bytes != nullptr)
        WriteFile(SettingsFile(), c.bytes);
    else
        std::filesystem::create_directory(SettingsFile());
    const auto fault = Store().GetSettingsFileFault();
    ASSERT_TRUE(fault.has_value());
    if (c.reason != nullptr)
        EXPECT_EQ(*fault, c.reason);
    else
        EXPECT_TRUE(testsupport::IsParserReason(*fault)) << *fault;
    EXPECT_EQ(SettingsAccess::GetSettingsFilePath(), folder.Win("kestrom.xml"));

    std::string notWritten = "left over";
    EXPECT_FALSE(Store().Save(&notWritten));
    EXPECT_EQ(notWritten, "it could not be read when the program started (" + *fault + ")");
    SettingsAccess::ReleaseInstance();
    if (c.bytes != nullptr)
        EXPECT_EQ(ReadFile(SettingsFile()), c.bytes);
    else
        EXPECT_TRUE(std::filesystem::is_directory(SettingsFile()));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, UnreadableSettingsFile,
    testing::Values(UnreadableCase{"CutShort",
                                   "<Kestromer><sec name=\"Config\"><key name=\"LogEnabled\" val=\"1\"/>",
                                   nullptr},
                    UnreadableCase{"Empty", "", nullptr},
                    UnreadableCase{"NotWellFormed", "<Kestromer></Config>", nullptr},
                    UnreadableCase{"Folder", nullptr, "it is not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, AReadFileOrAMissingOneHasNoFault) {
    EXPECT_FALSE(Store().GetSettingsFileFault().has_value());
    std::string notWritten = "left over";
    ASSERT_TRUE(Store().Save(&notWritten));
    EXPECT_EQ(notWritten, "");
    EXPECT_FALSE(Reload().GetSettingsFileFault().has_value());
}

// A file that cannot be replaced (here read-only, which even root does not replace) keeps the
// values in memory, and the save says why it wrote nothing.
TEST_F(SettingsTest, ASaveThatCannotWriteGivesTheSystemsReason) {
    WriteFile(SettingsFile(), ConfigFile(Key("LogEnabled", "1")));
    std::filesystem::permissions(SettingsFile(), std::filesystem::perms::owner_read);
    Store().SetInt(MaxLogFiles, 7);
    std::string notWritten;
    EXPECT_TRUE(Store().Save(&notWritten));
    EXPECT_EQ(notWritten, "Permission denied");
    EXPECT_EQ(Store().GetInt(MaxLogFiles, 1), 7);
    EXPECT_EQ(ReadFile(SettingsFile()), ConfigFile(Key("LogEnabled", "1")));
    std::filesystem::permissions(SettingsFile(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
}

struct ServerCase {
    const char* stored;
    const char* expected;
};

class ServerFixUp : public SettingsTest, public testing::WithParamInterface<ServerCase> {};

TEST_P(ServerFixUp, GivesABackslashUrlWithSchemeAndOneTrailingBackslash) {
    WriteFile(SettingsFile(), ConfigFile(Key("Server", GetParam().stored)));
    EXPECT_EQ(Store().GetPath(Server), GetParam().expected);
    EXPECT_EQ(Store().GetListUrls().begin()->second, ".dbinfo.xml");
}

INSTANTIATE_TEST_SUITE_P(Values, ServerFixUp,
                         testing::Values(ServerCase{"HTTP:\\\\Host\\base", "HTTP:\\\\Host\\base\\"},
                                         ServerCase{"Http:\\\\host\\base\\\\\\", "Http:\\\\host\\base\\"},
                                         ServerCase{"host/base/path", "http:\\\\host\\base\\path\\"},
                                         ServerCase{"http://host/base", "http:\\\\host\\base\\"},
                                         ServerCase{"ftp://host/base", "http:\\\\ftp:\\\\host\\base\\"},
                                         ServerCase{"https://host", "http:\\\\https:\\\\host\\"}));

TEST_F(SettingsTest, FoldersAreHeldWithOneBackslashStoredRelativeAndUsedAbsolute) {
    WriteFile(SettingsFile(),
              ConfigFile(Key("PathToDownload", "Down\\\\\\") + Key("PathToArchive", "D:\\Backups") +
                         Key("PathToLog", ".\\logs\\")));
    EXPECT_EQ(Store().GetPath(PathToDownload), folder.Win("Down\\"));
    EXPECT_EQ(Store().GetPath(PathToArchive), "D:\\Backups\\") << "another drive stays absolute";
    EXPECT_EQ(Store().GetPath(PathToLog), folder.Win("logs\\"));

    EXPECT_TRUE(Store().SetPath(PathToLog, folder.Win("elsewhere\\x\\\\")));
    EXPECT_EQ(Store().GetPath(PathToLog), folder.Win("elsewhere\\x\\"));
    EXPECT_TRUE(Store().SetPath(PathToLog, std::nullopt));
    EXPECT_EQ(Store().GetPath(PathToLog), folder.Win());
    EXPECT_TRUE(Store().SetPath(PathToArchive, ""));
    EXPECT_EQ(Store().GetPath(PathToArchive), folder.Win("Backup\\"));
    EXPECT_TRUE(Store().SetPath(PathToDownload, "D:\\Down"));
    ASSERT_TRUE(Store().Save());

    const Keys keys = ReadSections(SettingsFile())[0].second;
    EXPECT_EQ(keys[0], (std::pair<std::string, std::string>("PathToDownload", "D:\\Down\\")));
    EXPECT_EQ(keys[1], (std::pair<std::string, std::string>("PathToArchive", ".\\Backup\\")));
    EXPECT_EQ(keys[2], (std::pair<std::string, std::string>("PathToLog", ".\\")));
    EXPECT_EQ(Store().GetPath(PathToArchive), folder.Win("Backup\\")) << "usable after the save";
}

// A folder whose absolute form is too long to come back from a relative one keeps its meaning
// over a save and the next run: it is stored absolute.
TEST_F(SettingsTest, AFolderBeyondThePathLimitStaysAbsoluteThroughASave) {
    const std::string folderPath = folder.Win(std::string(260, 'b') + "\\");
    EXPECT_TRUE(Store().SetPath(PathToArchive, folderPath));
    ASSERT_TRUE(Store().Save());
    EXPECT_EQ(ReadSections(SettingsFile())[0].second[1],
              (std::pair<std::string, std::string>("PathToArchive", folderPath)));
    EXPECT_EQ(Reload().GetPath(PathToArchive), folderPath);
}

TEST_F(SettingsTest, TheFirstCallersDefaultStaysForTheRunAndIsSaved) {
    EXPECT_EQ(Store().GetInt(ProxyServerPort, 80), 80);
    EXPECT_EQ(Store().GetInt(ProxyServerPort, -1), 80);
    EXPECT_EQ(Store().GetInt(ProxyServerPort, 8080), 80);
    EXPECT_EQ(Store().GetInt(ProxyServerRegim, -1), -1) << "-1 stores nothing";
    ASSERT_TRUE(Store().Save());
    const Keys keys = ReadSections(SettingsFile())[0].second;
    EXPECT_EQ(keys[7], (std::pair<std::string, std::string>("ProxyServerPort", "80")));
    EXPECT_EQ(keys[6], (std::pair<std::string, std::string>("ProxyServerRegim", "-1")));
}

TEST_F(SettingsTest, IntegerValuesReadAsTheirFileSays) {
    WriteFile(SettingsFile(), ConfigFile(Key("LogEnabled", "-1") + Key("MaxLogFiles", "99999999999") +
                                         Key("ProxyServerRegim", "abc") + Key("ProxyServerPort", " 3128x") +
                                         Key("Vaduvaroravuro", "")));
    EXPECT_EQ(Store().GetInt(LogEnabled, 1), 1) << "-1 is unset: the first caller's default applies";
    EXPECT_EQ(Store().GetInt(MaxLogFiles, 1), 1) << "out of range leaves the slot unset";
    EXPECT_EQ(Store().GetInt(ProxyServerRegim, -1), 0) << "not a number reads as 0";
    EXPECT_EQ(Store().GetInt(ProxyServerPort, -1), 3128);
    EXPECT_EQ(Store().GetInt(Vaduvaroravuro, -1), -1);
}

TEST_F(SettingsTest, CredentialsAreEncipheredOnlyInTheFile) {
    Store().SetProxyString(ProxyHttp, "proxy.local");
    Store().SetProxyString(ProxyLogin, "пользователь");
    Store().SetProxyString(ProxyPassword, "секрет-42");
    ASSERT_TRUE(Store().Save());
    EXPECT_EQ(Store().GetProxyString(ProxyLogin), "пользователь") << "plain again after the save";
    EXPECT_EQ(Store().GetProxyString(ProxyPassword), "секрет-42");

    const Keys keys = ReadSections(SettingsFile())[0].second;
    EXPECT_EQ(keys[9].second, "proxy.local");
    for (const int i : {10, 11}) {
        const std::string& stored = keys[static_cast<size_t>(i)].second;
        EXPECT_NE(stored.find(';'), std::string::npos) << stored;
        EXPECT_EQ(stored.find_first_not_of("-0123456789;"), std::string::npos) << stored;
    }
    EXPECT_EQ(ReadFile(SettingsFile()).find("секрет"), std::string::npos);

    SettingsAccess& next = Reload();
    EXPECT_EQ(next.GetProxyString(ProxyLogin), "пользователь");
    EXPECT_EQ(next.GetProxyString(ProxyPassword), "секрет-42");
}

// A settings file gets the access that the umask allows until it holds credentials, which are
// only obscured in it: from then on it is the user's alone. global.xml belongs to the product and
// keeps what it was given.
class SettingsFileMode : public SettingsTest {
protected:
    void SetUp() override { previousMask = ::umask(022); }
    void TearDown() override { ::umask(previousMask); }
    std::filesystem::perms Mode(const std::filesystem::path& file) const {
        return std::filesystem::status(file).permissions();
    }
    void MakeMode(const std::filesystem::path& file, std::filesystem::perms mode) const {
        std::filesystem::permissions(file, mode);
    }
    mode_t previousMask = 0;
};

constexpr auto k0600 = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
constexpr auto k0644 = k0600 | std::filesystem::perms::group_read | std::filesystem::perms::others_read;

// A new file is readable as the umask allows, so that a second account sharing the program
// folder reads the same settings; a proxy login or password makes it the user's alone.
struct NewFileMode {
    const char* name;
    mode_t umask;
    const char* login;
    const char* password;
    std::filesystem::perms mode;
    const char* proxyHttp = "";
    const char* server = ""; // empty: the default
};

void PrintTo(const NewFileMode& c, std::ostream* out) {
    *out << c.name;
}

class NewSettingsFileMode : public SettingsFileMode, public testing::WithParamInterface<NewFileMode> {};

TEST_P(NewSettingsFileMode, FollowsTheUmaskUntilItHoldsCredentials) {
    const NewFileMode& c = GetParam();
    ::umask(c.umask);
    Store().SetProxyString(ProxyLogin, c.login);
    Store().SetProxyString(ProxyPassword, c.password);
    Store().SetProxyString(ProxyHttp, c.proxyHttp);
    if (*c.server != '\0')
        Store().SetPath(Server, c.server);
    ASSERT_TRUE(Store().Save());
    EXPECT_EQ(Mode(SettingsFile()), c.mode);
}

constexpr auto k0640 = k0600 | std::filesystem::perms::group_read;
INSTANTIATE_TEST_SUITE_P(
    Settings, NewSettingsFileMode,
    testing::Values(NewFileMode{"NothingSecretUmask022", 022, "", "", k0644},
                    NewFileMode{"NothingSecretUmask027", 027, "", "", k0640},
                    NewFileMode{"ALogin", 022, "пользователь", "", k0600},
                    NewFileMode{"APassword", 022, "", "секрет-42", k0600},
                    NewFileMode{"AProxyWithoutCredentials", 022, "", "", k0644, "proxy.example:3128"},
                    NewFileMode{"CredentialsInTheProxy", 022, "", "", k0600, "user:pa/ss@proxy.example:3128"},
                    NewFileMode{"CredentialsInTheServerUrl", 022, "", "", k0600, "",
                                "http:\\\\user:pw@host\\update\\"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFileMode, AReadableFileKeepsItsModeUntilItHoldsCredentials) {
    WriteFile(SettingsFile(), ConfigFile(Key("LogEnabled", "1")));
    MakeMode(SettingsFile(), k0644);
    ASSERT_TRUE(Store().Save());
    EXPECT_EQ(Mode(SettingsFile()), k0644) << "nothing secret in it yet";

    Store().SetProxyString(ProxyPassword, "секрет-42");
    ASSERT_TRUE(Store().Save());
    EXPECT_EQ(Mode(SettingsFile()), k0600);
    EXPECT_EQ(Reload().GetInt(LogEnabled, 0), 1) << "the values survive the tightening";
}

TEST_F(SettingsFileMode, AFileWithALoginLosesTheAccessOfGroupAndOthersAtItsNextSave) {
    Store().SetProxyString(ProxyLogin, "пользователь");
    ASSERT_TRUE(Store().Save());
    MakeMode(SettingsFile(), k0644 | std::filesystem::perms::group_write);
    ASSERT_TRUE(Reload().Save());
    EXPECT_EQ(Mode(SettingsFile()), k0600);
}

TEST_F(SettingsFileMode, GlobalXmlKeepsItsModeOnEverySave) {
    const std::filesystem::path global = folder.File("global.xml");
    WriteFile(global, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Kestromer/>\n");
    MakeMode(global, k0644);
    Store().SetProxyString(ProxyPassword, "секрет-42");
    ASSERT_TRUE(Store().LoadGlobal());
    DBInfo info;
    info.name = "Сметные нормы";
    info.code = "SN-1";
    info.type = 1;
    info.path = folder.Win("Data\\Prices\\sn1.xks");
    ASSERT_TRUE(Store().RegisterBase(info));
    ASSERT_TRUE(Store().SaveGlobal());
    ASSERT_TRUE(Store().Save());
    EXPECT_EQ(Mode(global), k0644);
    EXPECT_NE(ReadFile(global).find("SN-1"), std::string::npos);
}

TEST_F(SettingsTest, APasswordTypedInPlainTextReadsAsEmpty) {
    WriteFile(SettingsFile(), ConfigFile(Key("ProxyLogin", "") + Key("ProxyPassword", "hunter2")));
    EXPECT_EQ(Store().GetProxyString(ProxyPassword), "");
}

TEST_F(SettingsTest, ListSourcesPutTheDefaultServerFirst) {
    const auto& urls = Store().GetListUrls();
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls.begin()->first, "http:\\\\" KESTROM_SERVER_HOST "\\update\\");
    EXPECT_EQ(urls.begin()->second, ".dbinfo.xml");
    EXPECT_EQ(std::next(urls.begin())->first, "http:\\\\" KESTROM_COMMON_LIST_HOST "\\update\\_ALL\\");
    EXPECT_EQ(std::next(urls.begin())->second, ".dbinfo_ALL.xml");
}

TEST_F(SettingsTest, ListSourcesAreOrderedCaseSensitively) {
    WriteFile(SettingsFile(), ConfigFile(Key("Server", "http:\\\\zeta\\update")));
    const auto& urls = Store().GetListUrls();
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls.begin()->second, ".dbinfo_ALL.xml") << "\"http:\\\\u...\" sorts before \"http:\\\\z...\"";
}

TEST_F(SettingsTest, AServerEqualToTheCommonUrlGivesOneListSource) {
    WriteFile(SettingsFile(),
              ConfigFile(Key("Server", "http:\\\\" KESTROM_COMMON_LIST_HOST "\\update\\_ALL")));
    const auto& urls = Store().GetListUrls();
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls.begin()->second, ".dbinfo.xml");
}

TEST_F(SettingsTest, MainWindowValuesGoToTheirOwnSectionAfterConfig) {
    EXPECT_EQ(Store().GetMainWindowInt("PosX0", -1), -1);
    ASSERT_TRUE(Store().Save());
    auto sections = ReadSections(SettingsFile());
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[1].first, "MainWindow");
    EXPECT_TRUE(sections[1].second.empty()) << "the empty section is written";

    EXPECT_TRUE(Store().SetMainWindowInt("Col3 size", 120));
    EXPECT_TRUE(Store().SetMainWindowInt("Sort Order", -1));
    EXPECT_EQ(Store().GetInt(Vaduvaroravuro, -1), -1) << "the integer slots are not touched";
    SettingsAccess& next = Reload();
    EXPECT_EQ(next.GetMainWindowInt("Col3 size", 0), 120);
    EXPECT_EQ(next.GetMainWindowInt("col3 SIZE", 0), 120) << "key names ignore case";
    EXPECT_EQ(next.GetMainWindowInt("Sort Order", 0), -1);
    EXPECT_EQ(next.GetMainWindowInt("Sort Col", 4), 4);
    sections = ReadSections(SettingsFile());
    EXPECT_EQ(sections[0].first, "Config");
}

TEST_F(SettingsTest, AnExistingFileKeepsItsOrderAndGetsMissingKeysAppended) {
    WriteFile(SettingsFile(), ConfigFile(Key("Vaduvaroravuro", "1") + Key("Custom", "kept")));
    Store().SetInt(Vaduvaroravuro, 2);
    ASSERT_TRUE(Store().Save());
    const Keys keys = ReadSections(SettingsFile())[0].second;
    ASSERT_EQ(keys.size(), 13u);
    EXPECT_EQ(keys[0], (std::pair<std::string, std::string>("Vaduvaroravuro", "2")));
    EXPECT_EQ(keys[1], (std::pair<std::string, std::string>("Custom", "kept")));
    EXPECT_EQ(keys[2].first, "PathToDownload");
    EXPECT_EQ(keys[12].first, "ProxyPassword");
}

TEST_F(SettingsTest, IndexesOutsideTheirRangeAreRefused) {
    EXPECT_EQ(Store().GetPath(5), std::nullopt);
    EXPECT_EQ(Store().GetPath(-1), std::nullopt);
    EXPECT_FALSE(Store().SetPath(5, "x"));
    EXPECT_EQ(Store().GetInt(5, 3), -1);
    EXPECT_EQ(Store().GetInt(-1, 3), -1);
    EXPECT_FALSE(Store().SetInt(5, 1));
    EXPECT_EQ(Store().GetProxyString(3), std::nullopt);
    EXPECT_FALSE(Store().SetProxyString(-1, "x"));
}

TEST_F(SettingsTest, ReleaseSavesAndTheNextStoreReadsTheValues) {
    Store().SetInt(LogEnabled, 1);
    Store().SetInt(MaxLogFiles, 7);
    SettingsAccess& next = Reload();
    EXPECT_EQ(next.GetInt(LogEnabled, 0), 1);
    EXPECT_EQ(next.GetInt(MaxLogFiles, 1), 7);
}

} // namespace
