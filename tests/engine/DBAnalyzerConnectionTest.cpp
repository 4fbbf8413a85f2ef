// Backup and connection of bases: one base per code, the moves of the files, global.xml and
// the log rows of a connection.
#include "AnalyzerFixture.h"

#include "platform/Paths.h"
#include "support/Unprivileged.h"

namespace enginetest {
namespace {

namespace fs = std::filesystem;

const std::string kRow60 = " >Подключение базы: ";
const std::string kRow62 = "    База пропускается: присутствует база с аналогичным шифром, новее данной(";
const std::string kRow63 = "    База пропускается: присутствует база с аналогичным шифром(";

std::string Row60(const std::string& name) {
    return kRow60 + name + "\n";
}
std::string Row62(const std::string& name) {
    return kRow62 + name + ").\n";
}
std::string Row63(const std::string& name) {
    return kRow63 + name + ").\n";
}
std::string Row69(unsigned count, unsigned kb) {
    return "Создано резервных копий баз: " + std::to_string(count) +
           ", общим размером: " + std::to_string(kb) + " КБ.\n";
}

class ConnectionTest : public AnalyzerTest {
protected:
    // Loads the bases as the list of the server, marks the named ones as downloaded into
    // unpacked files of their own folder, and returns nothing; the log is empty afterwards
    // apart from what the test itself raises.
    void LoadBases(const std::vector<ListBase>& bases, const std::vector<unsigned>& downloaded,
                   const std::vector<Installed>& installed = {}) {
        StartStore(installed);
        ASSERT_TRUE(analyzer.LoadList(WriteList(ListXml(bases)), true));
        ASSERT_EQ(analyzer.GetCount(), bases.size());
        for (unsigned i : downloaded)
            ASSERT_TRUE(
                analyzer.SetDownloaded(i, Unpacked("Folder" + std::to_string(i) + "\\base.xkr").c_str()));
    }

    // An installed base file of the data folder with its entry.
    Installed Install(const std::string& code, const std::string& relative, std::size_t size,
                      const std::string& date = "01.01.2024", int type = 0) {
        testsupport::WriteFile(Native(platform::ToNativePath("Data\\" + relative)), std::string(size, 'o'));
        return Installed{type, code, ".\\Data\\" + relative, date};
    }

    // Rows 57 and 59: the installed base could not be moved into the backup folder.
    std::string FailedBackupRows(const std::string& installed) const {
        return "    Создание резервной копии файла: " + installed +
               " - ошибка. Не удалось переместить файл в каталог резервных копий: " + BackupFolder() + ".\n";
    }

