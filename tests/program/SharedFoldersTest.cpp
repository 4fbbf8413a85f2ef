// The program with its folders where other accounts of the workstation may write (a sticky
// folder of a shared group): the folders it fills, and every folder on the path to them, must be
// the user's own, and what another account puts in its way (a folder of the day or above it, a
// link, a FIFO) is never written through. The run ends, saying why, and nothing outside its
// folders changes.
#include "ProgramFixture.h"

#include "platform/Paths.h"
#include "support/GlobalEntries.h"
#include "support/Unprivileged.h"

#include <cstdlib>
#include <ctime>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace programtest {
namespace {

using testsupport::ReadFile;

std::string Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char day[16];
    std::strftime(day, sizeof day, "%Y%m%d", &local);
    return day;
}

// The folder in the Windows form that the settings hold, ending with a backslash.
std::string Setting(const fs::path& folder) {
    return platform::FromNativePath(folder.string()) + "\\";
}

// A file's kind, inode, mode and bytes, or a folder's names: what must stay as it was.
std::string StateOf(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return "missing";
    std::string state =
        std::to_string(st.st_ino) + ":" + std::to_string(st.st_mode) + ":" + std::to_string(st.st_uid) + ":";
    if (S_ISREG(st.st_mode))
        state += ReadFile(path);
    if (S_ISDIR(st.st_mode))
        for (const auto& entry : fs::directory_iterator(path))
            state += entry.path().filename().string() + "\n";
    return state;
}

class SharedFolders : public ProgramTest {
protected:
    void SetUp() override {
        if (!other.SkipReason().empty())
            GTEST_SKIP() << other.SkipReason();
        ::chmod(place.Native().c_str(), 0755);
        Share(shared);
        testsupport::WriteFile(victim, "секрет владельца");
        ::chmod(victim.c_str(), 0600);
        fs::create_directory(own);
        ::chmod(own.c_str(), 0700);
    }

    // A folder of the shared group, as /tmp is for everyone: sticky, so that nobody removes or
    // renames what another account made in it.
    void Share(const fs::path& folder) const {
        fs::create_directories(folder);
        ASSERT_EQ(::chown(folder.c_str(), 0, other.Gid()), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 01775), 0);
    }

    void WriteSettingsWith(const std::string& key, const std::string& value) {
        WriteSettingsWith({{key, value}});
    }
    void WriteSettingsWith(const std::vector<std::pair<std::string, std::string>>& keys) {
        std::vector<std::pair<std::string, std::string>> config = {
            {"Server", server.Url() + "/update"},
            {"LogEnabled", "1"},
            {"MaxLogFiles", "5"},
            {"ProxyServerRegim", "2"},
            {"ProxyHttp", "127.0.0.1"},
            {"ProxyServerPort", std::to_string(server.Port())}};
        config.insert(config.end(), keys.begin(), keys.end());
        testsupport::WriteSettingsFile(program.Native(), config);
    }

    // The program folder and the lock folder become the account's, as they are when it runs
    // the program of its own.
    void GiveTo(const testsupport::ThrowawayAccount& user) const {
        for (const fs::path& folder : {program.Native(), mutexes.Native()}) {
            for (const auto& entry : fs::recursive_directory_iterator(folder))
                ASSERT_EQ(::lchown(entry.path().c_str(), user.Uid(), user.Gid()), 0);
            ASSERT_EQ(::chown(folder.c_str(), user.Uid(), user.Gid()), 0);
        }
    }

    // Every installed base file still holds the installed version.
    void ExpectInstalledBasesInPlace() const {
        for (const sample::SampleBase& base : Bases()) {
            if (!base.installedDate.empty()) {
                EXPECT_EQ(ReadFile(File("Data") / fs::path(base.folder) / base.baseFile),
                          sample::BaseFileBytes(base, true))
                    << base.code;
            }
        }
    }

    bool ArchiveRequested() const {
        for (const auto& request : server.Requests())
            if (request.path.find(".rar") != std::string::npos)
                return true;
        return false;
    }

    testsupport::ThrowawayAccount other;
    testsupport::TempFolder place;
    const fs::path shared = place.Native() / "shared";
    const fs::path victim = place.Native() / "secret";
    const fs::path own = place.Native() / "own"; // a folder of the user's that nobody else may fill
};

