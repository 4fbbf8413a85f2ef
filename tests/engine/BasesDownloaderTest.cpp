/*
 * Tests of BasesDownloader, run against a local HTTP test server that serves files from a
 * temporary folder. The server can be told to hold, drop, redirect or misreport its answers. Each
 * fixture test writes a settings file naming that server and creates the job folders. It then
 * builds a DownloadTask of list files or archives, drives Prepare, Start and the wait for idle,
 * and checks the DownloadResults, the files left on disk, the rows of the run log, the block
 * counter and the requests the server received. Two parameterised suites cover a failure confined
 * to one item, and resuming an archive after a pause under many server answers.
 */
#include "engine/BasesDownloader.h"

#include "engine/DownloadResults.h"
#include "engine/HttpDownloadChannel.h"
#include "foundation/Helpers.h"
#include "foundation/LumbrakeApp.h"
#include "foundation/MD5Provider.h"
#include "foundation/SettingsAccess.h"
#include "platform/Paths.h"
#include "support/EngineTest.h"
#include "support/HttpTestServer.h"
#include "support/ProgramFolder.h"
#include "support/RarWriter.h"
#include "support/Watchdog.h"

#include <gtest/gtest.h>

#include <kestrom_config.h>

#include <functional>

#include <sys/stat.h>

using namespace std::chrono_literals;
using testsupport::HttpBehaviour;
using testsupport::HttpTestServer;
using testsupport::RandomBytes;
using testsupport::WaitFor;
using testsupport::WaitUntilIdle;
namespace fs = std::filesystem;