    // A fresh store reading global.xml from disk: the installed base of a type and code.
    std::optional<DBInfo> InstalledOnDisk(const std::string& code, int type = 0) {
        SettingsAccess::ReleaseInstance();
        DBInfo probe;
        probe.type = type;
        probe.code = code;
        if (!theApp.GetSettings()->FindInstalledBase(probe))
            return std::nullopt;
        return probe;
    }
};

// ---------------------------------------------------------------------------------------------
// One entry per code.

struct SkipCase {
    const char* what;
    friend void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.what; }
    std::vector<ListBase> bases; // named R0, R1, ... in list order
    std::vector<unsigned> downloaded;
    std::vector<std::int32_t> kept;
    std::string log;
};

ListBase Rec(const std::string& code, const std::string& date, const std::string& type = "1") {
    return ListBase{.code = code, .type = type, .date = date, .version = "5.3"};
}

class SkipDuplicatesTest : public ConnectionTest, public testing::WithParamInterface<SkipCase> {};

TEST_P(SkipDuplicatesTest, KeepsTheLatestDownloadedEntryOfEachCode) {
    SkipCase c = GetParam();
    for (std::size_t i = 0; i < c.bases.size(); ++i)
        c.bases[i].name = "R" + std::to_string(i);
    LoadBases(c.bases, c.downloaded);
    std::vector<std::int32_t> marked;
    for (std::size_t i = 0; i < c.bases.size(); ++i)
        marked.push_back(static_cast<std::int32_t>(i));

    analyzer.SkipDuplicates(marked);
    EXPECT_EQ(marked, c.kept) << c.what;
    EXPECT_EQ(Log(), c.log) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Marks, SkipDuplicatesTest,
    testing::Values(SkipCase{"1, 3 and 2 January",
                             {Rec("X", "01.01.2024"), Rec("X", "03.01.2024"), Rec("X", "02.01.2024")},
                             {0, 1, 2},
                             {1},
                             Row60("R0") + Row62("R1") + Row60("R2") + Row62("R1")},
                    SkipCase{"the same date: the earlier entry stays",
                             {Rec("X", "05.01.2024"), Rec("x", "05.01.2024")},
                             {0, 1},
                             {0},
                             Row60("R1") + Row63("R0")},
                    SkipCase{"one code in two types and two letter cases",
                             {Rec("ГЭСН-81", "01.01.2024", "1"), Rec("гэсн-81", "02.01.2024", "2")},
                             {0, 1},
                             {1},
                             Row60("R0") + Row62("R1")},
                    SkipCase{"a record that is not downloaded goes without a row",
                             {Rec("X", "01.01.2024"), Rec("Y", "01.01.2024")},
                             {1},
                             {1},
                             ""},
                    SkipCase{"a later record whose download failed wins",
                             {Rec("X", "01.01.2024"), Rec("X", "03.01.2024")},
                             {0},
                             {1},
                             Row60("R0") + Row62("R1")},
                    SkipCase{"a failed record before a downloaded one is only removed",
                             {Rec("X", "03.01.2024"), Rec("X", "01.01.2024")},
                             {1},
                             {1},
                             ""},
                    SkipCase{"other codes stay in order",
                             {Rec("A", "01.01.2024"), Rec("B", "01.01.2024"), Rec("a", "02.01.2024"),
                              Rec("C", "01.01.2024")},
                             {0, 1, 2, 3},
                             {2, 1, 3},
                             Row60("R0") + Row62("R2")}),
    CaseName<SkipCase>);

// ---------------------------------------------------------------------------------------------
// The whole road of one base.

TEST_F(ConnectionTest, RoadOfOneUpdatedBaseFromTheListToGlobalXml) {
    // Installed: an older ФЕР-01 in Data\Tower\. Offered: a newer one.
    StartStore({Install("ФЕР-01", "Tower\\base.xkr", 3000, "01.01.2024")});
    ASSERT_TRUE(analyzer.LoadList(
        WriteList(ListXml({{.name = "Сборник", .code = "ФЕР-01", .date = "10.01.2024", .version = "5.3.1"}})),
        true));
    ASSERT_EQ(analyzer.GetCount(), 1u);
    EXPECT_EQ(analyzer.GetAt(0)->state, bsUpdate);
    EXPECT_EQ(analyzer.GetAt(0)->userDate, Date(1, 1, 2024));

    // The archive was downloaded and unpacked into its folder of the day's download folder.
    const std::string unpacked = Unpacked("Tower\\base.xkr", "new base");
    ASSERT_TRUE(analyzer.SetDownloaded(0, unpacked.c_str()));
    EXPECT_EQ(analyzer.GetAt(0)->state, bsDownloaded);

    ASSERT_EQ(analyzer.PrepareConnection(), 0);
    EXPECT_EQ(analyzer.GetAt(0)->state, bsDownloadedUpdate);
    std::vector<std::int32_t> marked{0};
    analyzer.SkipDuplicates(marked);
    ASSERT_EQ(marked, std::vector<std::int32_t>{0});
    ASSERT_TRUE(analyzer.ConnectBase(0));
    ASSERT_TRUE(analyzer.FinishConnection());

    // The record: connected, up to date, naming its file in the data folder.
    const std::string connected = folder.Win("Data\\Tower\\base.xkr");
    EXPECT_EQ(analyzer.GetAt(0)->state, bsActual);
    EXPECT_EQ(analyzer.GetAt(0)->path, connected);
    EXPECT_EQ(testsupport::ReadFile(Native("Data/Tower/base.xkr")), "new base");
    EXPECT_FALSE(fs::exists(Native("Data/Download/" + Today() + "/Tower")));

    // The replaced base in the day's backup folder.
    EXPECT_EQ(testsupport::ReadFile(Native("Backup/" + Today() + "/Tower/base.xkr")), std::string(3000, 'o'));

    // global.xml on disk: the entry with its Path relative to the program.
    const std::string global = testsupport::ReadFile(Native("global.xml"));
    EXPECT_NE(global.find("\".\\Data\\Tower\\base.xkr\""), std::string::npos) << global;
    EXPECT_NE(global.find("\"10.01.2024\""), std::string::npos);
    EXPECT_NE(global.find("\"5.3.1\""), std::string::npos);
    EXPECT_NE(global.find("\"Сборник\""), std::string::npos);

    const std::string backup = BackupFolder();
    const std::string download = folder.Win("Data\\Download\\" + Today() + "\\");
    EXPECT_EQ(Log(), "    Создан каталог для сохранения  предыдущих версий БД: " + backup + ".\n" +
                         "    Создан каталог для подключения БД: " + folder.Win("Data\\") + ".\n" +
                         "    Создание резервной копии файла: " + connected + " - создана.\n" +
                         Row60("Сборник") + "    База подключена из файла : " + connected + ".\n" +
                         "    Удалена база из каталога обновлений: " + unpacked + ".\n" +
                         "    Удален каталог обновлений: " + download + "Tower.\n" + Row69(1, 2));

    const auto installed = InstalledOnDisk("ФЕР-01");
    ASSERT_TRUE(installed.has_value());
    EXPECT_EQ(installed->path, connected);
    EXPECT_EQ(installed->userDate, Date(10, 1, 2024));
}

// ---------------------------------------------------------------------------------------------
// Backups.

TEST_F(ConnectionTest, BackupSizesCountInWholeKibibytes) {
    LoadBases({Rec("A", "10.01.2024"), Rec("B", "10.01.2024")}, {0, 1},
              {Install("A", "A\\a.xkr", 1048575), Install("B", "B\\b.xkr", 1048576)});
    ASSERT_EQ(analyzer.PrepareConnection(), 0);
    ASSERT_TRUE(analyzer.ConnectBase(0));
    ASSERT_TRUE(analyzer.ConnectBase(1));
    ASSERT_TRUE(analyzer.FinishConnection());
    // 1023 + 1024; the sizes unrounded would make 2048.
    EXPECT_NE(Log().find(Row69(2, 2047)), std::string::npos) << Log();
    EXPECT_EQ(fs::file_size(Native("Backup/" + Today() + "/A/a.xkr")), 1048575u);
    EXPECT_EQ(fs::file_size(Native("Backup/" + Today() + "/B/b.xkr")), 1048576u);
}

// An installed base that cannot be moved into the backup folder: rows 57 and 59, the entry
// makes way for the new base, and whatever lies at the recorded path stays there.
class UnmovableInstalledTest : public ConnectionTest, public testing::WithParamInterface<bool> {};

TEST_P(UnmovableInstalledTest, IsReportedItsEntryReplacedAndNothingDeleted) {
    const bool folderInPlace = GetParam();
    if (folderInPlace)
        testsupport::WriteFile(Native("Data/Gone/x.xkr/kept.txt"), "kept");
    LoadBases({Rec("X", "10.01.2024")}, {0}, {{0, "X", ".\\Data\\Gone\\x.xkr", "01.01.2024"}});
    ASSERT_EQ(analyzer.PrepareConnection(), 0);
    ASSERT_TRUE(analyzer.ConnectBase(0));
    ASSERT_TRUE(analyzer.FinishConnection());

    const std::string log = Log();
    EXPECT_NE(log.find(FailedBackupRows(folder.Win("Data\\Gone\\x.xkr"))), std::string::npos) << log;
    EXPECT_NE(log.find(Row69(0, 0)), std::string::npos);
    EXPECT_FALSE(fs::exists(Native("Backup/" + Today()))) << "the empty backup folder of the day is removed";
    if (folderInPlace) {
        EXPECT_EQ(testsupport::ReadFile(Native("Data/Gone/x.xkr/kept.txt")), "kept");
    }

    const auto installed = InstalledOnDisk("X");
    ASSERT_TRUE(installed.has_value());
    EXPECT_EQ(installed->path, folder.Win("Data\\Folder0\\base.xkr"));
    EXPECT_EQ(installed->userDate, Date(10, 1, 2024));
}

INSTANTIATE_TEST_SUITE_P(Backups, UnmovableInstalledTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "FolderAtThePath" : "FileMissing";
                         });