// Prepares, in the shared folder, what another account (or the workstation) would; gives the
// folder that the setting names, in which the day's folder goes.
using Prepare = std::function<fs::path(const fs::path& shared, const fs::path& own,
                                       const testsupport::ThrowawayAccount&)>;

struct ForeignDay {
    const char* name;
    const char* key;    // the setting that names the folder the day's folder goes into
    const char* row;    // the log row of the step that is refused, without its folder
    const char* reason; // what the standard error says of the folder; "@" stands for `above`
    Prepare prepare;
    const char* above = ""; // the folder on the path that breaks the rule, in the shared folder
};

void PrintTo(const ForeignDay& c, std::ostream* out) {
    *out << c.name;
}

constexpr char kDownloadRow[] = "    Ошибка. Не могу создать каталог для загрузки обновлений с сервера: ";
constexpr char kBackupRow[] = "    Ошибка. Не удается создать каталог для сохранения предыдущих версий БД: ";

// A folder of the other account's, open to everyone as it may leave one.
void MadeByTheOtherAccount(const fs::path& folder, const testsupport::ThrowawayAccount& other, mode_t mode) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(mode));
    ASSERT_TRUE(other.Exec({"mkdir", "-m", octal, folder.string()}));
}

// The day's folder in the shared folder, made before the run.
Prepare
DayMadeBy(std::function<void(const fs::path& day, const fs::path& own, const testsupport::ThrowawayAccount&)>
              make) {
    return [=](const fs::path& shared, const fs::path& own, const testsupport::ThrowawayAccount& other) {
        make(shared / Today(), own, other);
        return shared;
    };
}

const Prepare kDayALinkToAFolderOfTheUser =
    DayMadeBy([](const fs::path& day, const fs::path& own, const testsupport::ThrowawayAccount& other) {
        ASSERT_TRUE(other.Exec({"ln", "-s", own.string(), day.string()}));
    });

const Prepare kDayWritableByEveryone =
    DayMadeBy([](const fs::path& day, const fs::path&, const testsupport::ThrowawayAccount&) {
        fs::create_directory(day);
        ::chmod(day.c_str(), 0777);
    });

// The setting names a folder of the other account that everyone may write, as /tmp is.
fs::path InTheOtherAccountsFolder(const fs::path& shared, const fs::path&,
                                  const testsupport::ThrowawayAccount& other) {
    MadeByTheOtherAccount(shared / "theirs", other, 01777);
    return shared / "theirs";
}

// The setting names root's folder of a group that the other account has.
fs::path InRootsFolderOfTheOthersGroup(const fs::path& shared, const fs::path&,
                                       const testsupport::ThrowawayAccount& other) {
    const fs::path folder = shared / "group";
    fs::create_directory(folder);
    EXPECT_EQ(::chown(folder.c_str(), 0, other.Gid()), 0);
    ::chmod(folder.c_str(), 02775);
    return folder;
}

// The setting names a folder of the user's that its access list lets the other account write in.
fs::path WithAnAccessListForTheOtherAccount(const fs::path& shared, const fs::path&,
                                            const testsupport::ThrowawayAccount& other) {
    const fs::path folder = shared / "listed";
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0755);
    const std::string grant =
        "setfacl -m u:" + std::to_string(other.Uid()) + ":rwx '" + folder.string() + "'";
    EXPECT_EQ(std::system(grant.c_str()), 0) << grant;
    return folder;
}

constexpr char kAboveOfAnotherAccount[] =
    "is not the user's own: @ on its path belongs to another account (every folder on the path must be the "
    "user's or root's)";