namespace {

// GetMbWritten counts blocks of this size. Every file counts size / kMiB + 1 blocks, so an empty
// file counts one, and a file of exactly two blocks counts three.
constexpr std::size_t kMiB = HttpDownloadChannel::kBlockSize;

// Outcome rows that follow an item's Row37 header in the log, each ending the line: download
// finished, server connection error, data error, archive checksum error, base extracted, archive
// cannot be opened, and archive unpacked with no base of the wanted type.
const std::string kRow39 = "получение завершено.\n";
const std::string kRow40 = "ошибка подключения к серверу обновлений.\n";
const std::string kRow41 = "ошибка при получении данных.\n";
const std::string kRow42 = "ошибка проверки контрольной суммы архива.\n";
const std::string kRow45 = "база извлечена.\n";
const std::string kRow46 = "ошибка. Не удается открыть архив, возможно неверный формат файла.\n";
const std::string kRow49 = "ошибка. архив распакован, однако базы нужного типа в архиве не обнаружено.\n";

// Header row each archive item writes first. It has no newline, so the outcome row, or a pause
// row, continues the same line.
std::string Row37(const std::string& name) {
    return "    Получение базы " + name + " : ";
}
// Row written when a download is paused, carrying the blocks written so far. The 24 trailing
// spaces come before whatever the item writes next on resuming.
std::string Row38(unsigned mb) {
    return "скачивание базы приостановлено(" + std::to_string(mb) + " МБ загружено)\n" + std::string(24, ' ');
}

// Byte-wise lower-casing. Each char goes through unsigned char so tolower never sees a negative
// value; used to show that a lower-case digest in the task still matches.
std::string Lower(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Each test gets a fresh program folder, a dated job folder under it, a served folder, a server
// and a downloader. The members are built in declaration order, so job can use program.
class Downloader : public testing::Test {
protected:
    // Logging is switched on so Log() can read the per-item rows; the server URL in the settings
    // points the list URLs at the test server.
    void SetUp() override {
        testsupport::WriteSettingsFile(program.Native(), {{"Server", ServerUrl()}, {"LogEnabled", "1"}});
        ASSERT_TRUE(CreateAllFolders(job));
    }
    // The channel's test hooks are set on the class, not on one downloader, so they are reset here
    // to keep a timeout or abort setting from leaking into later tests.
    void TearDown() override {
        HttpDownloadChannel::SetTimeoutsForTest(0, 0);
        HttpDownloadChannel::IgnoreAbortTestsForTest(false);
    }

    // Written with backslashes, in the form the settings and task URLs take; the downloader turns
    // it into a request URL with forward slashes.
    std::string ServerUrl() const { return "http:\\\\" + server.HostPort() + "\\update\\"; }
    SettingsAccess& Settings() { return *theApp.GetSettings(); }
    std::string Log() const { return testsupport::ReadRunLog(program.Native()); }

    // Writes an archive of the given entries into the server's update folder; returns its MD5.
    std::string ServeArchive(const std::string& name,
                             std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
        const fs::path path = www.Native() / "update" / name;
        fs::create_directories(path.parent_path());
        testsupport::WriteRar(path, entries);
        return GetFileMD5(platform::FromNativePath(path.string()));
    }
    // Serves the data unpacked under update/ and returns its MD5, for list files or a file that is
    // not an archive.
    std::string ServeFile(const std::string& name, const std::string& data) {
        testsupport::WriteFile(www.Native() / "update" / name, data);
        return GetFileMD5(platform::FromNativePath((www.Native() / "update" / name).string()));
    }

    // A full job downloads archives into the dated job folder; a list job (fullMode false) writes
    // straight into the program folder.
    DownloadTask Job(bool fullMode, std::vector<DownloadItem> items) {
        return testsupport::MakeJob(fullMode ? job : program.Win(), fullMode, std::move(items));
    }
    // The type picks the base the unpacking looks for: in these tests, type 0 takes an .xkr entry
    // and type 4 an .XKT one, while type 1 finds nothing in an archive of .xkr files.
    static DownloadItem Archive(const std::string& name, std::int8_t type, const std::string& md5) {
        return DownloadItem{name, type, md5, ".dbinfo.xml"};
    }

    // Uses EXPECT rather than ASSERT because gtest's fatal assertions can only return from
    // functions returning void; a failed step still gives back whatever results there are.
    DownloadResults Run(const DownloadTask& task) {
        EXPECT_TRUE(downloader.Prepare(task));
        EXPECT_TRUE(downloader.Start());
        EXPECT_TRUE(WaitUntilIdle(downloader));
        DownloadResults results;
        EXPECT_TRUE(downloader.GetResults(&results));
        return results;
    }

    // Reads the whole log again on each call, so it can be polled by WaitFor while the worker
    // writes.
    bool LogContains(const std::string& text) const { return Log().find(text) != std::string::npos; }

    // Fails the test if it runs longer than this, so a hung worker or held request cannot block
    // the run.
    testsupport::Watchdog watchdog{120s};
    testsupport::ProgramFolder program;
    const std::string job = program.Win("Data\\Download\\20240105\\");
    testsupport::TempFolder www;
    // Serves files from www; tests add behaviours per path to hold, drop or alter the answer.
    HttpTestServer server{www.Native()};
    BasesDownloader downloader; // last: gone before the server and the folders
};

// Both list files are fetched through an authenticating proxy: the test server plays the proxy and
// maps the loopback host and the common list host to two folders.
TEST_F(Downloader, ListJobFetchesBothListsAsDbinfoXmlThroughTheProxy) {
    testsupport::WriteFile(www.Native() / "update" / ".dbinfo.xml", "customer");
    testsupport::WriteFile(www.Native() / "common" / "update" / "_ALL" / ".dbinfo.xml", "common");
    // With the proxy set, each request names its absolute target, and MapHost tells the server
    // which folder answers for which host.
    server.MapHost("127.0.0.1", www.Native());
    server.MapHost(KESTROM_COMMON_LIST_HOST, www.Native() / "common");
    // Requests without proxy credentials are not answered from the folders, so a download that
    // succeeds shows the credentials were sent.
    server.RequireProxyAuth("user", "secret");
    Settings().SetInt(ProxyServerRegim, 2);
    Settings().SetProxyString(ProxyHttp, "127.0.0.1");
    Settings().SetInt(ProxyServerPort, server.Port());
    Settings().SetProxyString(ProxyLogin, "user");
    Settings().SetProxyString(ProxyPassword, "secret");
    // One list URL from the Server setting, one for the common list host; the job's items take
    // their URLs in that order.
    ASSERT_EQ(Settings().GetListUrls().size(), 2u);

    const DownloadResults r = Run(
        Job(false, {{".dbinfo.xml", -1, "", ".dbinfo.xml"}, {".dbinfo_ALL.xml", -1, "", ".dbinfo_ALL.xml"}}));

    ASSERT_EQ(r.results.size(), 2u);
    EXPECT_EQ(r.results[0], program.Win(".dbinfo.xml"));
    EXPECT_EQ(r.results[1], program.Win(".dbinfo_ALL.xml"));
    EXPECT_EQ(r.GetItemResult(1), BasesDownloader::irDone);
    EXPECT_EQ(testsupport::ReadFile(program.File(".dbinfo.xml")), "customer");
    EXPECT_EQ(testsupport::ReadFile(program.File(".dbinfo_ALL.xml")), "common");
    EXPECT_EQ(r.errors, "");
    std::vector<std::string> targets;
    // Only requests carrying Proxy-Authorization are collected, and their absolute-form targets
    // show which host each list came from.
    for (const auto& req : server.Requests())
        if (req.Header("Proxy-Authorization"))
            targets.push_back(req.target);
    EXPECT_EQ(targets,
              (std::vector<std::string>{server.Url() + "/update/.dbinfo.xml",
                                        "http://" KESTROM_COMMON_LIST_HOST "/update/_ALL/.dbinfo.xml"}));
    EXPECT_EQ(Log(), "") << "a job of list files writes no per-item rows";
    // The item index ends at the number of items, two, once the job is done.
    EXPECT_EQ(downloader.GetItemIndex(), 2);
}

// The temporary file and the archive are the user's alone whatever the umask, until they go, so
// that nobody else can rewrite the archive between its digest and its unpacking.
TEST_F(Downloader, TheDownloadIsTheUsersAloneWhateverTheUmask) {
    // Clearing the umask shows only the mode the downloader sets itself; the destructor restores
    // the old mask even when an assertion ends the test early.
    struct Umask {
        mode_t before = ::umask(0);
        ~Umask() { ::umask(before); }
    } noneMasked;
    ServeArchive("a.rar", {{"A\\a.txt", RandomBytes(300000)}}); // no base file: the archive stays
    // Holding after 100000 bytes keeps the temporary file open on disk while its mode is checked.
    server.SetBehaviour("/update/a.rar", {.holdAfter = 100000});
    ASSERT_TRUE(downloader.Prepare(Job(true, {Archive("a.rar", 0, "")})));
    ASSERT_TRUE(downloader.Start());
    ASSERT_TRUE(server.WaitForHold("/update/a.rar", 30s));
    // Owner read and write only, for the temporary file in the job folder while the body is still
    // arriving.
    EXPECT_EQ(fs::status(platform::ToNativePath(job + "a.rar.tmp")).permissions(), fs::perms(0600));
    server.ReleaseHold("/update/a.rar");
    ASSERT_TRUE(WaitUntilIdle(downloader));
    DownloadResults r;
    ASSERT_TRUE(downloader.GetResults(&r));
    // The archive holds no base of type 0, so it is kept, not unpacked and removed, and its mode
    // can be checked too.
    EXPECT_EQ(r.GetItemResult(0), BasesDownloader::irNotUnpacked);
    EXPECT_EQ(fs::status(platform::ToNativePath(job + "a.rar")).permissions(), fs::perms(0600));
}

// An older file is replaced by the rename alone: where its name is another name of a read-only
// file of the user's (a hard link put there), that file keeps its mode and its bytes.
TEST_F(Downloader, ReplacesAnOlderFileWithoutChangingTheModeOfAnyFile) {
    testsupport::WriteFile(www.Native() / "update" / ".dbinfo.xml", "new list");
    const fs::path own = program.File("own.txt");
    testsupport::WriteFile(own, "the user's");
    fs::permissions(own, fs::perms(0444));
    // The hard link makes .dbinfo.xml a second name for the read-only file. Writing into the old
    // file or changing its mode would show up through own.
    fs::create_hard_link(own, program.File(".dbinfo.xml"));

    const DownloadResults r = Run(Job(false, {{".dbinfo.xml", -1, "", ".dbinfo.xml"}}));

    EXPECT_EQ(r.GetItemResult(0), BasesDownloader::irDone) << r.errors;
    EXPECT_EQ(testsupport::ReadFile(program.File(".dbinfo.xml")), "new list");
    // The new list takes the name by a rename, so the linked file keeps its mode 0444 and its old
    // bytes.
    EXPECT_EQ(fs::status(own).permissions(), fs::perms(0444));
    EXPECT_EQ(testsupport::ReadFile(own), "the user's");
}

// A list file that cannot take its place is named with the system's reason, and what stood
// there is left alone.
TEST_F(Downloader, AListFileWithAFolderInItsPlaceIsNamedWithTheSystemsReason) {
    testsupport::WriteFile(www.Native() / "update" / ".dbinfo.xml", "customer");
    // A folder where the list file should go makes the final rename fail with the system's error
    // text.
    fs::create_directories(program.File(".dbinfo.xml"));

    const DownloadResults r = Run(Job(false, {{".dbinfo.xml", -1, "", ".dbinfo.xml"}}));

    EXPECT_EQ(r.GetItemResult(0), BasesDownloader::irFailed);
    const std::string list = program.Win(".dbinfo.xml");
    // The errors line names the final path and ends with the system's reason, while the cause
    // carries the write failure.
    EXPECT_EQ(r.errors, "При работе со скаченным файлом " + list + " произошла ошибка : Is a directory\n");
    ASSERT_EQ(r.causes.size(), 1u);
    EXPECT_EQ(r.causes[0].Text(), "не удается записать файл " + list + ": Is a directory");
    EXPECT_TRUE(fs::is_directory(program.File(".dbinfo.xml")));
    // The folder stays, and the temporary file is removed after the failed rename.
    EXPECT_FALSE(fs::exists(program.File(".dbinfo.xml.tmp")));
}

// Two archives: the first checked against a lower-case digest, the second with an empty digest,
// which is accepted without a check here.
TEST_F(Downloader, ArchiveJobVerifiesUnpacksAndLogsEveryStep) {
    // Five bytes past two blocks, so the extracted base spans three blocks and its content proves
    // a multi-block download was joined in order.
    const std::string big = RandomBytes(2 * kMiB + 5);
    const std::string md5a = ServeArchive("a.rar", {{"Norm\\base.xkr", big}, {"Norm\\readme.txt", "r"}});
    ServeArchive("t.rar", {{"tech.txt", "t"}, {"Tech\\parts.XKT", "p"}});

    const DownloadResults r = Run(Job(true, {Archive("a.rar", 0, Lower(md5a)), Archive("t.rar", 4, "")}));

    ASSERT_EQ(r.results.size(), 2u);
    // A result is the path of the extracted base file inside the job folder, not the archive's
    // path; the readme and tech.txt entries are passed over.
    EXPECT_EQ(r.results[0], job + "Norm\\base.xkr");
    EXPECT_EQ(r.results[1], job + "Tech\\parts.XKT");
    EXPECT_EQ(testsupport::ReadFile(platform::ToNativePath(r.results[0])), big);
    // Once the base is extracted, the archive and its temporary file are both removed.
    EXPECT_FALSE(fs::exists(platform::ToNativePath(job + "a.rar")));
    EXPECT_FALSE(fs::exists(platform::ToNativePath(job + "a.rar.tmp")));
    EXPECT_EQ(r.errors, "");
    const auto unpack = [&](const std::string& name) {
        return "    Извлечение базы из архива: " + job + name + " в: " + job + " - ";
    };
    EXPECT_EQ(Log(), Row37("a.rar") + kRow39 + unpack("a.rar") + kRow45 + Row37("t.rar") + kRow39 +
                         unpack("t.rar") + kRow45);
    // For example, an archive a few hundred bytes over two blocks gives 2 + 1 = 3 blocks, and the
    // one-block t.rar brings the total to 4.
    const auto archiveBlocks = fs::file_size(www.Native() / "update" / "a.rar") / kMiB + 1;
    EXPECT_EQ(downloader.GetMbWritten(), static_cast<std::int32_t>(archiveBlocks + 1));
    EXPECT_EQ(downloader.GetItemIndex(), 2);
}

// The block counter rises per file, and a zero-length file is still written and counted.
TEST_F(Downloader, BlocksAreCountedPerFileAndEmptyFilesStored) {
    const std::vector<std::pair<std::string, std::size_t>> files = {
        {"empty.bin", 0}, {"two.bin", 2 * kMiB}, {"odd.bin", kMiB + 7}, {"small.bin", 5}};
    std::vector<DownloadItem> items;
    for (const auto& [name, size] : files) {
        // The size doubles as the seed, so each file differs and the same bytes can be generated
        // again for the comparison.
        ServeFile(name, RandomBytes(size, static_cast<unsigned>(size)));
        items.push_back({name, -1, "", ".dbinfo.xml"});
    }

    const DownloadResults r = Run(Job(false, items));

    // 0 bytes gives 1, 2 * kMiB gives 3, kMiB + 7 gives 2 and 5 bytes gives 1, by size / kMiB + 1
    // per file.
    EXPECT_EQ(downloader.GetMbWritten(), 1 + 3 + 2 + 1);
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(r.results[i], program.Win(files[i].first));
        EXPECT_EQ(testsupport::ReadFile(program.File(files[i].first)),
                  RandomBytes(files[i].second, static_cast<unsigned>(files[i].second)));
    }
}

// Downloaded is the "while working with the downloaded file" line with an unknown error;
// Downloading is the "while downloading" line carrying the HTTP client's own text.
enum class Line { None, Downloaded, Downloading };

// One way for the first of two archives to fail; the second must still arrive whatever happens to
// the first.
struct FailureCase {
    const char* what;
    // Runs after the task is built, so it can change the server's behaviour, the item or the first
    // URL.
    std::function<void(HttpTestServer&, const fs::path& www, DownloadTask&)> setUp;
    BasesDownloader::tItemResult result;
    std::string rows;            // after row 37 of the item
    Line line;                   // the format of its error line
    int requests;                // of /update/a.rar
    const char* cause = nullptr; // how the cause row that follows begins; none when no request failed
};

// Lets gtest print a case by its name in failure messages.
std::ostream& operator<<(std::ostream& os, const FailureCase& c) {
    return os << c.what;
}

using Task = DownloadTask;
using Www = const fs::path;
void Behave(HttpTestServer& server, HttpBehaviour b) {
    server.SetBehaviour("/update/a.rar", b);
}

// The names leaving the folder, the absolute names, the drive names, the empty name and the
// unknown source send no request at all. The checksum and type cases download once and fail
// afterwards.
const FailureCase kFailures[] = {
    {"Redirect",
     [](HttpTestServer& s, Www&, Task&) { Behave(s, {.status = 302, .location = "/update/b.rar"}); },
     BasesDownloader::irFailed, kRow41, Line::Downloaded, 1, "ответ 302 Found (запрос: http://127.0.0.1:"},
    {"NotFound", [](HttpTestServer& s, Www&, Task&) { Behave(s, {.status = 404}); },
     BasesDownloader::irFailed, kRow41, Line::Downloaded, 1,
     "ответ 404 Not Found (запрос: http://127.0.0.1:"},
    {"ServerError", [](HttpTestServer& s, Www&, Task&) { Behave(s, {.status = 500}); },
     BasesDownloader::irFailed, kRow41, Line::Downloaded, 1,
     "ответ 500 Internal Server Error (запрос: http://127.0.0.1:"},
    {"DroppedConnection", [](HttpTestServer& s, Www&, Task&) { Behave(s, {.dropAfter = kMiB + 10}); },
     BasesDownloader::irFailed, kRow41, Line::Downloading, 1, "transfer closed with "},
    {"StalledPeer",
     [](HttpTestServer& s, Www&, Task&) {
         // The held transfer would otherwise wait without end; with these timeouts it ends as a
         // download error, and TearDown resets them.
         HttpDownloadChannel::SetTimeoutsForTest(2000, 1);
         Behave(s, {.holdAfter = 100});
     },
     BasesDownloader::irFailed, kRow41, Line::Downloading, 1, ""},
    {"UnreachableHost",
     [](HttpTestServer&, Www& www, Task& task) {
         HttpTestServer closed(www); // its port is closed again once it is gone
         // The first item now points at a port nothing listens on, so no request reaches the
         // served folder.
         task.urls[0] = "http:\\\\" + closed.HostPort() + "\\update\\";
     },
     BasesDownloader::irFailed, kRow41, Line::Downloading, 0, "Failed to connect to 127.0.0.1 port "},
    {"UrlCannotBeSplit", [](HttpTestServer&, Www&, Task& task) { task.urls[0] = "update\\"; },
     BasesDownloader::irNoConnection, kRow40, Line::Downloaded, 0,
     "адрес не распознан (запрос: update/a.rar)"},
    {"UnknownSource", [](HttpTestServer&, Www&, Task& task) { task.items[0].source = ".dbinfo.XML"; },
     BasesDownloader::irFailed, kRow41, Line::Downloaded, 0},
    {"NameLeavingTheFolder", [](HttpTestServer&, Www&, Task& task) { task.items[0].name = "..\\a.rar"; },
     BasesDownloader::irFailed, kRow41, Line::Downloaded, 0},
    {"AbsoluteName", [](HttpTestServer&, Www&, Task& task) { task.items[0].name = "\\update\\a.rar"; },
     BasesDownloader::irFailed, kRow41, Line::Downloaded, 0},
    {"NameOnADrive", [](HttpTestServer&, Www&, Task& task) { task.items[0].name = "C:\\a.rar"; },
     BasesDownloader::irFailed, kRow41, Line::Downloaded, 0},
    {"EmptyName", [](HttpTestServer&, Www&, Task& task) { task.items[0].name = ""; },
     BasesDownloader::irFailed, kRow41, Line::None, 0},
    {"ChecksumMismatch", [](HttpTestServer&, Www&, Task& task) { task.items[0].md5 = std::string(32, '0'); },
     BasesDownloader::irFailed, kRow42, Line::None, 1},
    {"NoBaseOfItsType", [](HttpTestServer&, Www&, Task& task) { task.items[0].type = 1; },
     BasesDownloader::irNotUnpacked, "", Line::None, 1},
};

class DownloaderFailures : public Downloader, public testing::WithParamInterface<FailureCase> {};

// Each failure stays with its item: the next archive of the job still arrives.
TEST_P(DownloaderFailures, StayWithTheItem) {
    // The first archive spans two blocks; the second is small.
    const FailureCase& c = GetParam();
    const std::string md5a = ServeArchive("a.rar", {{"A\\a.xkr", RandomBytes(2 * kMiB)}});
    const std::string md5b = ServeArchive("b.rar", {{"B\\b.xkr", "b"}});
    DownloadTask task = Job(true, {Archive("a.rar", 0, md5a), Archive("b.rar", 0, md5b)});
    // The second item comes through the other list source, whose URL the cases leave alone.
    task.urls[1] = ServerUrl();
    task.items[1].source = ".dbinfo_ALL.xml";
    c.setUp(server, www.Native(), task);
    // Read after setUp, since several cases replace the name.
    const std::string name = task.items[0].name;

    const DownloadResults r = Run(task);

    ASSERT_EQ(r.results.size(), 2u);
    EXPECT_EQ(r.GetItemResult(0), c.result) << r.results[0];
    EXPECT_EQ(r.results[1], job + "B\\b.xkr");
    // Zero for cases refused before any request, one where the server was asked once.
    EXPECT_EQ(server.RequestCount("/update/a.rar"), c.requests);
    EXPECT_EQ(server.RequestCount("/update/b.rar"), 1) << "a redirect is not followed";

    // For the empty name this is the job folder itself.
    const std::string final = job + name;
    switch (c.line) {
    case Line::None:
        EXPECT_EQ(r.errors, "");
        break;
    case Line::Downloaded:
        EXPECT_EQ(r.errors,
                  "При работе со скаченным файлом " + final + " произошла ошибка : неизвестная ошибка\n");
        break;
    case Line::Downloading: {
        const std::string head = "При скачивании файла " + final + " произошла ошибка : ";
        // rfind from position 0 returns 0 only when the errors start with head.
        EXPECT_EQ(r.errors.rfind(head, 0), 0u) << r.errors;
        EXPECT_GT(r.errors.size(), head.size() + 1) << "the client's own text follows";
        EXPECT_EQ(r.errors.back(), '\n');
        // Exactly one newline: a single error line for the failed item and none for the second.
        EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1);
        break;
    }
    }
    const std::string log = Log();
    // The log starts with the item's header and the case's outcome row; later rows belong to the
    // second item.
    EXPECT_EQ(log.rfind(Row37(name) + c.rows, 0), 0u) << log;
    // The cause follows the row of the failure, with the URL that was asked for.
    if (c.cause) {
        const std::string row = "        причина: " + std::string(c.cause);
        // The cause row starts exactly where the failure row ends.
        EXPECT_EQ(log.find(row, 0), (Row37(name) + c.rows).size()) << log;
        const std::size_t end = log.find('\n', (Row37(name) + c.rows).size());
        // The text up to the end of the cause row names the requested URL, which ends in a.rar
        // followed by a closing parenthesis.
        EXPECT_NE(log.substr(0, end).find("a.rar)"), std::string::npos) << log;
    } else {
        EXPECT_EQ(log.find("причина: "), std::string::npos) << log;
    }
    EXPECT_FALSE(fs::exists(platform::ToNativePath(final + ".tmp")));
    // The empty name is left out because its final path is the job folder, which exists.
    if (c.result == BasesDownloader::irFailed && c.rows == kRow41 && !name.empty()) {
        EXPECT_FALSE(fs::exists(platform::ToNativePath(final))) << "only a whole download takes the name";
    }
    // Only the digest failed, so the downloaded file has already taken its final name.
    if (c.rows == kRow42) {
        EXPECT_TRUE(fs::exists(platform::ToNativePath(final))) << "a mismatching file stays";
    }
}