// A replaced base keeps its place beside its backup until global.xml is saved, so that a run that
// dies in between leaves no entry without its file; the folder the new base gets and what is left
// afterwards are what moving the old file out at once gives.
struct PlaceCase {
    const char* what;
    friend void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.what; }
    std::string installed;          // below Data
    std::vector<std::string> extra; // other files of its folder, below Data
    std::string connected;          // where the new base lands, below Data
};

class ReplacedBaseTest : public ConnectionTest, public testing::WithParamInterface<PlaceCase> {};

TEST_P(ReplacedBaseTest, KeepsItsPlaceUntilGlobalXmlIsSavedThenLeavesAsAMoveWould) {
    const PlaceCase& c = GetParam();
    LoadBases({Rec("X", "10.01.2024")}, {0}, {Install("X", c.installed, 10)});
    for (const std::string& extra : c.extra)
        testsupport::WriteFile(Native(platform::ToNativePath("Data\\" + extra)), "extra");
    const fs::path old = Native(platform::ToNativePath("Data\\" + c.installed));
    const fs::path backup = Native("Backup/" + Today()) / old.parent_path().filename() / old.filename();
    const fs::path connected = Native(platform::ToNativePath("Data\\" + c.connected));
    const bool taken = old == connected;

    ASSERT_EQ(analyzer.PrepareConnection(), 0);
    ASSERT_TRUE(analyzer.ConnectBase(0));
    EXPECT_EQ(analyzer.GetAt(0)->path, folder.Win("Data\\" + c.connected));
    EXPECT_EQ(testsupport::ReadFile(old), taken ? "new base" : std::string(10, 'o'))
        << "what global.xml names";
    EXPECT_EQ(testsupport::ReadFile(backup), std::string(10, 'o'));

    ASSERT_TRUE(analyzer.FinishConnection());
    EXPECT_EQ(fs::exists(old), taken);
    EXPECT_EQ(fs::exists(old.parent_path()), old.parent_path() == connected.parent_path() || !c.extra.empty())
        << "an emptied folder goes";
    for (const std::string& extra : c.extra)
        EXPECT_EQ(testsupport::ReadFile(Native(platform::ToNativePath("Data\\" + extra))), "extra");
    EXPECT_EQ(testsupport::ReadFile(connected), "new base");
    EXPECT_EQ(testsupport::ReadFile(backup), std::string(10, 'o'));
    EXPECT_NE(Log().find(Row69(1, 0)), std::string::npos) << Log();
    const auto installed = InstalledOnDisk("X");
    ASSERT_TRUE(installed.has_value());
    EXPECT_EQ(installed->path, folder.Win("Data\\" + c.connected));
}