const ForeignDay kForeignDays[] = {
    {"DownloadFolderALink", "PathToDownload", kDownloadRow,
     "is not the user's own: a link or a file stands in its place", kDayALinkToAFolderOfTheUser},
    {"DownloadFolderWritableByEveryone", "PathToDownload", kDownloadRow,
     "is not the user's own: other accounts may write in it", kDayWritableByEveryone},
    {"DownloadFolderInAFolderOfTheOtherAccount", "PathToDownload", kDownloadRow, kAboveOfAnotherAccount,
     InTheOtherAccountsFolder, "theirs"},
    {"DownloadFolderInRootsFolderOfTheOthersGroup", "PathToDownload", kDownloadRow,
     "is not the user's own: other accounts may write in @ on its path, which is not sticky (only a sticky "
     "folder on the path may be writable by others)",
     InRootsFolderOfTheOthersGroup, "group"},
    {"DownloadFolderInAFolderWhoseAccessListLetsTheOtherAccountWrite", "PathToDownload", kDownloadRow,
     "is not the user's own: other accounts may write in @ on its path, which is not sticky (only a sticky "
     "folder on the path may be writable by others)",
     WithAnAccessListForTheOtherAccount, "listed"},
    {"BackupFolderALink", "PathToArchive", kBackupRow,
     "is not the user's own: a link or a file stands in its place", kDayALinkToAFolderOfTheUser},
    {"BackupFolderInAFolderOfTheOtherAccount", "PathToArchive", kBackupRow, kAboveOfAnotherAccount,
     InTheOtherAccountsFolder, "theirs"},
};

class ForeignDayFolder : public SharedFolders, public testing::WithParamInterface<ForeignDay> {};

TEST_P(ForeignDayFolder, IsRefusedAndNothingIsWrittenThere) {
    const ForeignDay& c = GetParam();
    const fs::path folder = c.prepare(shared, own, other);
    const fs::path day = folder / Today();
    ASSERT_FALSE(testing::Test::HasFailure());
    WriteSettingsWith(c.key, Setting(folder));
    const std::string folderBefore = StateOf(folder);
    const std::string dayBefore = StateOf(day);
    const std::string ownBefore = StateOf(own);
    const std::string victimBefore = StateOf(victim);
    const std::string global = ReadFile(File("global.xml"));

    const auto code = kestrom.Run({"-u"}, 60s);
    ASSERT_EQ(code, 5) << kestrom.Output() << Log();

    EXPECT_EQ(StateOf(folder), folderBefore) << "nothing was made in it";
    EXPECT_EQ(StateOf(day), dayBefore);
    EXPECT_EQ(StateOf(own), ownBefore);
    EXPECT_EQ(StateOf(victim), victimBefore);
    EXPECT_EQ(ReadFile(File("global.xml")), global) << "no base was connected";
    ExpectInstalledBasesInPlace();
    const bool backup = c.key == std::string("PathToArchive");
    const std::string log = Log();
    EXPECT_NE(log.find(c.row + Setting(day) + (backup ? ".\n" : "\n")), std::string::npos) << log;
    std::string reason = c.reason;
    if (const size_t at = reason.find('@'); at != std::string::npos)
        reason.replace(at, 1, (shared / c.above).string());
    const std::string line = std::string("the ") + (backup ? "backup" : "download") + " folder of the day " +
                             day.string() + "/ " + reason;
    EXPECT_NE(kestrom.Output().find(line), std::string::npos) << kestrom.Output();
    EXPECT_EQ(ArchiveRequested(), backup)
        << "nothing is fetched for a download folder that is not the user's";
}

INSTANTIATE_TEST_SUITE_P(Forms, ForeignDayFolder, testing::ValuesIn(kForeignDays),
                         [](const auto& info) { return std::string(info.param.name); });