// Cases are named by what, so each reports under its own name.
INSTANTIATE_TEST_SUITE_P(Cases, DownloaderFailures, testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.what); });

// A refused name leads to no file operation at all, not even the removal of its temporary file:
// the user's files beside the place it names stay as they were.
TEST_F(Downloader, RefusedNamesTouchNothingOutsideTheJobFolder) {
    // A file of the user's and a file with the temporary name beside it, both outside the job
    // folder.
    testsupport::WriteFile(program.File("other/notes.txt"), "notes");
    testsupport::WriteFile(program.File("other/notes.txt.tmp"), "the user's own");
    const std::string climbing = "..\\..\\..\\other\\notes.txt";
    DownloadItem unknownSource = Archive(climbing, 0, "");
    unknownSource.source = ".dbinfo.XML";
    // A name that climbs out of the job folder, the absolute path of the user's file, and a
    // climbing name under an unknown source are each run as their own job.
    for (const DownloadItem& item :
         {Archive(climbing, 0, ""), Archive(program.Win("other\\notes.txt"), 0, ""), unknownSource}) {
        const DownloadResults r = Run(Job(true, {item}));
        EXPECT_EQ(r.GetItemResult(0), BasesDownloader::irFailed) << item.name;
        EXPECT_EQ(testsupport::ReadFile(program.File("other/notes.txt.tmp")), "the user's own") << item.name;
        EXPECT_EQ(testsupport::ReadFile(program.File("other/notes.txt")), "notes") << item.name;
        downloader.Stop();
    }
    // Refused items never reach the network.
    EXPECT_EQ(server.Requests().size(), 0u);
}