// When global.xml cannot be saved, the one on disk still names the replaced base: it is back
// under its own name with its own bytes, whether or not the new base took that name meanwhile.
TEST_P(ReplacedBaseTest, AFailedSaveOfGlobalXmlPutsItBackUnderItsOwnName) {
    const PlaceCase& c = GetParam();
    LoadBases({Rec("X", "10.01.2024")}, {0}, {Install("X", c.installed, 10)});
    for (const std::string& extra : c.extra)
        testsupport::WriteFile(Native(platform::ToNativePath("Data\\" + extra)), "extra");
    const fs::path old = Native(platform::ToNativePath("Data\\" + c.installed));
    const std::string source = analyzer.GetAt(0)->path;
    ASSERT_EQ(analyzer.PrepareConnection(), 0);
    ASSERT_TRUE(analyzer.ConnectBase(0));
    fs::remove(Native("global.xml"));
    fs::create_directories(Native("global.xml/inside"));

    EXPECT_FALSE(analyzer.FinishConnection());
    EXPECT_EQ(testsupport::ReadFile(old), std::string(10, 'o'));
    EXPECT_EQ(testsupport::ReadFile(platform::ToNativePath(source)), "new base");
    EXPECT_EQ(analyzer.GetAt(0)->path, source);
    EXPECT_FALSE(fs::exists(Native("Backup/" + Today()))) << "no second copy stays behind";
    for (const std::string& extra : c.extra)
        EXPECT_EQ(testsupport::ReadFile(Native(platform::ToNativePath("Data\\" + extra))), "extra");
}

INSTANTIATE_TEST_SUITE_P(
    Backups, ReplacedBaseTest,
    testing::Values(
        PlaceCase{"alone under the new base's name", "Folder0\\base.xkr", {}, "Folder0\\base.xkr"},
        PlaceCase{"alone under another name", "Folder0\\old.xkr", {}, "Folder0\\base.xkr"},
        PlaceCase{"beside another file", "Folder0\\base.xkr", {"Folder0\\notes.txt"}, "Folder0(2)\\base.xkr"},
        PlaceCase{"in a folder of another name", "Old\\base.xkr", {}, "Folder0\\base.xkr"}),
    CaseName<PlaceCase>);

// Connections across volumes, with /dev/shm as the second volume.
class OtherVolumeTest : public ConnectionTest {
protected:
    void SetUp() override {
        ConnectionTest::SetUp();
        if (!fs::is_directory("/dev/shm") || !testsupport::OnDifferentVolumes("/dev/shm", folder.Native()))
            GTEST_SKIP() << "no second volume";
        other.emplace(fs::path("/dev/shm"));
    }
    std::optional<testsupport::TempFolder> other;
};

// A downloaded base on another volume, landing under the very name of the base it replaces, is
// copied over that name; the backup, a second name of the old file, keeps the old bytes.
TEST_F(OtherVolumeTest, NewBaseCopiedOverTheOldNameLeavesTheBackupWhole) {
    LoadBases({Rec("X", "10.01.2024")}, {}, {Install("X", "Folder0\\base.xkr", 10)});
    testsupport::WriteFile(other->Native() / "Folder0" / "base.xkr", "new base");
    ASSERT_TRUE(analyzer.SetDownloaded(0, other->Win("Folder0\\base.xkr").c_str()));
    ASSERT_EQ(analyzer.PrepareConnection(), 0);
    ASSERT_TRUE(analyzer.ConnectBase(0));
    ASSERT_TRUE(analyzer.FinishConnection());
    EXPECT_EQ(testsupport::ReadFile(Native("Data/Folder0/base.xkr")), "new base");
    EXPECT_EQ(testsupport::ReadFile(Native("Backup/" + Today() + "/Folder0/base.xkr")), std::string(10, 'o'));
    EXPECT_FALSE(fs::exists(other->Native() / "Folder0"));
}

// A backup folder on another volume takes no second name: the installed base moves there at
// once, into the folder a move gives (no trace of the link that could not be made).
TEST_F(OtherVolumeTest, BackupFolderThereTakesTheBaseAtOnce) {
    LoadBases({Rec("X", "10.01.2024")}, {0}, {Install("X", "Tower\\x.xkr", 10)});
    theApp.GetSettings()->SetPath(PathToArchive, other->Win());
    ASSERT_EQ(analyzer.PrepareConnection(), 0);
    ASSERT_TRUE(analyzer.ConnectBase(0));
    EXPECT_FALSE(fs::exists(Native("Data/Tower")));
    EXPECT_EQ(testsupport::ReadFile(other->Native() / Today() / "Tower" / "x.xkr"), std::string(10, 'o'));
    EXPECT_FALSE(fs::exists(other->Native() / Today() / "Tower(2)"));
    ASSERT_TRUE(analyzer.FinishConnection());
    EXPECT_NE(Log().find(Row69(1, 0)), std::string::npos) << Log();
}