// Two accounts share one download and backup folder, open to everyone and sticky as /tmp is. The
// other account's folders of today, made before the run, are passed by and left as they were;
// the run goes on in the next free name beside them, for its downloads and its backups alike.
TEST_F(SharedFolders, TheOtherAccountsDayFoldersArePassedBy) {
    const fs::path everyone = place.Native() / "everyone";
    fs::create_directory(everyone);
    ASSERT_EQ(::chmod(everyone.c_str(), 01777), 0);
    const fs::path theirs[] = {everyone / Today(), everyone / (Today() + "(2)")};
    for (const fs::path& day : theirs)
        MadeByTheOtherAccount(day, other, 0777);
    ASSERT_FALSE(testing::Test::HasFailure());
    testsupport::WriteSettingsFile(program.Native(), {{"Server", server.Url() + "/update"},
                                                      {"LogEnabled", "1"},
                                                      {"ProxyServerRegim", "2"},
                                                      {"ProxyHttp", "127.0.0.1"},
                                                      {"ProxyServerPort", std::to_string(server.Port())},
                                                      {"PathToDownload", Setting(everyone)},
                                                      {"PathToArchive", Setting(everyone)}});
    const std::string before[] = {StateOf(theirs[0]), StateOf(theirs[1])};

    ASSERT_EQ(kestrom.Run({"-u"}, 90s), kExitDone) << kestrom.Output() << Log();

    for (size_t i = 0; i < std::size(theirs); ++i)
        EXPECT_EQ(StateOf(theirs[i]), before[i]) << theirs[i];
    const fs::path mine = everyone / (Today() + "(3)");
    EXPECT_NE(Log().find("    Создан каталог для загрузки обновлений с сервера: " + Setting(mine)),
              std::string::npos)
        << Log();
    std::set<std::string> inMine;
    for (const auto& entry : fs::recursive_directory_iterator(mine))
        if (entry.is_regular_file())
            inMine.insert(ReadFile(entry.path()));
    for (const sample::SampleBase& base : Bases()) {
        if (!base.installedDate.empty()) {
            EXPECT_TRUE(inMine.count(sample::BaseFileBytes(base, true))) << "the backup of " << base.code;
        }
    }
    for (const sample::SampleBase& base : Bases())
        EXPECT_EQ(ReadFile(File("Data") / fs::path(base.folder) / base.baseFile),
                  sample::BaseFileBytes(base, false))
            << base.code;
}

// The lists' temporary files in a program folder that the group shares, run by a member of the
// group (root would remove anything in its way): the other account's links there are neither
// followed nor removed, the lists fail as files that cannot be written, and the run ends with
// the code of a list that did not come.
TEST_F(SharedFolders, ListTemporaryFilesPlantedAsLinksAreNeverWrittenThrough) {
    testsupport::ThrowawayAccount user;
    ASSERT_TRUE(user.SkipReason().empty()) << user.SkipReason();
    GiveTo(user);
    Share(program.Native());
    ASSERT_EQ(::chown(victim.c_str(), user.Uid(), user.Gid()), 0);
    for (const char* name : {".dbinfo.xml.tmp", ".dbinfo_ALL.xml.tmp"})
        ASSERT_TRUE(other.Exec({"ln", "-s", victim.string(), (program.Native() / name).string()}));
    ASSERT_FALSE(testing::Test::HasFailure());
    const std::string victimBefore = StateOf(victim);

    EXPECT_EQ(kestrom.Run({"-u"}, 60s, {}, user.Child({other.Gid()})), 4) << kestrom.Output() << Log();

    EXPECT_EQ(StateOf(victim), victimBefore);
    EXPECT_TRUE(fs::is_symlink(program.Native() / ".dbinfo.xml.tmp"));
    EXPECT_NE(kestrom.Output().find("kestrom: "), std::string::npos) << kestrom.Output();
}

// A download folder that its group may write is the user's own when the group is the user's
// alone (a private group, as a umask of 002 leaves folders): the run, by the account itself,
// goes on and connects. Whatever the umask, the folders it makes there and for its backups are
// writable by the user alone.
TEST_F(SharedFolders, ADownloadFolderOfTheUsersPrivateGroupIsTheUsersOwn) {
    testsupport::ThrowawayAccount user;
    ASSERT_TRUE(user.SkipReason().empty()) << user.SkipReason();
    const fs::path mine = place.Native() / "mine";
    fs::create_directory(mine);
    ASSERT_EQ(::chown(mine.c_str(), 0, user.Gid()), 0);
    ASSERT_EQ(::chmod(mine.c_str(), 0775), 0);
    WriteSettingsWith("PathToDownload", Setting(mine));
    GiveTo(user);
    ASSERT_FALSE(testing::Test::HasFailure());

    testsupport::ChildAccount withoutUmask = user.Child();
    withoutUmask.umask = 0;
    EXPECT_EQ(kestrom.Run({"-u"}, 90s, {}, withoutUmask), kExitDone) << kestrom.Output() << Log();

    for (const sample::SampleBase& base : Bases())
        EXPECT_EQ(ReadFile(File("Data") / fs::path(base.folder) / base.baseFile),
                  sample::BaseFileBytes(base, false))
            << base.code;
    EXPECT_NE(Log().find("    Создан каталог для загрузки обновлений с сервера: " + Setting(mine / Today())),
              std::string::npos)
        << Log();
    // The day's folders, the unpacked archives' own folders in the download folder, and every
    // folder of the backups.
    std::vector<fs::path> made = {mine / Today(), File("Backup")};
    for (const auto& entry : fs::directory_iterator(mine / Today()))
        made.push_back(entry.path());
    for (const auto& entry : fs::recursive_directory_iterator(File("Backup")))
        made.push_back(entry.path());
    std::size_t folders = 0;
    for (const fs::path& folder : made) {
        if (fs::is_directory(folder)) {
            EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0755)) << folder;
            ++folders;
        }
    }
    EXPECT_GE(folders, 7u);
}