// The served bytes match their digest but are no archive, so the download succeeds and the
// unpacking fails.
TEST_F(Downloader, ArchiveThatIsNoArchiveReadsNotUnpacked) {
    const std::string md5 = ServeFile("a.rar", "plain text");
    const DownloadResults r = Run(Job(true, {Archive("a.rar", 0, md5)}));
    // An asterisk marks the item as downloaded but not unpacked; GetItemResult reads it so.
    EXPECT_EQ(r.results, std::vector<std::string>{"*"});
    EXPECT_EQ(r.GetItemResult(0), BasesDownloader::irNotUnpacked);
    EXPECT_EQ(Log(), Row37("a.rar") + kRow39 + "    Извлечение базы из архива: " + job + "a.rar в: " + job +
                         " - " + kRow46);
    // An archive that cannot be opened is left in the job folder.
    EXPECT_TRUE(fs::exists(platform::ToNativePath(job + "a.rar")));
}

TEST_F(Downloader, PauseBeforeTheFirstBlockStartsTheFileAgainFromBlockZero) {
    const std::string md5 = ServeArchive("a.rar", {{"A\\a.xkr", RandomBytes(2 * kMiB + kMiB / 2)}});
    // The server holds before sending any of the body, so the pause comes before block 0 is
    // written.
    server.SetBehaviour("/update/a.rar", {.holdAfter = 0});
    ASSERT_TRUE(downloader.Prepare(Job(true, {Archive("a.rar", 0, md5)})));
    ASSERT_TRUE(downloader.Start());
    ASSERT_TRUE(server.WaitForHold("/update/a.rar", 30s));
    ASSERT_EQ(downloader.GetState(), BasesDownloader::wsRunning);
    downloader.Pause();
    server.ReleaseHold("/update/a.rar");
    // The pause row reports 0 blocks, since none were written.
    ASSERT_TRUE(WaitFor([&] { return LogContains(Row38(0)); }));
    EXPECT_EQ(downloader.GetState(), BasesDownloader::wsPaused);
    // Results are refused while paused, and no block has been counted.
    EXPECT_FALSE(downloader.GetResults(nullptr));
    EXPECT_EQ(downloader.GetMbWritten(), 0);

    // Start on a paused downloader resumes it; with nothing written, the file is asked for again
    // from its start.
    ASSERT_TRUE(downloader.Start());
    ASSERT_TRUE(WaitUntilIdle(downloader));
    DownloadResults r;
    ASSERT_TRUE(downloader.GetResults(&r));
    EXPECT_EQ(r.results, std::vector<std::string>{job + "A\\a.xkr"});
    EXPECT_EQ(server.RequestCount("/update/a.rar"), 2);
    // Two and a half blocks of content make an archive of size / kMiB + 1 = 3 blocks, each counted
    // once.
    EXPECT_EQ(downloader.GetMbWritten(), 3);
    // The resumed item's download-finished row continues the line the pause row began.
    EXPECT_EQ(Log().rfind(Row37("a.rar") + Row38(0) + kRow39, 0), 0u) << Log();
}