// Two entries naming one file: the first backs it up; for the second it has left its place, as
// after a move, and only the row of a failed backup follows.
TEST_F(ConnectionTest, OneFileOfTwoEntriesIsBackedUpOnce) {
    LoadBases({Rec("A", "10.01.2024"), Rec("B", "10.01.2024")}, {0, 1},
              {Install("A", "Shared\\s.xkr", 10), Installed{0, "B", ".\\Data\\Shared\\s.xkr", "01.01.2024"}});
    ASSERT_EQ(analyzer.PrepareConnection(), 0);
    ASSERT_TRUE(analyzer.ConnectBase(0));
    ASSERT_TRUE(analyzer.ConnectBase(1));
    ASSERT_TRUE(analyzer.FinishConnection());
    const std::string log = Log();
    EXPECT_NE(log.find(FailedBackupRows(folder.Win("Data\\Shared\\s.xkr"))), std::string::npos) << log;
    EXPECT_NE(log.find(Row69(1, 0)), std::string::npos) << log;
    EXPECT_EQ(testsupport::ReadFile(Native("Backup/" + Today() + "/Shared/s.xkr")), std::string(10, 'o'));
    EXPECT_FALSE(fs::exists(Native("Backup/" + Today() + "/Shared(2)")));
    EXPECT_FALSE(fs::exists(Native("Data/Shared")));
}

// An installed base in a folder that the user may not change cannot be moved out; nor is it
// backed up by a second name: row 59, nothing counted, and the new base is connected.
TEST_F(ConnectionTest, InstalledBaseInAFolderItCannotLeaveIsNotBackedUp) {
    LoadBases({Rec("X", "10.01.2024")}, {0}, {Install("X", "Locked\\x.xkr", 10)});
    testsupport::GiveToUnprivilegedUser(folder.Native());
    fs::permissions(Native("Data/Locked"), fs::perms(0555));
    testsupport::RunUnprivileged([&] {
        ASSERT_EQ(analyzer.PrepareConnection(), 0);
        EXPECT_TRUE(analyzer.ConnectBase(0));
        EXPECT_TRUE(analyzer.FinishConnection());
    });
    fs::permissions(Native("Data/Locked"), fs::perms(0755));
    const std::string log = Log();
    EXPECT_NE(log.find(FailedBackupRows(folder.Win("Data\\Locked\\x.xkr"))), std::string::npos) << log;
    EXPECT_NE(log.find(Row69(0, 0)), std::string::npos) << log;
    EXPECT_EQ(testsupport::ReadFile(Native("Data/Locked/x.xkr")), std::string(10, 'o'));
    for (const auto& entry : fs::recursive_directory_iterator(Native("Backup")))
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
    EXPECT_EQ(testsupport::ReadFile(Native("Data/Folder0/base.xkr")), "new base");
}

TEST_F(ConnectionTest, NewBaseWithoutBackupLeavesAFolderThatStillHoldsFiles) {
    LoadBases({Rec("X", "10.01.2024")}, {0});
    const std::string source = analyzer.GetAt(0)->path;
    const std::string sourceFolder = platform::PathRemoveFileSpec(source);
    Unpacked("Folder0\\readme.txt", "extra");

    ASSERT_EQ(analyzer.PrepareConnection(), 0);
    const std::string before = Log();
    ASSERT_TRUE(analyzer.ConnectBase(0));
    EXPECT_EQ(Log().substr(before.size()),
              Row60("База") + "    База подключена из файла : " + folder.Win("Data\\Folder0\\base.xkr") +
                  ".\n" + "    Удалена база из каталога обновлений: " + source + ".\n" +
                  "    Ошибка. Не могу удалить каталог обновлений: " + sourceFolder + ".\n");
    ASSERT_TRUE(analyzer.FinishConnection());
    EXPECT_TRUE(fs::exists(Native("Data/Download/" + Today() + "/Folder0/readme.txt")));
    EXPECT_NE(Log().find(Row69(0, 0)), std::string::npos);
    EXPECT_FALSE(fs::exists(Native("Backup/" + Today())));
}

// A new base file that cannot go into the data folder never leaves its code without a base: the
// installed one stays (or comes back) where it was and keeps its entry, and the log claims no
// removal from the download folder.
enum class Blocked { BaseFileIsAFolder, BaseFileVanished, DataFolderReadOnly };

std::string BlockedName(const testing::TestParamInfo<Blocked>& info) {
    const char* const names[] = {"BaseFileIsAFolder", "BaseFileVanished", "DataFolderReadOnly"};
    return names[static_cast<int>(info.param)];
}

class UnconnectableBaseTest : public ConnectionTest, public testing::WithParamInterface<Blocked> {};