struct PlantedLog {
    const char* name;
    // The command by which the other account plants it.
    std::function<std::vector<std::string>(const fs::path& at, const fs::path& victim)> plant;
    const char* reason = nullptr; // what the run's line on the standard error says, where it is ours
};

void PrintTo(const PlantedLog& c, std::ostream* out) {
    *out << c.name;
}

const PlantedLog kPlantedLogs[] = {
    {"LinkToAFileOfTheUser",
     [](const fs::path& at, const fs::path& victim) {
         return std::vector<std::string>{"ln", "-s", victim.string(), at.string()};
     },
     "a link of another account"},
    {"Fifo",
     [](const fs::path& at, const fs::path&) {
         return std::vector<std::string>{"mkfifo", "-m", "0666", at.string()};
     }},
    // A file that anyone may write, which its owner reads and changes as it likes.
    {"FileOfTheOtherAccount",
     [](const fs::path& at, const fs::path&) {
         return std::vector<std::string>{"sh", "-c", "printf 'theirs\\r\\n' >\"$1\" && chmod 0666 \"$1\"",
                                         "sh", at.string()};
     },
     "a file of another account"},
};

class PlantedLogFile : public SharedFolders, public testing::WithParamInterface<PlantedLog> {};

// The run appends to the last file of the day (number MaxLogFiles, here 5, when it exists): the
// other account's link or FIFO there is a log that cannot be opened, and the run does not wait
// at it.
TEST_P(PlantedLogFile, IsALogThatCannotBeOpened) {
    const fs::path logs = shared / "logs";
    Share(logs);
    const fs::path last = logs / ("Kestrom" + Today() + "(5).log");
    ASSERT_TRUE(other.Exec(GetParam().plant(last, victim)));
    ASSERT_FALSE(testing::Test::HasFailure());
    WriteSettingsWith("PathToLog", Setting(logs));
    const std::string victimBefore = StateOf(victim);
    const std::string lastBefore = StateOf(last);
    const std::string logsBefore = StateOf(logs);

    EXPECT_EQ(kestrom.Run({"-u"}, 60s), kExitDone) << "the run goes on without a log" << kestrom.Output();

    EXPECT_EQ(StateOf(victim), victimBefore);
    EXPECT_EQ(StateOf(last), lastBefore);
    EXPECT_EQ(StateOf(logs), logsBefore) << "no other file was made";
    EXPECT_NE(kestrom.Output().find(last.string()), std::string::npos) << kestrom.Output();
    if (GetParam().reason != nullptr) {
        EXPECT_NE(kestrom.Output().find("the log file " + last.string() + " cannot be written (" +
                                        GetParam().reason + "); the run goes on without a log"),
                  std::string::npos)
            << kestrom.Output();
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlantedLogFile, testing::ValuesIn(kPlantedLogs),
                         [](const auto& info) { return std::string(info.param.name); });

// The day's log files of the run, numbers 1 to 5 (the settings' MaxLogFiles), in `folder`.
std::vector<fs::path> DayLogs(const fs::path& folder) {
    std::vector<fs::path> logs;
    for (int n = 1; n <= 5; ++n)
        logs.push_back(folder / ("Kestrom" + Today() + "(" + std::to_string(n) + ").log"));
    return logs;
}

// A folder that anyone may write, as /tmp is: root's and sticky.
fs::path OpenToAll(const fs::path& folder) {
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 01777);
    return folder;
}