TEST_F(Downloader, PauseInsideAFileResumesAtItsBlock) {
    const std::string md5 = ServeArchive("a.rar", {{"A\\a.xkr", RandomBytes(3 * kMiB + kMiB / 2)}});
    // Answers in 5000-byte chunks and holds halfway through block 1.
    server.SetBehaviour("/update/a.rar", {.chunkSize = 5000, .holdAfter = kMiB + kMiB / 2});
    ASSERT_TRUE(downloader.Prepare(Job(true, {Archive("a.rar", 0, md5)})));
    ASSERT_TRUE(downloader.Start());
    ASSERT_TRUE(server.WaitForHold("/update/a.rar", 30s));
    // Block 0 is written and the worker waits inside block 1; block 2 waits for the resume.
    ASSERT_TRUE(WaitFor([&] { return downloader.GetMbWritten() == 1; }));
    // Gives the worker time to sit in its read of block 1 before the pause is asked for.
    std::this_thread::sleep_for(200ms);
    downloader.Pause();
    server.ReleaseHold("/update/a.rar");
    // The pause takes effect after the block in progress is written, so two blocks are reported,
    // not one.
    ASSERT_TRUE(WaitFor([&] { return LogContains(Row38(2)); }));
    EXPECT_EQ(downloader.GetMbWritten(), 2);

    ASSERT_TRUE(downloader.Start());
    ASSERT_TRUE(WaitUntilIdle(downloader));
    DownloadResults r;
    ASSERT_TRUE(downloader.GetResults(&r));
    EXPECT_EQ(r.GetItemResult(0), BasesDownloader::irDone) << "the digest of the joined file matches";
    // One request before the pause and one to resume.
    EXPECT_EQ(server.RequestCount("/update/a.rar"), 2);
    EXPECT_EQ(downloader.GetMbWritten(), 4) << "no block is written twice";
}

// A resume asks for the rest of the file, with the first answer's strong validator; how much
// comes is the server's choice. Where it answers with the same file, the file, its digest, the
// block count and the log rows are those of the same pause today. An answer that belongs to
// another file, to no range asked for, or that ends before or runs past its range, fails the
// file, and so does a body that ends with the connection short of the list's size: nothing of
// another body, and no file cut short, takes the archive's name. After a first answer without a
// length (close-delimited), or without a strong validator (a weak ETag, which If-Range may not
// carry, nor a date beside it), the whole file is asked for again; its bytes before the block
// where the pause fell are skipped where the same strong validator vouches for them, and
// compared with those written where none does.
enum class ResumeAnswer {
    Rest,
    WholeIgnoringTheRange,
    ChangedFile,
    ChangedFileIfRangeIgnored,
    PartOfUnknownRange,
    PartLongerThanItsRange,
    PartShortOfItsRange,
    PartShortOfItsRangeWithoutLength,
    WholeEndingWithTheConnectionShortOfTheList
};

// One pause and resume: how the first answer was validated, what the resume request gets, and what
// should come of it.
struct ResumeCase {
    const char* what;
    bool withoutLength; // both answers end with the connection, without Content-Length
    ResumeAnswer answer;
    bool fromTheRest; // the resumed request brings the rest after block 2, else the whole file
    // Empty: the joined file is the one served at the start. Else the file fails with this
    // cause, so that nothing of another body is joined to the blocks written.
    const char* refusal;
    bool weakETagOnly = false; // every answer's only validator is a weak ETag
    // Every answer sends this ETag in place of the file's own, whatever the file holds ("": none);
    // the answer to the resume sends it unmarked, strong, with strongAtResume.
    const char* etag = nullptr;
    bool strongAtResume = false;
    bool oldDate = false;  // the file's Last-Modified is kOldDate
    bool dateKept = false; // and stays so when the file changes (else the change dates it now)
};

// A date long before the answers' Date, so that Last-Modified is a strong validator by its own.
constexpr std::time_t kOldDate = 1704412800;
// kOldDate as an HTTP date, the value If-Range must carry when the first answer had no ETag.
constexpr const char* kOldDateText = "Fri, 05 Jan 2024 00:00:00 GMT";