TEST_P(UnconnectableBaseTest, LeavesTheInstalledBaseInPlaceAndRecorded) {
    LoadBases({Rec("X", "10.01.2024")}, {0}, {Install("X", "Tower\\x.xkr", 10)});
    std::string base = analyzer.GetAt(0)->path;
    const std::string sourceFolder = platform::PathRemoveFileSpec(base);
    std::string backupRows;
    switch (GetParam()) {
    case Blocked::BaseFileIsAFolder:
        fs::remove(Native("Data/Download/" + Today() + "/Folder0/base.xkr"));
        base = platform::PathRemoveFileSpec(Unpacked("Folder0\\base.xkr\\inside.txt", "kept"));
        ASSERT_TRUE(analyzer.SetDownloaded(0, base.c_str()));
        break;
    case Blocked::BaseFileVanished:
        fs::remove(Native("Data/Download/" + Today() + "/Folder0/base.xkr"));
        break;
    case Blocked::DataFolderReadOnly:
        // The installed base can leave its folder, but no folder for the new one can be made.
        backupRows =
            "    Создание резервной копии файла: " + folder.Win("Data\\Tower\\x.xkr") + " - создана.\n";
        testsupport::GiveToUnprivilegedUser(folder.Native());
        fs::permissions(Native("Data"), fs::perms(0555));
        break;
    }
    const bool present = GetParam() != Blocked::BaseFileVanished;

    const auto connect = [&] {
        ASSERT_EQ(analyzer.PrepareConnection(), 0);
        const std::string before = Log();
        EXPECT_FALSE(analyzer.ConnectBase(0));
        EXPECT_EQ(
            Log().substr(before.size()),
            backupRows + Row60("База") +
                (present ? "    Ошибка. Не могу удалить базу из каталога обновлений: " + base + ".\n" : "") +
                "    Ошибка. Не могу удалить каталог обновлений: " + sourceFolder + ".\n" +
                "    Ошибка: не удается произвести подключение базы из файла - " + base + ".\n");
        EXPECT_EQ(analyzer.GetAt(0)->path, base);
        EXPECT_TRUE(analyzer.FinishConnection());
    };
    if (GetParam() == Blocked::DataFolderReadOnly) {
        testsupport::RunUnprivileged(connect);
        fs::permissions(Native("Data"), fs::perms(0755));
    } else {
        connect();
    }

    EXPECT_EQ(testsupport::ReadFile(Native("Data/Tower/x.xkr")), std::string(10, 'o'));
    EXPECT_EQ(fs::exists(Native("Data/Download/" + Today() + "/Folder0/base.xkr")), present);
    EXPECT_NE(Log().find(Row69(0, 0)), std::string::npos) << Log();
    EXPECT_FALSE(fs::exists(Native("Backup/" + Today()))) << "nothing stays in the backup folder";
    const auto installed = InstalledOnDisk("X");
    ASSERT_TRUE(installed.has_value());
    EXPECT_EQ(installed->path, folder.Win("Data\\Tower\\x.xkr"));
}

INSTANTIATE_TEST_SUITE_P(Connection, UnconnectableBaseTest,
                         testing::Values(Blocked::BaseFileIsAFolder, Blocked::BaseFileVanished,
                                         Blocked::DataFolderReadOnly),
                         BlockedName);

// The data folder as the user's own link to a folder elsewhere, as a user may move it to another
// disk: the base goes where the link leads, and global.xml and the rows name it through the link,
// as the settings name the data folder.
TEST_F(ConnectionTest, ADataFolderThatIsTheUsersLinkKeepsItsNameInTheRecord) {
    LoadBases({Rec("X", "10.01.2024")}, {0});
    const testsupport::TempFolder elsewhere;
    fs::rename(Native("Data"), elsewhere.Native() / "Data");
    fs::create_directory_symlink(elsewhere.Native() / "Data", Native("Data"));

    ASSERT_EQ(analyzer.PrepareConnection(), 0);
    ASSERT_TRUE(analyzer.ConnectBase(0));
    ASSERT_TRUE(analyzer.FinishConnection());

    const std::string connected = folder.Win("Data\\Folder0\\base.xkr");
    EXPECT_EQ(testsupport::ReadFile(elsewhere.Native() / "Data/Folder0/base.xkr"), "new base");
    EXPECT_EQ(analyzer.GetAt(0)->path, connected);
    EXPECT_NE(Log().find("    Создан каталог для подключения БД: " + folder.Win("Data\\") + ".\n"),
              std::string::npos)
        << Log();
    EXPECT_NE(Log().find("    База подключена из файла : " + connected + ".\n"), std::string::npos) << Log();
    const auto installed = InstalledOnDisk("X");
    ASSERT_TRUE(installed.has_value());
    EXPECT_EQ(installed->path, connected);
}

// A name of the data folder that a link holds, whatever it leads to, is taken: the base's folder
// is the next free name, and the link and what it names stay as they were.
TEST_F(ConnectionTest, ALinkAtTheNameOfTheBasesFolderIsPassedBy) {
    LoadBases({Rec("X", "10.01.2024")}, {0});
    const testsupport::TempFolder target;
    fs::create_directory_symlink(target.Native(), Native("Data/Folder0"));
    fs::create_symlink(target.Native() / "missing", Native("Data/Folder0(2)"));

    ASSERT_EQ(analyzer.PrepareConnection(), 0);
    ASSERT_TRUE(analyzer.ConnectBase(0));
    ASSERT_TRUE(analyzer.FinishConnection());

    EXPECT_EQ(analyzer.GetAt(0)->path, folder.Win("Data\\Folder0(3)\\base.xkr"));
    EXPECT_EQ(testsupport::ReadFile(Native("Data/Folder0(3)/base.xkr")), "new base");
    EXPECT_TRUE(fs::is_empty(target.Native()));
    EXPECT_TRUE(fs::is_symlink(Native("Data/Folder0")));
    EXPECT_TRUE(fs::is_symlink(Native("Data/Folder0(2)")));
}

// ---------------------------------------------------------------------------------------------
// States after a connection.