// The other account's link at the log folder's name, in a folder that anyone may write, names a
// folder of the user's that holds a full day of logs: neither written nor rotated through, and
// the run goes on without a log, its line naming the folder and the rule.
TEST_F(SharedFolders, ALogFolderThatIsALinkOfAnotherAccountIsNeverRotatedThrough) {
    const fs::path open = OpenToAll(place.Native() / "open");
    for (const fs::path& log : DayLogs(own))
        testsupport::WriteFile(log, "the user's own " + log.filename().string());
    ASSERT_TRUE(other.Exec({"ln", "-s", own.string(), (open / "logs").string()}));
    WriteSettingsWith("PathToLog", Setting(open / "logs"));
    std::vector<std::string> before;
    for (const fs::path& log : DayLogs(own))
        before.push_back(StateOf(log));
    const std::string ownBefore = StateOf(own);

    EXPECT_EQ(kestrom.Run({"-u"}, 90s), kExitDone) << "the run goes on without a log" << kestrom.Output();

    EXPECT_EQ(StateOf(own), ownBefore) << "nothing was made or removed there";
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(StateOf(DayLogs(own)[i]), before[i]) << i + 1;
    EXPECT_TRUE(fs::is_symlink(open / "logs"));
    EXPECT_NE(kestrom.Output().find("cannot be written (its folder " + (open / "logs").string() +
                                    " is refused: a link of another account"),
              std::string::npos)
        << kestrom.Output();
}

// While the run rotates a full day of logs in a folder that anyone may write, the other account
// puts FIFOs at every log name that comes free, and links to a file of the user's at the others.
// The run ends, never waiting at a FIFO, and the file behind the links keeps its bytes.
TEST_F(SharedFolders, FifosPutAtTheLogNamesDuringTheRotationNeverHoldTheRun) {
    const fs::path logs = OpenToAll(place.Native() / "logs");
    for (const fs::path& log : DayLogs(logs))
        testsupport::WriteFile(log, "the user's own " + log.filename().string());
    WriteSettingsWith("PathToLog", Setting(logs));
    const std::string victimBefore = StateOf(victim);
    std::string names;
    for (const fs::path& log : DayLogs(logs))
        names += " '" + log.string() + "'";
    std::optional<int> code;
    {
        const testsupport::AccountLoop planter(
            other, "for l in" + names + "; do mkfifo \"$l\"; done 2>/dev/null; for l in" + names +
                       "; do ln -s '" + victim.string() + "' \"$l\"; done 2>/dev/null");
        code = kestrom.Run({"-u"}, 60s);
    }

    ASSERT_TRUE(code.has_value()) << "the run ended" << kestrom.Output();
    EXPECT_EQ(*code, kExitDone) << kestrom.Output();
    EXPECT_EQ(StateOf(victim), victimBefore);
}

struct PlantedStore {
    const char* name;
    const char* file;       // the store in the program folder that is a link to a private file
    bool byTheOtherAccount; // else the user's own link
    int code;
    const char* line; // what the standard error says
};

void PrintTo(const PlantedStore& c, std::ostream* out) {
    *out << c.name;
}

const PlantedStore kPlantedStores[] = {
    {"GlobalXmlLinkOfTheOtherAccount", "global.xml", true, kExitNotStarted,
     "global.xml cannot be read: a link of another account"},
    {"SettingsLinkOfTheOtherAccount", "kestrom.xml", true, kExitNotStarted,
     "kestrom.xml cannot be read: a link of another account"},
    {"GlobalXmlLinkOfTheUser", "global.xml", false, kExitDone, nullptr},
};

class PlantedStoreLink : public SharedFolders, public testing::WithParamInterface<PlantedStore> {};