std::ostream& operator<<(std::ostream& os, const ResumeCase& c) {
    return os << c.what;
}

class DownloaderResume : public Downloader, public testing::WithParamInterface<ResumeCase> {};

TEST_P(DownloaderResume, AsksForTheRestAndKeepsTheFileDigestAndLogOfToday) {
    const ResumeCase& c = GetParam();
    // Seed 11 here and 12 for the changed file give different bytes of the same length.
    const std::string base = RandomBytes(3 * kMiB + kMiB / 2, 11);
    const std::string md5 = ServeArchive("a.rar", {{"A\\a.xkr", base}});
    const fs::path served = www.Native() / "update" / "a.rar";
    const std::uint64_t size = fs::file_size(served);
    // Sets the served file's modification time, which the server gives as Last-Modified; with
    // false it does nothing.
    const auto dateTheFile = [&](bool date) {
        if (date)
            fs::last_write_time(served, fs::file_time_type::clock::from_sys(
                                            std::chrono::system_clock::from_time_t(kOldDate)));
    };
    dateTheFile(c.oldDate);
    const std::optional<std::string> etag = c.etag ? std::optional<std::string>(c.etag) : std::nullopt;
    // The first answer stops inside block 1 until the pause is asked for, and ends after block 1.
    server.SetBehaviour("/update/a.rar", {.chunkSize = 5000,
                                          .dropAfter = 2 * kMiB,
                                          .holdAfter = kMiB + kMiB / 2,
                                          .noLength = c.withoutLength,
                                          .weakETagOnly = c.weakETagOnly,
                                          .etag = etag});
    DownloadItem item = Archive("a.rar", 0, md5);
    // The listed size lets the downloader find a body that ends with the connection before it is
    // whole.
    item.listedSize = size;
    ASSERT_TRUE(downloader.Prepare(Job(true, {item})));
    ASSERT_TRUE(downloader.Start());
    ASSERT_TRUE(server.WaitForHold("/update/a.rar", 30s));
    ASSERT_TRUE(WaitFor([&] { return downloader.GetMbWritten() == 1; }));
    downloader.Pause();
    server.ReleaseHold("/update/a.rar");
    ASSERT_TRUE(WaitFor([&] { return LogContains(Row38(2)); }));
    // Exactly two blocks of body reached the client before the pause.
    ASSERT_EQ(server.BodyBytesSent("/update/a.rar"), 2 * kMiB);

    const auto changeTheFile = [&] {
        ServeArchive("a.rar", {{"A\\a.xkr", RandomBytes(base.size(), 12)}});
        ASSERT_EQ(fs::file_size(served), size) << "another file of the same length";
        dateTheFile(c.dateKept);
    };
    // The resume's answer keeps the first answer's length mode and ETag; with strongAtResume the
    // tag is sent as strong this time.
    const HttpBehaviour same{
        .noLength = c.withoutLength, .weakETagOnly = c.weakETagOnly && !c.strongAtResume, .etag = etag};
    switch (c.answer) {
    case ResumeAnswer::Rest:
        server.SetBehaviour("/update/a.rar", same);
        break;
    case ResumeAnswer::WholeIgnoringTheRange:
        server.SetBehaviour("/update/a.rar", {.ignoreRanges = true});
        break;
    case ResumeAnswer::ChangedFile:
        server.SetBehaviour("/update/a.rar", same);
        changeTheFile();
        break;
    case ResumeAnswer::ChangedFileIfRangeIgnored: // a 206 of the changed file, of the same length
        server.SetBehaviour("/update/a.rar", {.ignoreIfRange = true});
        changeTheFile();
        break;
    case ResumeAnswer::PartOfUnknownRange: // a 206 of the whole file, without Content-Range
        server.SetBehaviour("/update/a.rar", {.status = 206});
        break;
    case ResumeAnswer::PartLongerThanItsRange: // the rest asked for, and bytes past its end
        server.SetBehaviour("/update/a.rar", {.partLongerBy = 1000});
        break;
    case ResumeAnswer::PartShortOfItsRange: // its Content-Length a MiB short of its range
        server.SetBehaviour("/update/a.rar", {.partShorterBy = kMiB});
        break;
    case ResumeAnswer::PartShortOfItsRangeWithoutLength: // ending a MiB early with the connection
        server.SetBehaviour("/update/a.rar", {.noLength = true, .partShorterBy = kMiB});
        break;
    case ResumeAnswer::WholeEndingWithTheConnectionShortOfTheList:
        server.SetBehaviour("/update/a.rar", {.dropAfter = size - kMiB, .noLength = true});
        break;
    }
    ASSERT_TRUE(downloader.Start());
    ASSERT_TRUE(WaitUntilIdle(downloader));
    DownloadResults r;
    ASSERT_TRUE(downloader.GetResults(&r));

    // Only two requests: the first download and the resume, with no further retry.
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].Header("Range"));
    // The first answer's validator counts as weak when only weak tags were sent or when the forced
    // tag carries the W/ prefix.
    const bool weakFirst =
        c.weakETagOnly || (c.etag != nullptr && std::string_view(c.etag).starts_with("W/"));
    if (c.withoutLength || weakFirst) {
        EXPECT_FALSE(requests[1].Header("Range"))
            << "no rest of a body of unknown length or without a strong validator";
        EXPECT_FALSE(requests[1].Header("If-Range"));
    } else {
        EXPECT_EQ(requests[1].Header("Range"), "bytes=" + std::to_string(2 * kMiB) + "-");
        ASSERT_TRUE(requests[1].Header("If-Range"));
        // An empty forced ETag means none was sent, so the resume falls back on the old date.
        if (c.etag != nullptr && *c.etag == '\0')
            EXPECT_EQ(requests[1].Header("If-Range"), kOldDateText) << "the date, with no ETag";
        else
            EXPECT_EQ(requests[1].Header("If-Range")->front(), '"') << "the first answer's ETag";
    }
    const std::string head = Row37("a.rar") + Row38(2);
    if (c.refusal != nullptr) {
        EXPECT_EQ(r.GetItemResult(0), BasesDownloader::irFailed);
        EXPECT_EQ(Log().rfind(head + kRow41 + "        причина: " + c.refusal + " (запрос: ", 0), 0u)
            << Log();
        // A refused resume counts no block beyond the two written before the pause.
        EXPECT_EQ(downloader.GetMbWritten(), 2);
    } else {
        // Body bytes of the second answer alone: size - 2 * kMiB when only the rest was sent, else
        // the whole size.
        EXPECT_EQ(server.BodyBytesSent("/update/a.rar") - 2 * kMiB, c.fromTheRest ? size - 2 * kMiB : size);
        EXPECT_EQ(r.results, std::vector<std::string>{job + "A\\a.xkr"}) << r.errors;
        EXPECT_EQ(testsupport::ReadFile(platform::ToNativePath(job + "A\\a.xkr")), base);
        EXPECT_EQ(Log(), head + kRow39 + "    Извлечение базы из архива: " + job + "a.rar в: " + job + " - " +
                             kRow45);
        // Four blocks in all for an archive of three and a half blocks, whether the rest or the
        // whole file came.
        EXPECT_EQ(downloader.GetMbWritten(), 4) << "no block is written twice";
    }
    EXPECT_FALSE(fs::exists(platform::ToNativePath(job + "a.rar.tmp")));
}