TEST_F(ConnectionTest, ConnectionMakesEveryRecordOfTheCodeThatIsNotNewerUpToDate) {
    StartStore();
    ASSERT_TRUE(analyzer.LoadList(WriteList(ListXml({Rec("гэсн-81", "02.01.2024", "2")})), true));
    ASSERT_TRUE(analyzer.LoadList(
        WriteList(
            ListXml({Rec("ГЭСН-81", "01.01.2024"), Rec("ГЭСН-81", "03.01.2024"), Rec("Other", "01.01.2024")}),
            ".dbinfo_ALL.xml"),
        false));
    ASSERT_EQ(analyzer.GetCount(), 4u);
    ASSERT_TRUE(analyzer.SetDownloaded(0, Unpacked("G\\g.xkr").c_str()));
    ASSERT_EQ(analyzer.PrepareConnection(), 0);

    // A record that is not downloaded is refused without a row.
    const std::string before = Log();
    EXPECT_FALSE(analyzer.ConnectBase(1));
    EXPECT_FALSE(analyzer.ConnectBase(4));
    EXPECT_EQ(Log(), before);

    ASSERT_TRUE(analyzer.ConnectBase(0));
    EXPECT_EQ(analyzer.GetAt(0)->state, bsActual);
    EXPECT_EQ(analyzer.GetAt(1)->state, bsActual) << "same code, other case and type, earlier date";
    EXPECT_EQ(analyzer.GetAt(2)->state, bsNew) << "a later date keeps its state";
    EXPECT_EQ(analyzer.GetAt(3)->state, bsNew);
    EXPECT_TRUE(analyzer.FinishConnection());
}

TEST_F(AnalyzerTest, ComparisonFollowsTheInstalledDates) {
    StartStore({{0, "OLD", ".\\Data\\a.xkr", "09.01.2024"},
                {0, "SAME", ".\\Data\\b.xkr", "10.01.2024"},
                {0, "LATER", ".\\Data\\c.xkr", "11.01.2024"},
                {0, "NODATE", ".\\Data\\d.xkr", "", false},
                {0, "NOPATH", "", "01.01.2024"},
                {1, "OTHERTYPE", ".\\Data\\e.xkr", "01.01.2024"}});
    std::vector<ListBase> bases;
    for (const char* code : {"OLD", "SAME", "LATER", "NODATE", "NOPATH", "OTHERTYPE", "NONE"})
        bases.push_back(Rec(code, "10.01.2024"));
    ASSERT_TRUE(analyzer.LoadList(WriteList(ListXml(bases)), true));
    ASSERT_EQ(analyzer.GetCount(), 7u);
    const tBaseState states[] = {bsUpdate, bsActual, bsActual, bsUpdate, bsNew, bsNew, bsNew};
    const std::uint32_t userDates[] = {Date(9, 1, 2024), 0, 0, 0, 0, 0, 0};
    for (unsigned i = 0; i < 7; ++i) {
        EXPECT_EQ(analyzer.GetAt(i)->state, states[i]) << bases[i].code;
        EXPECT_EQ(analyzer.GetAt(i)->userDate, userDates[i]) << bases[i].code;
        EXPECT_EQ(analyzer.GetAt(i)->path, "base.rar") << "the record's own path stays";
    }

    // Downloaded records move between their own three states.
    for (unsigned i = 0; i < 7; ++i)
        ASSERT_TRUE(analyzer.SetDownloaded(i, "\\x\\b.xkr"));
    ASSERT_EQ(analyzer.PrepareConnection(), 0);
    const tBaseState downloaded[] = {bsDownloadedUpdate, bsActual,     bsActual,    bsDownloadedUpdate,
                                     bsDownloaded,       bsDownloaded, bsDownloaded};
    for (unsigned i = 0; i < 7; ++i)
        EXPECT_EQ(analyzer.GetAt(i)->state, downloaded[i]) << bases[i].code;
}

TEST_F(AnalyzerTest, ListThatLoadsWhileGlobalXmlDoesNotKeepsTheNewStates) {
    StartStore({{0, "OLD", ".\\Data\\a.xkr", "09.01.2024"}});
    testsupport::WriteFile(Native("global.xml"), "<damaged");
    ASSERT_TRUE(analyzer.LoadList(WriteList(ListXml({Rec("OLD", "10.01.2024")})), true));
    EXPECT_EQ(analyzer.GetAt(0)->state, bsNew);
}

// ---------------------------------------------------------------------------------------------
// A connection that cannot start or end.

TEST_F(ConnectionTest, BackupFolderThatCannotBeCreatedStopsBeforeTheDataFolderAndGlobalXml) {
    LoadBases({Rec("X", "10.01.2024")}, {0});
    testsupport::WriteFile(Native("blocker"), "a file where a folder should be");
    ASSERT_TRUE(theApp.GetSettings()->SetPath(PathToArchive, folder.Win("blocker\\Backup\\")));
    fs::remove_all(Native("Data/Download"));
    fs::remove(Native("Data"));
    // Were global.xml read again, the record would be up to date.
    WriteGlobal({{0, "X", ".\\Data\\x.xkr", "10.01.2024"}});

    EXPECT_EQ(analyzer.PrepareConnection(), 1);
    EXPECT_EQ(Log(), "    Ошибка. Не удается создать каталог для сохранения предыдущих версий БД: " +
                         folder.Win("blocker\\Backup\\" + Today() + "\\") + ".\n");
    EXPECT_FALSE(fs::exists(Native("Data")));
    EXPECT_EQ(analyzer.GetAt(0)->state, bsDownloaded);
}