// In a program folder that anyone may write (sticky, as /tmp is), the store is a link to a file
// of the user's elsewhere, readable by the user alone. The other account's link is neither read
// nor saved through: the run ends as with a store it cannot read, and the private file keeps its
// bytes and its inode. The user's own link is followed, and the connected bases are saved into
// the file it names.
TEST_P(PlantedStoreLink, IsFollowedOnlyWhenItIsTheUsersOwn) {
    const PlantedStore& c = GetParam();
    ASSERT_EQ(::chmod(program.Native().c_str(), 01777), 0);
    const fs::path store = File(c.file);
    const fs::path kept = own / c.file;
    fs::rename(store, kept);
    ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
    if (c.byTheOtherAccount)
        ASSERT_TRUE(other.Exec({"ln", "-s", kept.string(), store.string()}));
    else
        fs::create_symlink(kept, store);
    ASSERT_FALSE(testing::Test::HasFailure());
    const std::string keptBefore = StateOf(kept);
    const std::string settings = ReadFile(File("kestrom.xml"));
    const std::string global = ReadFile(File("global.xml"));

    ASSERT_EQ(kestrom.Run({"-u"}, 90s), c.code) << kestrom.Output() << Log();

    EXPECT_TRUE(fs::is_symlink(store)) << "the link stays";
    if (c.byTheOtherAccount) {
        EXPECT_EQ(StateOf(kept), keptBefore);
        EXPECT_EQ(ReadFile(File("kestrom.xml")), settings);
        EXPECT_EQ(ReadFile(File("global.xml")), global);
        EXPECT_NE(kestrom.Output().find(c.line), std::string::npos) << kestrom.Output();
        EXPECT_EQ(server.Requests().size(), 0u) << "nothing was checked";
    } else {
        EXPECT_NE(StateOf(kept), keptBefore);
        EXPECT_NE(ReadFile(kept).find("TCH"), std::string::npos) << "the new base is recorded there";
    }
}

INSTANTIATE_TEST_SUITE_P(Owners, PlantedStoreLink, testing::ValuesIn(kPlantedStores),
                         [](const auto& info) { return std::string(info.param.name); });

// The data folder in a program folder that anyone may write (sticky, as /tmp is), the download
// and backup folders elsewhere: the other account's link in its place, to a folder of the user's,
// is never followed. No base is connected, the run ends with the code of bases not connected,
// and it names the folder and the rule.
TEST_F(SharedFolders, ADataFolderThatIsALinkOfTheOtherAccountIsRefused) {
    ASSERT_EQ(::chmod(program.Native().c_str(), 01777), 0);
    const fs::path data = File("Data");
    fs::remove_all(data);
    ASSERT_TRUE(other.Exec({"ln", "-s", own.string(), data.string()}));
    WriteSettingsWith({{"PathToDownload", Setting(place.Native() / "downloads")},
                       {"PathToArchive", Setting(place.Native() / "backups")}});
    ASSERT_FALSE(testing::Test::HasFailure());
    const std::string ownBefore = StateOf(own);
    const std::string global = ReadFile(File("global.xml"));

    ASSERT_EQ(kestrom.Run({"-u"}, 90s), kExitSomeFailed) << kestrom.Output() << Log();

    EXPECT_EQ(StateOf(own), ownBefore) << "nothing was written through the link";
    EXPECT_TRUE(fs::is_symlink(data));
    EXPECT_EQ(ReadFile(File("global.xml")), global);
    EXPECT_NE(
        Log().find("    Ошибка. Не удается создать каталог для подключения БД: " + Setting(data) + ".\n"),
        std::string::npos)
        << Log();
    EXPECT_NE(kestrom.Output().find("the data folder " + data.string() +
                                    "/ could not be created: " + data.string() +
                                    " is a link of another account in a folder that other accounts may write "
                                    "(there a link must be the user's or the folder owner's), no base was "
                                    "connected"),
              std::string::npos)
        << kestrom.Output();
}