constexpr const char* kChanged = "The file changed on the server since its download began";
constexpr const char* kShortPart = "Partial content shorter than its Content-Range says";

// Fields follow ResumeCase's order: name, withoutLength, answer, fromTheRest, refusal, then the
// optional weakETagOnly, etag, strongAtResume, oldDate and dateKept.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloaderResume,
    testing::Values(
        ResumeCase{"ServerSendsTheRest", false, ResumeAnswer::Rest, true, nullptr},
        ResumeCase{"ServerIgnoresTheRange", false, ResumeAnswer::WholeIgnoringTheRange, false, nullptr},
        ResumeCase{"FileChangedOnTheServer", false, ResumeAnswer::ChangedFile, false, kChanged},
        ResumeCase{"FileChangedAndIfRangeIgnored", false, ResumeAnswer::ChangedFileIfRangeIgnored, false,
                   kChanged},
        ResumeCase{"PartialAnswerOfAnotherRange", false, ResumeAnswer::PartOfUnknownRange, false,
                   "the answer's range does not match the file"},
        ResumeCase{"WithoutLengthTheSameFile", true, ResumeAnswer::Rest, false, nullptr},
        ResumeCase{"WithoutLengthFileChanged", true, ResumeAnswer::ChangedFile, false, kChanged},
        ResumeCase{"WeakETagOnlyTheSameFile", false, ResumeAnswer::Rest, false, nullptr, true},
        ResumeCase{"WeakETagOnlyFileChanged", false, ResumeAnswer::ChangedFile, false, kChanged, true},
        ResumeCase{"PartLongerThanItsRange", false, ResumeAnswer::PartLongerThanItsRange, false,
                   "Partial content longer than its Content-Range says"},
        ResumeCase{"PartShortOfItsRange", false, ResumeAnswer::PartShortOfItsRange, false, kShortPart},
        ResumeCase{"PartShortOfItsRangeWithoutLength", false, ResumeAnswer::PartShortOfItsRangeWithoutLength,
                   false, kShortPart},
        ResumeCase{"WholeEndingWithTheConnectionShortOfTheList", true,
                   ResumeAnswer::WholeEndingWithTheConnectionShortOfTheList, false,
                   "The connection ended the body short of the size that the list gives"},
        ResumeCase{"WeakTagTheSameForTwoVersions", false, ResumeAnswer::ChangedFile, false, kChanged, true,
                   "\"v1\""},
        ResumeCase{"WeakTagThenTheSameStrongTagOfAnotherVersion", false, ResumeAnswer::ChangedFile, false,
                   kChanged, true, "\"v1\"", true},
        ResumeCase{"WeakTagBesideAnOldDateTheSameFile", false, ResumeAnswer::Rest, false, nullptr, false,
                   "W/\"v1\"", false, true},
        ResumeCase{"WeakTagBesideTheSameOldDateAnotherVersion", false, ResumeAnswer::ChangedFile, false,
                   kChanged, false, "W/\"v1\"", false, true, true},
        ResumeCase{"AnOldDateWithoutETagTheSameFile", false, ResumeAnswer::Rest, true, nullptr, false, "",
                   false, true},
        ResumeCase{"AnOldDateWithoutETagAnotherVersion", false, ResumeAnswer::ChangedFile, false, kChanged,
                   false, "", false, true}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(Downloader, PauseDuringTheLastBlockOfTheLastItemIsLost) {
    // One and a half blocks, held a quarter-block into block 1, which is the item's last.
    const std::string md5 = ServeArchive("a.rar", {{"A\\a.xkr", RandomBytes(kMiB + kMiB / 2)}});
    server.SetBehaviour("/update/a.rar", {.holdAfter = kMiB + kMiB / 4});
    ASSERT_TRUE(downloader.Prepare(Job(true, {Archive("a.rar", 0, md5)})));
    ASSERT_TRUE(downloader.Start());
    ASSERT_TRUE(server.WaitForHold("/update/a.rar", 30s));
    ASSERT_TRUE(WaitFor([&] { return downloader.GetMbWritten() == 1; }));
    // By now block 0 is written and the worker is reading block 1.
    std::this_thread::sleep_for(200ms); // inside the last block
    downloader.Pause();
    server.ReleaseHold("/update/a.rar");
    ASSERT_TRUE(WaitUntilIdle(downloader));
    // The pause was not kept, so the job ran to the end, and Start has nothing to resume.
    EXPECT_FALSE(downloader.Start());
    DownloadResults r;
    ASSERT_TRUE(downloader.GetResults(&r));
    EXPECT_EQ(r.results, std::vector<std::string>{job + "A\\a.xkr"});
    // No pause row was written for that last block.
    EXPECT_EQ(Log().find(Row38(1)), std::string::npos);
}

TEST_F(Downloader, StopDuringAPauseFailsTheFileAndEndsTheWorker) {
    const std::string md5 = ServeArchive("a.rar", {{"A\\a.xkr", RandomBytes(2 * kMiB)}});
    ServeArchive("b.rar", {{"B\\b.xkr", "b"}});
    server.SetBehaviour("/update/a.rar", {.holdAfter = 0});
    ASSERT_TRUE(downloader.Prepare(Job(true, {Archive("a.rar", 0, md5), Archive("b.rar", 0, "")})));
    ASSERT_TRUE(downloader.Start());
    ASSERT_TRUE(server.WaitForHold("/update/a.rar", 30s));
    downloader.Pause();
    server.ReleaseHold("/update/a.rar");
    ASSERT_TRUE(WaitFor([&] { return LogContains(Row38(0)); }));

    // Stop must end the pause promptly rather than waiting out the server.
    const auto start = std::chrono::steady_clock::now();
    downloader.Stop();
    // Stop returns within four seconds and leaves the downloader idle.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_EQ(downloader.GetState(), BasesDownloader::wsIdle);
    EXPECT_EQ(server.RequestCount("/update/a.rar"), 2) << "the wait ends with the request sent again";
    // The stop ends the job, so the second archive is never asked for.
    EXPECT_EQ(server.RequestCount("/update/b.rar"), 0);
    EXPECT_EQ(Log(), Row37("a.rar") + Row38(0) + kRow41);
    DownloadResults r;
    ASSERT_TRUE(downloader.GetResults(&r));
    EXPECT_TRUE(r.results.empty());
    // The stopped job has no results, so item 0 reads as irNoItem.
    EXPECT_EQ(r.GetItemResult(0), BasesDownloader::irNoItem);
    EXPECT_EQ(r.errors,
              "При работе со скаченным файлом " + job + "a.rar произошла ошибка : неизвестная ошибка\n");
}

// A worker that Stop or the destructor gives up on finishes the block it is in, here the last
// one of its archive, and then writes nothing more: no row, no file, no unpacking. (A stop
// ends a block that waits for the network; the channel is told not to notice it, as for a
// block that nothing can end.)
TEST_F(Downloader, StopThatOutwaitsTheWorkerKeepsTheJobUntilItEnds) {
    // With the abort checks ignored, the held block cannot be ended by the stop and the worker
    // outlasts it.
    HttpDownloadChannel::IgnoreAbortTestsForTest(true);
    ServeArchive("a.rar", {{"A\\a.xkr", RandomBytes(300000)}});
    server.SetBehaviour("/update/a.rar", {.holdAfter = 100000});
    ASSERT_TRUE(downloader.Prepare(Job(true, {Archive("a.rar", 0, "")})));
    ASSERT_TRUE(downloader.Start());
    ASSERT_TRUE(server.WaitForHold("/update/a.rar", 30s));
    std::this_thread::sleep_for(200ms); // the worker waits inside its last block

    const auto start = std::chrono::steady_clock::now();
    downloader.Stop();
    // Stop waits about five seconds for the worker before it gives up.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4900ms);
    // Until the abandoned worker ends, the downloader stays in wsStopping and refuses results,
    // Prepare and Start.
    EXPECT_EQ(downloader.GetState(), BasesDownloader::wsStopping);
    EXPECT_FALSE(downloader.GetResults(nullptr));
    EXPECT_FALSE(downloader.Prepare(Job(true, {})));
    EXPECT_FALSE(downloader.Start());

    server.ReleaseHold("/update/a.rar");
    ASSERT_TRUE(WaitUntilIdle(downloader));
    DownloadResults r;
    ASSERT_TRUE(downloader.GetResults(&r));
    EXPECT_TRUE(r.results.empty()) << "the stop discards the items once the worker is gone";
    EXPECT_EQ(Log(), Row37("a.rar")) << "an abandoned worker logs nothing more";
    EXPECT_TRUE(fs::is_empty(platform::ToNativePath(job))) << "nor does it leave a file";
    // Once the worker is gone a new job is accepted again.
    EXPECT_TRUE(downloader.Prepare(Job(true, {})));
}

TEST_F(Downloader, DestroyedWhileItsWorkerHangsLeavesTheWorkerWhatItUses) {
    HttpDownloadChannel::IgnoreAbortTestsForTest(true);
    ServeArchive("a.rar", {{"A\\a.xkr", RandomBytes(300000)}});
    server.SetBehaviour("/update/a.rar", {.holdAfter = 100000});
    // Owned through a pointer so the downloader can be destroyed while its worker still waits.
    auto owned = std::make_unique<BasesDownloader>();
    ASSERT_TRUE(owned->Prepare(Job(true, {Archive("a.rar", 0, "")})));
    ASSERT_TRUE(owned->Start());
    ASSERT_TRUE(server.WaitForHold("/update/a.rar", 30s));
    std::this_thread::sleep_for(200ms); // the worker waits inside its last block
    owned.reset();                      // gives up on the worker after 5000 ms

    server.ReleaseHold("/update/a.rar");
    const fs::path temp = platform::ToNativePath(job + "a.rar.tmp");
    // The worker removes its temporary file when the held body arrives.
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(temp); })) << "the worker ends on its own";
    // Gives a late worker time to write a row or a file if it were going to.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Log(), Row37("a.rar")) << "nothing is logged for a downloader that is gone";
    EXPECT_TRUE(fs::is_empty(platform::ToNativePath(job))) << "nor is any file left";
}