// A UNC path names nothing on this system: it is a folder that cannot be created, never a folder
// at the root of the file system.
TEST_F(ConnectionTest, UncBackupFolderCannotBeCreated) {
    LoadBases({Rec("X", "10.01.2024")}, {0});
    const std::string unc = "\\\\kestrom-test-host\\share\\Backup\\";
    ASSERT_TRUE(theApp.GetSettings()->SetPath(PathToArchive, unc));

    EXPECT_EQ(analyzer.PrepareConnection(), 1);
    EXPECT_EQ(Log(), "    Ошибка. Не удается создать каталог для сохранения предыдущих версий БД: " + unc +
                         Today() + "\\.\n");
    EXPECT_FALSE(fs::exists("/kestrom-test-host"));
}

TEST_F(ConnectionTest, DataFolderThatCannotBeCreatedStopsBeforeGlobalXml) {
    // The data folder is always Data\ of the program folder: the program lies below a file here,
    // so that the folder cannot be made even by a user whom no permission stops.
    testsupport::WriteFile(Native("blocker"), "a file where the program folder should be");
    platform::SetModuleFileNameForTest(folder.Win("blocker\\kestrom"));
    SettingsAccess& settings = *theApp.GetSettings();
    ASSERT_TRUE(settings.SetPath(PathToArchive, folder.Win("Backup\\")));
    ASSERT_TRUE(settings.SetPath(PathToLog, folder.Win()));
    settings.SetInt(LogEnabled, 1);

    EXPECT_EQ(analyzer.PrepareConnection(), 2);
    EXPECT_EQ(Log(), "    Создан каталог для сохранения  предыдущих версий БД: " + BackupFolder() + ".\n" +
                         "    Ошибка. Не удается создать каталог для подключения БД: " +
                         folder.Win("blocker\\Data\\") + ".\n");
}

TEST_F(ConnectionTest, UnreadableGlobalXmlConnectsNothingAndIsNotOverwritten) {
    LoadBases({Rec("X", "10.01.2024")}, {0}, {Install("X", "Tower\\x.xkr", 10)});
    const std::string damaged = "<Kestromer><sec name=\"Software\">";
    testsupport::WriteFile(Native("global.xml"), damaged);

    ASSERT_EQ(analyzer.PrepareConnection(), 3);
    std::vector<std::int32_t> marked; // the caller connects nothing
    analyzer.SkipDuplicates(marked);
    EXPECT_FALSE(analyzer.FinishConnection());

    EXPECT_EQ(testsupport::ReadFile(Native("global.xml")), damaged);
    EXPECT_TRUE(fs::exists(Native("Data/Download/" + Today() + "/Folder0/base.xkr")));
    EXPECT_TRUE(fs::exists(Native("Data/Tower/x.xkr")));
    EXPECT_FALSE(fs::exists(Native("Backup/" + Today())));
    EXPECT_NE(Log().find(Row69(0, 0)), std::string::npos);
}

TEST_F(ConnectionTest, AFailedSaveOfGlobalXmlIsTheResultAndPutsEveryBaseBack) {
    // An older record of the same code, downloaded too, is up to date once X is connected.
    LoadBases({Rec("X", "10.01.2024"), Rec("X", "05.01.2024")}, {0, 1}, {Install("X", "Tower\\x.xkr", 10)});
    ASSERT_EQ(analyzer.PrepareConnection(), 0);
    ASSERT_TRUE(analyzer.ConnectBase(0));
    ASSERT_EQ(analyzer.GetAt(1)->state, bsActual);
    // A folder where global.xml was: the save cannot replace it.
    fs::remove(Native("global.xml"));
    fs::create_directories(Native("global.xml/inside"));

    const std::string before = Log();
    EXPECT_FALSE(analyzer.FinishConnection());
    // global.xml on disk still names the installed base: it is back at its place, the new base
    // waits in the download folder again, and the emptied backup folder goes.
    EXPECT_EQ(testsupport::ReadFile(Native("Data/Tower/x.xkr")), std::string(10, 'o'));
    EXPECT_FALSE(fs::exists(Native("Backup/" + Today())));
    EXPECT_FALSE(fs::exists(Native("Data/Folder0")));
    const std::string source = folder.Win("Data\\Download\\" + Today() + "\\Folder0\\base.xkr");
    EXPECT_TRUE(fs::exists(platform::ToNativePath(source)));
    EXPECT_EQ(analyzer.GetAt(0)->path, source);
    EXPECT_EQ(analyzer.GetAt(0)->state, bsDownloadedUpdate) << "to be connected again";
    EXPECT_EQ(analyzer.GetAt(1)->state, bsDownloadedUpdate);
    EXPECT_EQ(Log().substr(before.size()),
              Row69(1, 0) + "    Ошибка: не удается произвести подключение базы из файла - " + source +
                  ".\n");
}

} // namespace
} // namespace enginetest