// A data folder that every account shares (root's, sticky): the other account's links at the
// names of the new bases' folders, one made before the run and one made and removed again and
// again while it runs, are never written through. Each base lands in a folder of its own inside
// the data folder, and global.xml names only the files as they lie there.
TEST_F(SharedFolders, LinksOfTheOtherAccountInASharedDataFolderAreNeverWrittenThrough) {
    const fs::path data = File("Data");
    ASSERT_EQ(::chmod(program.Native().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(data.c_str(), 01777), 0);
    const fs::path before = data / Base("TCH").folder;
    // The names the run takes, or passes on to, for the two new bases.
    const std::vector<fs::path> during = {data / Base("PRM").folder, data / (Base("PRM").folder + "(2)"),
                                          data / (Base("TCH").folder + "(2)")};
    ASSERT_TRUE(other.Exec({"ln", "-s", own.string(), before.string()}));
    const std::string ownBefore = StateOf(own);
    {
        std::string links;
        for (const fs::path& link : during)
            links += " '" + link.string() + "'";
        const testsupport::AccountLoop swapping(other, "for l in" + links + "; do ln -s '" + own.string() +
                                                           "' \"$l\"; done; rm -f" + links);
        ASSERT_EQ(kestrom.Run({"-u"}, 90s), kExitDone) << kestrom.Output() << Log();
    }

    EXPECT_EQ(StateOf(own), ownBefore) << "nothing was written through a link";
    EXPECT_TRUE(fs::is_symlink(before));
    const auto entries = testsupport::ReadGlobalEntries(program.Native());
    ASSERT_TRUE(entries.has_value());
    for (const sample::SampleBase& base : Bases()) {
        SCOPED_TRACE(base.code);
        ASSERT_EQ(entries->count(base.code), 1u);
        const fs::path file = testsupport::NativeOfStoredPath(program.Native(), entries->at(base.code).path);
        EXPECT_EQ(file.parent_path().parent_path(), data) << "a folder of its own inside Data";
        EXPECT_FALSE(fs::is_symlink(file.parent_path()));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        EXPECT_EQ(ReadFile(file), sample::BaseFileBytes(base, false));
    }
}

struct StoreOfAnotherAccount {
    const char* name;
    const char* file;  // the store in the program folder that the other account made
    mode_t folderMode; // of the program folder, root's and of the other account's group
    int code;
    const char* line = nullptr; // what the standard error says of a store that is not read
};

void PrintTo(const StoreOfAnotherAccount& c, std::ostream* out) {
    *out << c.name;
}

constexpr char kWhereAnyoneWrites[] = "a file of another account in a folder that any account may write";

const StoreOfAnotherAccount kStoresOfAnotherAccount[] = {
    {"SettingsWhereAnyoneWrites", "kestrom.xml", 01777, kExitNotStarted, "kestrom.xml cannot be read: "},
    {"GlobalXmlWhereAnyoneWrites", "global.xml", 01777, kExitNotStarted, "global.xml cannot be read: "},
    {"SettingsOfAGroupMember", "kestrom.xml", 02775, kExitDone},
    {"GlobalXmlOfAGroupMember", "global.xml", 02775, kExitDone},
};

class StoreOfAnotherAccountFile : public SharedFolders,
                                  public testing::WithParamInterface<StoreOfAnotherAccount> {};

// The other account made the store (its settings name the server; its global.xml the installed
// bases) before the user had one. In a program folder that anyone may write it is not the user's
// choice: the run ends as with a store it cannot read, naming why, and asks no server. In a
// folder that the account's group shares, a member's store is read as the user's own.
TEST_P(StoreOfAnotherAccountFile, IsReadOnlyWhereTheFolderIsShared) {
    const StoreOfAnotherAccount& c = GetParam();
    // The day's folders lie in a folder of the user's own: a group folder holds none of them.
    testsupport::WriteSettingsFile(program.Native(), {{"Server", server.Url() + "/update"},
                                                      {"LogEnabled", "1"},
                                                      {"ProxyServerRegim", "2"},
                                                      {"ProxyHttp", "127.0.0.1"},
                                                      {"ProxyServerPort", std::to_string(server.Port())},
                                                      {"PathToDownload", Setting(own / "Download")},
                                                      {"PathToArchive", Setting(own / "Backup")}});
    ASSERT_EQ(::chown(program.Native().c_str(), 0, other.Gid()), 0);
    ASSERT_EQ(::chmod(program.Native().c_str(), c.folderMode), 0);
    const fs::path store = File(c.file);
    ASSERT_EQ(::chown(store.c_str(), other.Uid(), other.Gid()), 0);
    ASSERT_EQ(::chmod(store.c_str(), 0664), 0);
    const std::string before = StateOf(store);

    ASSERT_EQ(kestrom.Run({"-u"}, 90s), c.code) << kestrom.Output() << Log();

    if (c.line != nullptr) {
        EXPECT_EQ(StateOf(store), before);
        EXPECT_NE(kestrom.Output().find(c.line + std::string(kWhereAnyoneWrites)), std::string::npos)
            << kestrom.Output();
        EXPECT_EQ(server.Requests().size(), 0u) << "no server was asked";
    } else {
        EXPECT_FALSE(server.Requests().empty()) << "the settings' server was asked";
        EXPECT_NE(ReadFile(File("global.xml")).find("TCH"), std::string::npos) << "the new base is connected";
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, StoreOfAnotherAccountFile, testing::ValuesIn(kStoresOfAnotherAccount),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace programtest