// Each state refuses the operations it does not allow, with Pause and Stop doing nothing where
// there is nothing to pause or stop.
TEST_F(Downloader, StatesAcceptOnlyTheirOperations) {
    ServeArchive("a.rar", {{"A\\a.xkr", "a"}});
    const DownloadTask first = Job(true, {Archive("a.rar", 0, "")});
    EXPECT_FALSE(downloader.Start()) << "nothing prepared";
    downloader.Pause();
    EXPECT_EQ(downloader.GetState(), BasesDownloader::wsIdle);
    // An idle downloader with nothing run gives results, here only asked whether it would.
    EXPECT_TRUE(downloader.GetResults(nullptr));

    ASSERT_TRUE(downloader.Prepare(first));
    // A prepared job must be started or stopped before another is prepared, and its results are
    // not yet ready.
    EXPECT_FALSE(downloader.Prepare(Job(true, {})));
    EXPECT_FALSE(downloader.GetResults(nullptr));
    downloader.Stop(); // a prepared job that never started
    EXPECT_EQ(downloader.GetState(), BasesDownloader::wsIdle);
    DownloadResults r;
    ASSERT_TRUE(downloader.GetResults(&r));
    EXPECT_TRUE(r.results.empty());

    // Holding before the body keeps the worker running while the refusals are checked.
    server.SetBehaviour("/update/a.rar", {.holdAfter = 0});
    ASSERT_TRUE(downloader.Prepare(first));
    ASSERT_TRUE(downloader.Start());
    ASSERT_TRUE(server.WaitForHold("/update/a.rar", 30s));
    EXPECT_FALSE(downloader.Start()) << "already running";
    EXPECT_FALSE(downloader.Prepare(Job(true, {})));
    EXPECT_FALSE(downloader.GetResults(nullptr));
    server.ReleaseHold("/update/a.rar");
    ASSERT_TRUE(WaitUntilIdle(downloader));
    // Pausing a finished job leaves the downloader idle.
    downloader.Pause();
    EXPECT_EQ(downloader.GetState(), BasesDownloader::wsIdle);

    // Once the worker has ended a new job is taken without a Stop, replacing the items.
    ASSERT_TRUE(downloader.GetResults(&r));
    EXPECT_EQ(r.results, std::vector<std::string>{job + "A\\a.xkr"});
    ASSERT_TRUE(downloader.Prepare(Job(false, {})));
    ASSERT_TRUE(downloader.Start());
    ASSERT_TRUE(WaitUntilIdle(downloader));
    ASSERT_TRUE(downloader.GetResults(&r));
    EXPECT_TRUE(r.results.empty());
    // A job of no items ends at item index 0.
    EXPECT_EQ(downloader.GetItemIndex(), 0);
}

// Each result text maps to a result: a path reads irDone, "?" or a text beginning with it
// irNoConnection, an empty text irFailed, and "*" or a text beginning with it irNotUnpacked.
TEST(DownloadResults, ReadsTheResultTexts) {
    DownloadResults r{{"\\p\\a.xkr", "?", "", "*", "?x", "*y"}, "", {}};
    const BasesDownloader::tItemResult want[] = {
        BasesDownloader::irDone,        BasesDownloader::irNoConnection, BasesDownloader::irFailed,
        BasesDownloader::irNotUnpacked, BasesDownloader::irNoConnection, BasesDownloader::irNotUnpacked,
        BasesDownloader::irNoItem};
    // The seventh index is past the six results and reads irNoItem.
    for (unsigned i = 0; i < std::size(want); ++i)
        EXPECT_EQ(r.GetItemResult(i), want[i]) << i;
}

} // namespace
