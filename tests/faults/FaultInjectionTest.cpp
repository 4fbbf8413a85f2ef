// Faults injected into real runs of kestrom -u in a temporary program folder: a server or proxy
// that answers wrongly, breaks off or is gone, archives and lists that are damaged, folders that
// cannot be written, disks that fill up, damaged settings files and a damaged global.xml. Each
// test then looks at the disk as the product will find it: global.xml and kestrom.xml still
// parse, every base file that global.xml names is there, no base of the user's was lost, no
// temporary file was left behind, and the log says what happened.
#include "program/ProgramFixture.h"

#include "foundation/CredentialCipher.h"
#include "foundation/MD5Provider.h"
#include "platform/Codepage.h"
#include "platform/Paths.h"
#include "support/GlobalEntries.h"
#include "support/RarWriter.h"
#include "support/TmpfsMount.h"
#include "support/Unprivileged.h"

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <regex>
#include <set>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace faulttest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using sample::SampleBase;
using testsupport::ReadFile;
using testsupport::WriteFile;
using Config = std::vector<std::pair<std::string, std::string>>;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr char kEndOfWork[] = "Работа программы завершена.\n***";
constexpr char kReceiveError[] = "Получение базы FER.rar : ошибка при получении данных.";
constexpr char kDownloadProblems[] = "При загрузке баз обнаружены следующие проблемы :";
constexpr char kDigestMismatch[] = "Получение базы FER.rar : ошибка проверки контрольной суммы архива.";
constexpr char kCannotOpen[] = "ошибка. Не удается открыть архив, возможно неверный формат файла.";
constexpr char kCannotUnpack[] = "ошибка распаковки файлов архива.";
constexpr char kBadList[] = "    Ошибка. Список имеет неверный формат.";
constexpr char kConnected[] = "    База подключена из файла : ";
constexpr char kNoList[] = "    список баз не получен: список доступных баз в данный момент не доступен.\n";
constexpr char kCause[] = "        причина: ";

// The common list's folder URL as the log names it.
std::string CommonUrl() {
    return std::string("http:\\\\") + KESTROM_COMMON_LIST_HOST + "\\update\\_ALL\\";
}

const SampleBase& Base(const std::string& code) {
    for (const SampleBase& base : programtest::Bases())
        if (base.code == code)
            return base;
    throw std::logic_error("no sample base " + code);
}

using Entry = testsupport::GlobalEntry;

std::vector<fs::path> FilesBelow(const fs::path& folder) {
    std::vector<fs::path> files;
    if (fs::exists(folder))
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                files.push_back(entry.path());
    return files;
}

// The temporary files of a download (".tmp") and of a save (".name.pid-n.tmp") never outlive
// their step.
void ExpectNoTemporaryFileBelow(const fs::path& folder) {
    for (const fs::path& file : FilesBelow(folder)) {
        EXPECT_FALSE(file.extension() == ".tmp") << "left behind: " << file;
    }
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The sample of the program tests: FER installed in an older version (its archive is the
// large one, three blocks), PRM new in the customer's list, TCH new in the common list.
class FaultRun : public programtest::ProgramTest {
public:
    // The arrangements of the tables below.
    void BreakArchive(testsupport::HttpBehaviour behaviour) {
        server.SetBehaviour("/update/FER.rar", behaviour);
    }
    // Replaces FER's archive on the server; `relist` publishes its digest and size with it.
    void ServeArchive(const std::string& bytes, bool relist) {
        WriteFile(ServerFile("FER.rar"), bytes);
        if (relist)
            RepublishCustomerList();
    }
    std::string ServedArchive() const { return ReadFile(ServerFile("FER.rar")); }
    // The customer's list without any MD5 attribute.
    void DropDigests() {
        const std::string list = ReadFile(ServerFile(".dbinfo.xml"));
        WriteFile(ServerFile(".dbinfo.xml"),
                  std::regex_replace(list, std::regex(" MD5=\"[0-9A-Fa-f]*\""), ""));
    }
    testsupport::HttpTestServer& Server() { return server; }
    // A port of 127.0.0.1 that refuses every connection for the rest of the test: bound, so that
    // no other test's server takes it, and never listening.
    std::uint16_t RefusingPort() {
        refusing.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (refusing.get() < 0 ||
            ::bind(refusing.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(refusing.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot reserve a port");
        return ntohs(address.sin_port);
    }
    // kestrom.xml: the settings of the program tests with `extra` added or replacing.
    void Configure(const Config& extra) {
        Config config{{"Server", server.Url() + "/update"},
                      {"LogEnabled", "1"},
                      {"MaxLogFiles", "50"},
                      {"ProxyServerRegim", "2"},
                      {"ProxyHttp", "127.0.0.1"},
                      {"ProxyServerPort", std::to_string(server.Port())}};
        for (const auto& setting : extra) {
            const auto at = std::find_if(config.begin(), config.end(),
                                         [&](const auto& c) { return c.first == setting.first; });
            if (at != config.end())
                at->second = setting.second;
            else
                config.push_back(setting);
        }
        testsupport::WriteSettingsFile(program.Native(), config);
    }

    fs::path ServerFile(const std::string& relative) const {
        return serverRoot.Native() / "update" / relative;
    }
    // The customer's list names a digest that FER's archive does not have.
    void SpoilDigest() {
        const std::string list = ReadFile(ServerFile(".dbinfo.xml"));
        const std::string digest = GetFileMD5(platform::FromNativePath(ServerFile("FER.rar").string()));
        ASSERT_NE(list.find(digest), std::string::npos);
        WriteFile(ServerFile(".dbinfo.xml"),
                  std::regex_replace(list, std::regex(digest), std::string(32, 'A')));
    }

protected:
    // Writes the customer's list again from the archives as they now lie on the server.
    void RepublishCustomerList() {
        std::vector<SampleBase> customer;
        for (const SampleBase& base : programtest::Bases())
            if (!base.common)
                customer.push_back(base);
        WriteFile(ServerFile(".dbinfo.xml"), sample::ListXml(customer, serverRoot.Native() / "update"));
    }

    // Remembers the stores and the installed bases as they are before the run.
    void TakeBefore() {
        globalBefore = ReadFile(File("global.xml"));
        settingsBefore = ReadFile(File("kestrom.xml"));
        entriesBefore =
            testsupport::ReadGlobalEntries(program.Native()).value_or(std::map<std::string, Entry>{});
    }

    // kestrom -u, which ends with the expected code.
    void RunUpdate(tExitCode expected, const testsupport::KestromProgram* other = nullptr,
                   const std::optional<testsupport::ChildAccount>& account = {}) {
        const auto code = (other ? *other : kestrom).Run({"-u"}, 90s, {}, account);
        ASSERT_EQ(code, expected) << kestrom.Output() << Log();
    }
    // The same run as the user "nobody" (as root, permissions stop nobody else).
    void RunUpdateUnprivileged(tExitCode expected) {
        testsupport::ShareLockFolder(mutexes.Native());
        RunUpdate(expected, nullptr, testsupport::UnprivilegedAccount());
    }

    // The base file of a base as it lands in the data folder when connected.
    fs::path ConnectedFile(const SampleBase& base) const {
        return File("Data") / fs::path(base.folder) / base.baseFile;
    }
    fs::path NativeOf(const std::string& stored) const {
        return testsupport::NativeOfStoredPath(program.Native(), stored);
    }

    // What every fault must leave: both stores parse, every base file that global.xml names is
    // there, the installed bases are where global.xml says or in the backup folder with their
    // bytes, and no temporary file is left anywhere in the program folder.
    // A store named in `damaged` was damaged by the test and is not expected to parse.
    void ExpectSoundDisk(const std::set<std::string>& damaged = {}) {
        if (!damaged.count("kestrom.xml")) {
            ASSERT_TRUE(testsupport::XmlFileParses(File("kestrom.xml"))) << ReadFile(File("kestrom.xml"));
        }
        if (!damaged.count("global.xml")) {
            const auto entries = testsupport::ReadGlobalEntries(program.Native());
            ASSERT_TRUE(entries) << "global.xml does not parse";
            for (const auto& [code, entry] : *entries)
                EXPECT_TRUE(fs::is_regular_file(NativeOf(entry.path))) << code << ": " << entry.path;
        }
        for (const auto& [code, entry] : entriesBefore) {
            const SampleBase& base = Base(code);
            const std::string bytes = sample::BaseFileBytes(base, true);
            bool found = fs::exists(NativeOf(entry.path)) && ReadFile(NativeOf(entry.path)) == bytes;
            for (const fs::path& file : FilesBelow(program.Native())) // in a backup folder
                found = found || (file.filename() == base.baseFile && ReadFile(file) == bytes);
            EXPECT_TRUE(found) << "the installed base " << code << " is lost";
        }
        ExpectNoTemporaryFileBelow(program.Native());
    }

    // The codes connected in this run: their files in the data folder with the offered bytes,
    // their entries with the server's date; every other entry as it was.
    void ExpectConnected(const std::set<std::string>& codes) {
        const auto entries = testsupport::ReadGlobalEntries(program.Native());
        ASSERT_TRUE(entries);
        for (const SampleBase& base : programtest::Bases()) {
            SCOPED_TRACE(base.code);
            const auto entry = entries->find(base.code);
            if (codes.count(base.code)) {
                ASSERT_NE(entry, entries->end());
                EXPECT_EQ(entry->second.date, base.date);
                EXPECT_EQ(ReadFile(NativeOf(entry->second.path)), sample::BaseFileBytes(base, false));
            } else if (const auto before = entriesBefore.find(base.code); before != entriesBefore.end()) {
                ASSERT_NE(entry, entries->end());
                EXPECT_EQ(entry->second.path, before->second.path);
                EXPECT_EQ(entry->second.date, before->second.date);
            } else {
                EXPECT_EQ(entry, entries->end());
            }
        }
    }

    void ExpectLogs(const std::vector<std::string>& texts, const std::string& log) {
        for (const std::string& text : texts)
            EXPECT_NE(log.find(text), std::string::npos) << "missing: " << text << "\n" << log;
        EXPECT_EQ(log.rfind(kEndOfWork), log.size() - std::string(kEndOfWork).size()) << log;
    }

    // The day's download folder (there is one per day).
    fs::path DownloadDay(const fs::path& downloads) const {
        if (fs::exists(downloads))
            for (const auto& entry : fs::directory_iterator(downloads))
                if (entry.is_directory() && entry.path().filename().string().size() == 8)
                    return entry.path();
        return {};
    }

    struct Socket {
        int fd = -1;
        void reset(int other) {
            if (fd >= 0)
                ::close(fd);
            fd = other;
        }
        int get() const { return fd; }
        ~Socket() { reset(-1); }
    } refusing;
    std::string globalBefore;
    std::string settingsBefore;
    std::map<std::string, Entry> entriesBefore;
};

// ---------------------------------------------------------------------------------------------
// The archive of the installed base FER fails on the way or on arrival: that base stays as it
// was, the two others are connected.

struct ArchiveFault {
    const char* name;
    std::function<void(FaultRun&)> arrange;
    std::vector<std::string> logs;
    bool archiveStays; // the downloaded archive is kept in the day's download folder
};

void PrintTo(const ArchiveFault& c, std::ostream* out) {
    *out << c.name;
}

class ArchiveFaults : public FaultRun, public testing::WithParamInterface<ArchiveFault> {};

TEST_P(ArchiveFaults, LeaveTheReplacedBaseInstalledAndConnectTheOthers) {
    GetParam().arrange(*this);
    TakeBefore();
    RunUpdate(kExitSomeFailed);

    ExpectLogs(GetParam().logs, Log());
    ExpectConnected({"PRM", "TCH"});
    ExpectSoundDisk();
    EXPECT_EQ(ReadFile(NativeOf(entriesBefore.at("FER").path)), sample::BaseFileBytes(Base("FER"), true));
    EXPECT_TRUE(FilesBelow(File("Backup")).empty()) << "nothing was replaced";
    const fs::path day = DownloadDay(File("Data/Download"));
    EXPECT_EQ(!day.empty() && fs::exists(day / "FER.rar"), GetParam().archiveStays);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ArchiveFaults,
    testing::Values(
        ArchiveFault{"NotFound404",
                     [](FaultRun& t) { t.BreakArchive({.status = 404}); },
                     {kReceiveError, kDownloadProblems},
                     false},
        ArchiveFault{"Redirect302",
                     [](FaultRun& t) {
                         t.BreakArchive({.status = 302, .location = "http://127.0.0.1/elsewhere.rar"});
                     },
                     {kReceiveError, kDownloadProblems},
                     false},
        ArchiveFault{"ServerError500",
                     [](FaultRun& t) { t.BreakArchive({.status = 500}); },
                     {kReceiveError, kDownloadProblems},
                     false},
        ArchiveFault{"DropInTheMiddleOfABlock",
                     [](FaultRun& t) { t.BreakArchive({.dropAfter = kMiB + kMiB / 2}); },
                     {kReceiveError, kDownloadProblems},
                     false},
        ArchiveFault{"DropAtABlockBoundary",
                     [](FaultRun& t) { t.BreakArchive({.dropAfter = kMiB}); },
                     {kReceiveError, kDownloadProblems},
                     false},
        // A body that HTTP calls complete, but shorter than the archive that the list describes.
        ArchiveFault{"TruncatedBodyCaughtByTheDigest",
                     [](FaultRun& t) {
                         const std::string whole = t.ServedArchive();
                         t.ServeArchive(whole.substr(0, whole.size() / 2), false);
                     },
                     {kDigestMismatch},
                     true},
        ArchiveFault{"TruncatedBodyWithoutADigest",
                     [](FaultRun& t) {
                         const std::string whole = t.ServedArchive();
                         t.ServeArchive(whole.substr(0, whole.size() / 2), true);
                         t.DropDigests();
                     },
                     {"Получение базы FER.rar : получение завершено.", kCannotUnpack},
                     true},
        ArchiveFault{"WrongDigest", [](FaultRun& t) { t.SpoilDigest(); }, {kDigestMismatch}, true},
        ArchiveFault{"EmptyArchive", [](FaultRun& t) { t.ServeArchive("", true); }, {kCannotOpen}, true},
        ArchiveFault{"DamagedArchive",
                     [](FaultRun& t) { t.ServeArchive(testsupport::RandomBytes(64 * 1024, 7), true); },
                     {kCannotOpen},
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The check cannot have the customer's list: the run ends after it, and nothing is touched.

struct CheckFault {
    const char* name;
    std::function<void(FaultRun&)> arrange;
    const char* cause; // how the cause row after the catalogue's row begins
    bool viaProxy = true;
    const char* row = kNoList; // the catalogue's row for the failure
};

void PrintTo(const CheckFault& c, std::ostream* out) {
    *out << c.name;
}

class CheckFaults : public FaultRun, public testing::WithParamInterface<CheckFault> {};

TEST_P(CheckFaults, EndTheRunAfterTheCheckAndTouchNothing) {
    GetParam().arrange(*this);
    TakeBefore();
    RunUpdate(kExitNoList);

    const std::string log = Log();
    EXPECT_TRUE(testsupport::LogsNoList(log)) << log;
    ExpectLogs({GetParam().row + std::string(kCause) + GetParam().cause}, log);
    // The cause names the request, and the proxy it went through.
    const auto cause = log.find(kCause);
    const std::string row = log.substr(cause, log.find('\n', cause) - cause);
    EXPECT_NE(row.find("(запрос: "), std::string::npos) << row;
    EXPECT_NE(row.find("/update/.dbinfo.xml"), std::string::npos) << row;
    EXPECT_EQ(row.find(", прокси-сервер: http://127.0.0.1:") != std::string::npos, GetParam().viaProxy)
        << row;
    EXPECT_EQ(log.find("установлено."), std::string::npos) << log;
    EXPECT_EQ(log.find("Получение базы"), std::string::npos) << log;
    EXPECT_EQ(ReadFile(File("global.xml")), globalBefore);
    EXPECT_FALSE(fs::exists(File("Backup")));
    ExpectSoundDisk();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CheckFaults,
    testing::Values(
        CheckFault{"ServerUnreachable",
                   [](FaultRun& t) {
                       t.Configure(
                           {{"Server", "http://127.0.0.1:" + std::to_string(t.RefusingPort()) + "/update"},
                            {"ProxyServerRegim", "0"}});
                   },
                   "Failed to connect to 127.0.0.1 port ", false},
        CheckFault{
            "UnknownHost",
            [](FaultRun& t) {
                t.Configure({{"Server", "http://nohost.invalid/update"}, {"ProxyServerRegim", "0"}});
            },
            "Could not resolve host: nohost.invalid (запрос: http://nohost.invalid/update/.dbinfo.xml)",
            false},
        CheckFault{
            "ServerUrlWithAPortOutOfRange",
            [](FaultRun& t) {
                t.Configure({{"Server", "http://127.0.0.1:99999/update"}});
            },
            "адрес не распознан (запрос: http://127.0.0.1:99999/update/.dbinfo.xml, прокси-сервер: ", true,
            "    подключение не установлено: отсутствует подключение к сети или сервер обновления не "
            "доступен "
            "в данный момент\n"},
        CheckFault{"ProxyUnreachable",
                   [](FaultRun& t) {
                       t.Configure({{"ProxyServerPort", std::to_string(t.RefusingPort())}});
                   },
                   "Failed to connect to 127.0.0.1 port "},
        CheckFault{"ProxyAsksForCredentials407",
                   [](FaultRun& t) { t.Server().RequireProxyAuth("kestrom", "geheim"); },
                   "ответ 407 Proxy Authentication Required (запрос: http://127.0.0.1:"},
        // A proxy that quotes the Proxy-Authorization header it was sent: its Basic form stays out.
        CheckFault{"ProxyEchoesTheCredentials",
                   [](FaultRun& t) {
                       t.Server().RequireProxyAuth("kestrom", "geheim");
                       t.Server().SetBehaviour("/update/.dbinfo.xml",
                                               {.status = 502, .echoProxyAuthorization = true});
                       t.Configure({{"ProxyLogin", EncryptToText("kestrom", std::string(kProxyLoginKey))},
                                    {"ProxyPassword", EncryptToText("geheim", "kestrom")}});
                   },
                   "ответ 502 Bad Gateway (Basic ***) (запрос: http://127.0.0.1:"},
        CheckFault{"ListForbidden403",
                   [](FaultRun& t) { t.Server().SetBehaviour("/update/.dbinfo.xml", {.status = 403}); },
                   "ответ 403 Forbidden (запрос: http://127.0.0.1:"},
        CheckFault{"ListNotFound404",
                   [](FaultRun& t) { t.Server().SetBehaviour("/update/.dbinfo.xml", {.status = 404}); },
                   "ответ 404 Not Found (запрос: http://127.0.0.1:"},
        CheckFault{"ServerError500",
                   [](FaultRun& t) { t.Server().SetBehaviour("/update/.dbinfo.xml", {.status = 500}); },
                   "ответ 500 Internal Server Error (запрос: http://127.0.0.1:"},
        CheckFault{"ListDroppedHalfway",
                   [](FaultRun& t) { t.Server().SetBehaviour("/update/.dbinfo.xml", {.dropAfter = 200}); },
                   "transfer closed with "}),
    [](const auto& info) { return std::string(info.param.name); });

// A login or password never reaches the log or the standard error, however it is written: in
// the proxy variable (mode 1) or in ProxyHttp (mode 2), and the settings' own login and password,
// each password holding a character that breaks the URL it stands in. The proxy refuses every
// connection, so the HTTP client's own error text is what the log gets.
using CredentialCase = std::tuple<int, std::pair<char, const char*>>;

class ProxyCredentials : public FaultRun, public testing::WithParamInterface<CredentialCase> {};

TEST_P(ProxyCredentials, NeverReachTheLogOrTheStandardError) {
    const auto& [mode, special] = GetParam();
    const std::string password = std::string("Zq7") + special.first + "Wv4";
    const std::string configured = std::string("Cf9") + special.first + "Pw2";
    const std::string port = std::to_string(RefusingPort());
    Configure({{"ProxyServerRegim", std::to_string(mode)},
               {"ProxyHttp", "setuser:" + password + "@127.0.0.1"},
               {"ProxyServerPort", port},
               {"ProxyLogin", EncryptToText("cfguser", std::string(kProxyLoginKey))},
               {"ProxyPassword", EncryptToText(configured, "cfguser")}});
    const testsupport::ChildEnvironment environment{
        {{"http_proxy", "http://envuser:" + password + "@127.0.0.1:" + port + "/"}},
        {"HTTP_PROXY", "no_proxy"}};
    ASSERT_EQ(kestrom.Run({"-u"}, 90s, environment), kExitNoList) << kestrom.Output() << Log();

    const std::string log = Log();
    ASSERT_NE(log.find(kCause), std::string::npos) << log;
    const std::string shown = log + kestrom.Output();
    for (const char* secret : {"envuser", "setuser", "cfguser", "Zq7", "Wv4", "Cf9", "Pw2"})
        EXPECT_EQ(shown.find(secret), std::string::npos) << secret << " in:\n" << shown;
}

INSTANTIATE_TEST_SUITE_P(Faults, ProxyCredentials,
                         testing::Combine(testing::Values(1, 2),
                                          testing::Values(std::pair{'/', "Slash"}, std::pair{'?', "Question"},
                                                          std::pair{'#', "Hash"}, std::pair{' ', "Space"},
                                                          std::pair{'@', "At"})),
                         [](const auto& info) {
                             return "Mode" + std::to_string(std::get<0>(info.param)) +
                                    std::get<1>(info.param).second;
                         });

// ---------------------------------------------------------------------------------------------
// A damaged or empty list: the customer's list stops the run after the check; the common list
// only takes its own bases away.

struct ListFault {
    const char* name;
    bool common;
    const char* bytes;
    std::set<std::string> connected;
    std::vector<std::string> logs;
    int status = 0; // the list is answered with this status instead
};

void PrintTo(const ListFault& c, std::ostream* out) {
    *out << c.name;
}

class ListFaults : public FaultRun, public testing::WithParamInterface<ListFault> {};

TEST_P(ListFaults, TakeAwayOnlyTheBasesOfThatList) {
    const std::string list = GetParam().common ? "_ALL/.dbinfo.xml" : ".dbinfo.xml";
    if (GetParam().status != 0)
        server.SetBehaviour("/update/" + list, {.status = GetParam().status});
    else
        WriteFile(ServerFile(list), GetParam().bytes);
    TakeBefore();
    // The common list may fail silently; without the customer's list the run has no list.
    RunUpdate(GetParam().common ? kExitDone : kExitNoList);

    const std::string log = Log();
    ExpectLogs(GetParam().logs, log);
    if (GetParam().common) {
        EXPECT_EQ(log.find(CommonUrl() + " установлено."), std::string::npos) << log;
        // In the place of its connection row: after the customer's server's, before row 28.
        EXPECT_NE(log.find(" установлено.\n    список баз с сервера " + CommonUrl() + " не получен: "),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("\n    cписок баз успешно получен.\n"), std::string::npos) << log;
    }
    ExpectConnected(GetParam().connected);
    ExpectSoundDisk();
    if (GetParam().connected.empty()) {
        EXPECT_EQ(ReadFile(File("global.xml")), globalBefore);
        EXPECT_EQ(server.RequestCount("/update/FER.rar"), 0);
    } else {
        EXPECT_EQ(log.find(kBadList), std::string::npos) << "only the first list's format is reported";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ListFaults,
    testing::Values(
        ListFault{
            "CustomerListDamaged", false, "<?xml version=\"1.0\"?><Allbase><DBInfo Path=", {}, {kBadList}},
        ListFault{"CustomerListEmpty", false, "", {}, {kBadList}},
        ListFault{"CommonListDamaged",
                  true,
                  "<Allbase><DBInfo",
                  {"FER", "PRM"},
                  {kConnected, " не получен: список имеет неверный формат: Couldn't find end of Start Tag "
                               "DBInfo at line 1\n    cписок баз успешно получен."}},
        ListFault{"CommonListEmpty",
                  true,
                  "",
                  {"FER", "PRM"},
                  {kConnected, " не получен: список имеет неверный формат: "}},
        ListFault{"CommonListForbidden403",
                  true,
                  "",
                  {"FER", "PRM"},
                  {kConnected, " не получен: ответ 403 Forbidden (запрос: http://" +
                                   std::string(KESTROM_COMMON_LIST_HOST) +
                                   "/update/_ALL/.dbinfo.xml, прокси-сервер: http://127.0.0.1:"},
                  403}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Damaged stores at start: global.xml without readable masks ends the run; a settings file that
// does not parse leaves every setting at its default (no log, the default server). Neither file
// is written.

struct StoreFault {
    const char* name;
    const char* file;
    const char* bytes;
};

void PrintTo(const StoreFault& c, std::ostream* out) {
    *out << c.name;
}

class StoreFaults : public FaultRun, public testing::WithParamInterface<StoreFault> {};

TEST_P(StoreFaults, LeaveBothStoresAsTheyWere) {
    WriteFile(File(GetParam().file), GetParam().bytes);
    TakeBefore();
    // Without masks the run cannot start; nor without its settings, whose defaults would name
    // another server and other folders.
    RunUpdate(kExitNotStarted);

    EXPECT_EQ(ReadFile(File("global.xml")), globalBefore);
    EXPECT_EQ(ReadFile(File("kestrom.xml")), settingsBefore);
    EXPECT_EQ(server.RequestCount("/update/FER.rar"), 0);
    EXPECT_FALSE(fs::exists(File("Backup")));
    ExpectSoundDisk({GetParam().file});
    if (std::string(GetParam().file) == "global.xml") {
        EXPECT_NE(Log().find("Ошибка. Маски версий баз данных программы отсутствуют или некорректно заданы."),
                  std::string::npos)
            << Log();
    } else {
        EXPECT_EQ(Log(), "") << "logging is off by default";
        EXPECT_EQ(server.Requests().size(), 0u);
        const std::string output = kestrom.Output();
        const std::string head = "kestrom: the run could not start: the settings file " +
                                 File("kestrom.xml").string() + " cannot be read: ";
        const std::size_t end = output.find(" (exit code 3)");
        ASSERT_EQ(output.rfind(head, 0), 0u) << output;
        ASSERT_NE(end, std::string::npos) << output;
        EXPECT_TRUE(testsupport::IsParserReason(output.substr(head.size(), end - head.size()))) << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StoreFaults,
    testing::Values(StoreFault{"GlobalDamaged", "global.xml", "<Kestromer><sec name=\"Software\">"},
                    StoreFault{"GlobalEmpty", "global.xml", ""},
                    StoreFault{"SettingsDamaged", "kestrom.xml", "<Kestromer><sec name=\"Config\""},
                    StoreFault{"SettingsEmpty", "kestrom.xml", ""},
                    // The parser's message holds a line break of its own, and the bytes it could
                    // not read: the line stays one line, the break escaped as in the log.
                    StoreFault{
                        "SettingsInCp1251DeclaredUtf8", "kestrom.xml",
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Kestromer>\xCF\xF0\xE8</Kestromer>"}),
    [](const auto& info) { return std::string(info.param.name); });

// global.xml damaged by someone else while the archives download: nothing is connected, the
// damaged file is not overwritten, and the downloaded bases wait in the download folder.
TEST_F(FaultRun, GlobalXmlDamagedDuringTheRunConnectsNothingAndIsNotOverwritten) {
    TakeBefore();
    server.SetBehaviour("/update/FER.rar", {.holdAfter = 10});
    auto child = kestrom.Start({"-u"});
    ASSERT_TRUE(server.WaitForHold("/update/FER.rar", 60s)) << kestrom.Output() << Log();
    const std::string damaged = "<Kestromer><sec name=\"Software\"><sec";
    WriteFile(File("global.xml"), damaged);
    server.ReleaseHold("/update/FER.rar");
    ASSERT_EQ(child->Wait(90s), kExitSomeFailed) << kestrom.Output() << Log();

    EXPECT_EQ(ReadFile(File("global.xml")), damaged);
    ExpectLogs({"Создано резервных копий баз: 0, общим размером: 0 КБ."}, Log());
    EXPECT_EQ(Log().find(kConnected), std::string::npos);
    ExpectSoundDisk({"global.xml"});
    EXPECT_EQ(ReadFile(NativeOf(entriesBefore.at("FER").path)), sample::BaseFileBytes(Base("FER"), true));
    const fs::path day = DownloadDay(File("Data/Download"));
    for (const SampleBase& base : programtest::Bases())
        EXPECT_EQ(ReadFile(day / fs::path(base.folder) / base.baseFile), sample::BaseFileBytes(base, false))
            << base.code << " waits in the download folder";
}

// ---------------------------------------------------------------------------------------------
// Folders that cannot be written (as an unprivileged user) or that are missing.

// No request was made, so the log must not leave the user blaming the server: it names the list
// file that could not be written and the system's reason first. (A program folder that cannot be
// written at all ends a -u run before its check; here a folder stands in the temporary file's
// place.)
TEST_F(FaultRun, AListFileThatCannotBeWrittenIsNamedWithTheReason) {
    fs::create_directories(File(".dbinfo.xml.tmp"));
    TakeBefore();
    RunUpdate(kExitNoList);

    const std::string log = Log();
    const std::string folder = platform::FromNativePath(program.Native().string()) + "\\";
    ExpectLogs(
        {"    Ошибка. Не удается записать файл " + folder + ".dbinfo.xml.tmp: Is a directory\n" + kNoList},
        log);
    EXPECT_EQ(log.find(kCause), std::string::npos) << "no request failed: " << log;
    EXPECT_EQ(server.RequestCount("/update/.dbinfo.xml"), 0);
    EXPECT_EQ(ReadFile(File("global.xml")), globalBefore);
    EXPECT_TRUE(fs::is_directory(File(".dbinfo.xml.tmp"))) << "what stood in its place is left alone";
    fs::remove(File(".dbinfo.xml.tmp"));
    ExpectSoundDisk();
}

struct FolderFault {
    const char* name;
    const char* folder; // below the program folder, made read-only when `readOnly`
    bool readOnly;      // else missing
    Config settings;    // further settings of the run
    std::set<std::string> connected;
    std::vector<std::string> logs;
};

void PrintTo(const FolderFault& c, std::ostream* out) {
    *out << c.name;
}

class FolderFaults : public FaultRun, public testing::WithParamInterface<FolderFault> {};

TEST_P(FolderFaults, ConnectWhatTheFoldersAllowAndLoseNothing) {
    const FolderFault& c = GetParam();
    Configure(c.settings);
    if (std::string(c.folder) == "Data" && !c.readOnly) {
        // Nothing installed, so that nothing needs the data folder before the run.
        std::vector<SampleBase> bases = programtest::Bases();
        for (SampleBase& base : bases)
            base.installedDate.clear();
        fs::remove_all(File("Data"));
        sample::WriteProgramFolder(program.Native(), bases);
    }
    ASSERT_EQ(fs::exists(File(c.folder)), c.readOnly && std::string(c.folder) == "Data");
    TakeBefore();
    const tExitCode expected =
        c.connected.size() == programtest::Bases().size() ? kExitDone : kExitSomeFailed;
    if (c.readOnly) {
        fs::create_directories(File(c.folder));
        testsupport::GiveToUnprivilegedUser(program.Native());
        fs::permissions(File(c.folder), fs::perms(0555));
        RunUpdateUnprivileged(expected);
        fs::permissions(File(c.folder), fs::perms(0755));
    } else {
        RunUpdate(expected);
    }

    ExpectLogs(c.logs, Log());
    ExpectConnected(c.connected);
    ExpectSoundDisk();
    if (c.connected.empty()) {
        // What was downloaded is still there to be connected later.
        const auto setting = std::find_if(c.settings.begin(), c.settings.end(),
                                          [](const auto& s) { return s.first == "PathToDownload"; });
        const fs::path day = DownloadDay(
            File(setting == c.settings.end() ? "Data/Download" : platform::ToNativePath(setting->second)));
        for (const SampleBase& base : programtest::Bases()) {
            if (!day.empty()) {
                EXPECT_TRUE(fs::exists(day / fs::path(base.folder) / base.baseFile)) << base.code;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FolderFaults,
    testing::Values(FolderFault{"DownloadFolderReadOnly",
                                "Data/Download",
                                true,
                                {},
                                {},
                                {"    Ошибка. Не могу создать каталог для загрузки обновлений с сервера: "}},
                    FolderFault{
                        "BackupFolderReadOnly",
                        "Backup",
                        true,
                        {},
                        {},
                        {"    Ошибка. Не удается создать каталог для сохранения предыдущих версий БД: "}},
                    FolderFault{"DataFolderReadOnly",
                                "Data",
                                true,
                                {{"PathToDownload", "Загрузки"}},
                                {},
                                {"    Ошибка: не удается произвести подключение базы из файла - "}},
                    FolderFault{"DownloadFolderMissing",
                                "Загрузки",
                                false,
                                {{"PathToDownload", "Загрузки\\Сегодня"}},
                                {"FER", "PRM", "TCH"},
                                {"    Создан каталог для загрузки обновлений с сервера: "}},
                    FolderFault{"BackupFolderMissing",
                                "Архив",
                                false,
                                {{"PathToArchive", "Архив\\Копии"}},
                                {"FER", "PRM", "TCH"},
                                {"    Создан каталог для сохранения  предыдущих версий БД: "}},
                    FolderFault{"DataFolderMissing",
                                "Data",
                                false,
                                {{"PathToDownload", "Загрузки"}},
                                {"FER", "PRM", "TCH"},
                                {"    Создан каталог для подключения БД: "}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The disk fills up: a small tmpfs over the folder that fills.

// Where no tmpfs can be mounted (not root), a limit on the size of every file that the run
// writes stands in for the full disk: a write past it fails with EFBIG, as SIGXFSZ is ignored.
enum class Filling { Tmpfs, FileSizeLimit };

class FullDisk : public FaultRun, public testing::WithParamInterface<Filling> {
protected:
    void TearDown() override { mount.reset(); }

    // A tmpfs of `bytes` over the folder, for the Tmpfs variant; false when the kernel refuses.
    bool Mount(const fs::path& folder, std::uint64_t bytes) {
        mount = std::make_unique<testsupport::TmpfsMount>(folder, bytes);
        return mount->Mounted();
    }
    // kestrom -u, in the FileSizeLimit variant with every file it writes limited to `limit`.
    // The download and unpacking keep `reserve` bytes free (1: almost only the full disk stops
    // them; the reserve can be lowered, not taken away).
    void RunFilling(const testsupport::KestromProgram& program, std::uint64_t limit, tExitCode expected,
                    std::uint64_t reserve = 1) {
        const testsupport::ChildEnvironment environment{
            {{"KESTROM_UNPACK_RESERVE", std::to_string(reserve)}}};
        std::optional<int> code;
        if (GetParam() == Filling::Tmpfs) {
            code = program.Run({"-u"}, 90s, environment);
        } else {
            rlimit unlimited{};
            ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
            rlimit limited = unlimited;
            limited.rlim_cur = limit;
            // The child inherits both at its start; this process writes nothing meanwhile.
            const auto handler = std::signal(SIGXFSZ, SIG_IGN);
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
            auto child = program.Start({"-u"}, environment);
            ::setrlimit(RLIMIT_FSIZE, &unlimited);
            std::signal(SIGXFSZ, handler);
            code = child->Wait(90s);
        }
        ASSERT_EQ(code, expected) << program.Output();
    }
    // The least free space of the mount while kestrom -u fills it, keeping `reserve` free and
    // ending with kExitSomeFailed.
    std::uint64_t LeastFreeWhileFilling(std::uint64_t reserve) {
        std::atomic<bool> running{true};
        std::uint64_t leastFree = mount->FreeBytes();
        std::thread watcher([&] {
            while (running) {
                leastFree = std::min(leastFree, mount->FreeBytes());
                std::this_thread::sleep_for(1ms);
            }
        });
        RunFilling(kestrom, 0, kExitSomeFailed, reserve);
        running = false;
        watcher.join();
        return leastFree;
    }

    std::unique_ptr<testsupport::TmpfsMount> mount;
};

#define SKIP_UNLESS_MOUNTED(mounted)                                                                         \
    do {                                                                                                     \
        if (!(mounted))                                                                                      \
            GTEST_SKIP() << mount->Refusal() << " (only root can mount a small disk to fill)";               \
    } while (false)

TEST_P(FullDisk, WhileDownloadingTheLargeArchiveFailsAndTheSmallOnesStillCome) {
    // FER's archive is over 2 MiB; the others and their unpacked files fit in one.
    if (GetParam() == Filling::Tmpfs)
        SKIP_UNLESS_MOUNTED(Mount(File("Data/Download"), kMiB));
    TakeBefore();
    RunFilling(kestrom, kMiB, kExitSomeFailed);

    // The cause: the file that could not be written, and the system's reason; on a disk that
    // fills, the reserve is reached first.
    const std::string why = GetParam() == Filling::Tmpfs
                                ? "на диске должно оставаться свободным не менее 0 МБ"
                                : "File too large";
    ExpectLogs({kReceiveError + std::string("\n") + kCause + "не удается записать файл ",
                "FER.rar.tmp: " + why + "\n", kDownloadProblems, "При работе со скаченным файлом "},
               Log());
    ExpectConnected({"PRM", "TCH"});
    ExpectSoundDisk();
    EXPECT_TRUE(FilesBelow(File("Backup")).empty());
}

TEST_P(FullDisk, WhileSavingGlobalXmlTheBasesGoBackToWhereGlobalXmlNamesThem) {
    // In the Tmpfs variant the whole program folder lies on it, the log outside it, so that
    // the log still tells.
    testsupport::TempFolder logs;
    std::optional<testsupport::KestromProgram> inMount;
    if (GetParam() == Filling::Tmpfs) {
        SKIP_UNLESS_MOUNTED(Mount(program.Native(), 64 * kMiB));
        inMount.emplace(program.Native(), mutexes.Native());
        sample::WriteProgramFolder(program.Native(), programtest::Bases());
    }
    Configure({{"PathToLog", logs.Win()}});
    // The installed FER lies in a folder of an older name than the one the new base brings, and
    // global.xml holds 4 MiB of the product's own data besides the bases.
    fs::rename(File("Data/ФЕР"), File("Data/ФЕР-2025"));
    std::string global = ReadFile(File("global.xml"));
    const std::string oldPath = platform::Utf8ToCp1251(".\\Data\\ФЕР\\");
    global.replace(global.find(oldPath), oldPath.size(), platform::Utf8ToCp1251(".\\Data\\ФЕР-2025\\"));
    std::string padding = " <sec name=\"Notes\">\r\n";
    for (int i = 0; i < 4096; ++i)
        padding += "  <key name=\"n" + std::to_string(i) + "\" val=\"" + std::string(1000, 'n') + "\"/>\r\n";
    global.insert(global.rfind("</Kestromer>"), padding + " </sec>\r\n");
    WriteFile(File("global.xml"), global);
    TakeBefore();
    // Room for the archives and their unpacked files (FER's are 2 MiB each), not for a second
    // global.xml.
    if (mount)
        mount->FillLeaving(5 * kMiB + kMiB / 2);
    RunFilling(inMount ? *inMount : kestrom, 3 * kMiB, kExitSomeFailed);

    const std::string log = testsupport::ReadRunLog(logs.Native());
    ExpectLogs({"всего подключено баз: 0,"}, log);
    EXPECT_EQ(ReadFile(File("global.xml")), globalBefore) << "a failed save leaves the file as it was";
    ExpectSoundDisk();
    EXPECT_EQ(ReadFile(File("Data/ФЕР-2025/fer.xkr")), sample::BaseFileBytes(Base("FER"), true));
    // The new bases wait in the download folder, as after any connection that failed; nothing
    // unrecorded stays in the data folder or in the backup folder.
    EXPECT_EQ(Count(log, "    Ошибка: не удается произвести подключение базы из файла - "), 3u) << log;
    const fs::path day = DownloadDay(File("Data/Download"));
    for (const SampleBase& base : programtest::Bases()) {
        EXPECT_EQ(ReadFile(day / fs::path(base.folder) / base.baseFile), sample::BaseFileBytes(base, false))
            << base.code;
        EXPECT_FALSE(fs::exists(ConnectedFile(base))) << base.code;
    }
    EXPECT_TRUE(FilesBelow(File("Backup")).empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, FullDisk, testing::Values(Filling::Tmpfs, Filling::FileSizeLimit),
                         [](const auto& info) {
                             return info.param == Filling::Tmpfs ? "Tmpfs" : "FileSizeLimit";
                         });

// Faults that only a full disk shows: unpacking writes a file as large as the archive beside
// it, which no file-size limit can tell from the download; and a backup or data folder on a
// disk of its own, which a move reaches by copying.
using FullDiskOnly = FullDisk;

TEST_P(FullDiskOnly, WhileUnpackingTheArchiveStaysAndNothingHalfWrittenIsLeft) {
    // FER's archive fits, its unpacked base file (2 MiB) does not fit beside it.
    SKIP_UNLESS_MOUNTED(Mount(File("Data/Download"), 3 * kMiB));
    TakeBefore();
    RunFilling(kestrom, 0, kExitSomeFailed);

    ExpectLogs({"Получение базы FER.rar : получение завершено.", kCannotUnpack}, Log());
    ExpectConnected({"PRM", "TCH"});
    ExpectSoundDisk();
    const fs::path day = DownloadDay(File("Data/Download"));
    EXPECT_TRUE(fs::exists(day / "FER.rar"));
    EXPECT_FALSE(fs::exists(day / "ФЕР" / "fer.xkr"));
}

// Unpacking keeps a reserve of 8 MiB on a disk of 52 MiB. FER's archive holds its base file and
// two entries of 12 MiB: once the archive is in, the first still fits above the reserve, the
// second does not and is refused. The archive then counts as not unpacked and stays, whether its
// base file came before the refused entry or after it. The reserve is free at every moment of
// the run.
class UnpackReserve : public FullDisk {
protected:
    void RunWithTheBaseFile(bool first) {
        constexpr std::uint64_t kReserve = 8 * kMiB;
        SKIP_UNLESS_MOUNTED(Mount(File("Data/Download"), 52 * kMiB));
        const SampleBase& fer = Base("FER");
        const fs::path built = File("FER-built.rar");
        {
            testsupport::RarWriter rar(built);
            const auto zeros = [](std::uint64_t, char* buffer, std::size_t length) {
                std::memset(buffer, 0, length);
            };
            if (first)
                rar.AddFile(fer.folder + "\\" + fer.baseFile, sample::BaseFileBytes(fer, false));
            rar.AddFile(fer.folder + "\\big1.bin", 12 * kMiB, zeros);
            rar.AddFile(fer.folder + "\\big2.bin", 12 * kMiB, zeros);
            if (!first)
                rar.AddFile(fer.folder + "\\" + fer.baseFile, sample::BaseFileBytes(fer, false));
        }
        ServeArchive(ReadFile(built), true);
        fs::remove(built);
        TakeBefore();

        EXPECT_GE(LeastFreeWhileFilling(kReserve), kReserve) << "the reserve was used";
        const fs::path day = DownloadDay(File("Data/Download"));
        const fs::path big2 = day / fs::path(fer.folder) / "big2.bin";
        ExpectLogs({kCannotUnpack, "При распаковке архива " +
                                       platform::FromNativePath((day / "FER.rar").string()) +
                                       " не записан файл " + platform::FromNativePath(big2.string()) +
                                       " : на диске должно оставаться свободным не менее 8 МБ"},
                   Log());
        ExpectConnected({"PRM", "TCH"});
        ExpectSoundDisk();
        EXPECT_EQ(fs::file_size(day / fs::path(fer.folder) / "big1.bin"), 12 * kMiB);
        EXPECT_FALSE(fs::exists(big2));
        EXPECT_TRUE(fs::exists(day / "FER.rar"));
        EXPECT_EQ(fs::exists(day / fs::path(fer.folder) / fer.baseFile), first);
    }
};

TEST_P(UnpackReserve, AnEntryBeyondTheReserveIsRefusedAndTheArchiveWithItsBaseFileBeforeItStays) {
    RunWithTheBaseFile(true);
}

TEST_P(UnpackReserve, AnEntryBeyondTheReserveIsRefusedAndTheArchiveWithoutItsBaseFileStays) {
    RunWithTheBaseFile(false);
}

INSTANTIATE_TEST_SUITE_P(Faults, UnpackReserve, testing::Values(Filling::Tmpfs),
                         [](const auto&) { return "Tmpfs"; });

// An archive whose body never ends, in a list that gives no size for it, stops at the reserve
// that the download keeps on the disk: the reserve stays free throughout, the temporary file
// goes, and the other bases still come.
TEST_P(FullDiskOnly, AnEndlessArchiveWithoutASizeStopsBeforeTheReserve) {
    constexpr std::uint64_t kReserve = 4 * kMiB;
    SKIP_UNLESS_MOUNTED(Mount(File("Data/Download"), 24 * kMiB));
    const std::string list = ReadFile(ServerFile(".dbinfo.xml"));
    WriteFile(ServerFile(".dbinfo.xml"), std::regex_replace(list, std::regex(" ArchiveSize=\"[0-9]+\""), ""));
    BreakArchive({.endless = true});
    TakeBefore();

    EXPECT_GE(LeastFreeWhileFilling(kReserve), kReserve) << "the reserve was used";
    ExpectLogs({kReceiveError + std::string("\n") + kCause + "не удается записать файл ",
                "FER.rar.tmp: на диске должно оставаться свободным не менее 4 МБ\n", kDownloadProblems,
                "При работе со скаченным файлом "},
               Log());
    ExpectConnected({"PRM", "TCH"});
    ExpectSoundDisk();
    EXPECT_FALSE(fs::exists(DownloadDay(File("Data/Download")) / "FER.rar"));
}

TEST_P(FullDiskOnly, InTheBackupFolderTheReplacedBaseStaysWhereItWasAndTheNewOneComesBesideIt) {
    SKIP_UNLESS_MOUNTED(Mount(File("Backup"), kMiB));
    mount->FillLeaving(0);
    TakeBefore();
    RunFilling(kestrom, 0, kExitDone);

    ExpectLogs({"ошибка. Не удалось переместить файл в каталог резервных копий: "}, Log());
    ExpectConnected({"FER", "PRM", "TCH"});
    ExpectSoundDisk();
    // Not moved, so not lost: the old file stays, unrecorded, and the new one is connected into a
    // folder of its own.
    EXPECT_EQ(ReadFile(NativeOf(entriesBefore.at("FER").path)), sample::BaseFileBytes(Base("FER"), true));
    EXPECT_EQ(ReadFile(File("Data/ФЕР(2)/fer.xkr")), sample::BaseFileBytes(Base("FER"), false));
}

TEST_P(FullDiskOnly, InTheDataFolderEveryInstalledBaseGoesBackToItsPlace) {
    // The data folder on a disk of its own that is full; the downloads elsewhere.
    Configure({{"PathToDownload", "Загрузки"}});
    SKIP_UNLESS_MOUNTED(Mount(File("Data"), 4 * kMiB));
    sample::WriteProgramFolder(program.Native(), programtest::Bases());
    mount->FillLeaving(0);
    TakeBefore();
    RunFilling(kestrom, 0, kExitSomeFailed);

    ExpectLogs({"    Ошибка: не удается произвести подключение базы из файла - "}, Log());
    ExpectConnected({});
    ExpectSoundDisk();
    EXPECT_EQ(ReadFile(NativeOf(entriesBefore.at("FER").path)), sample::BaseFileBytes(Base("FER"), true));
    EXPECT_TRUE(FilesBelow(File("Backup")).empty());
    const fs::path day = DownloadDay(File("Загрузки"));
    for (const SampleBase& base : programtest::Bases())
        EXPECT_EQ(ReadFile(day / fs::path(base.folder) / base.baseFile), sample::BaseFileBytes(base, false))
            << base.code;
}

INSTANTIATE_TEST_SUITE_P(Faults, FullDiskOnly, testing::Values(Filling::Tmpfs),
                         [](const auto&) { return "Tmpfs"; });

} // namespace
} // namespace faulttest

// ---------------------------------------------------------------------------------------------
// The manual run, with the dialog in this process (a child process's window cannot be driven
// from outside): the user meets a slow server, and a global.xml that cannot be saved.

#include "ui/MainDialogFixture.h"

namespace faulttest {
namespace {

using uitest::Q;

using ManualRun = uitest::MainDialogTest;

TEST_F(ManualRun, ASlowDownloadPausedAndResumedTwiceArrivesWholeWithOneRequestPerResume) {
    enginetest::ListBase slow{.name = "Медленная база", .code = "SLOW", .path = "slow.rar"};
    const fs::path archive = ListFolder(false) / "slow.rar";
    fs::create_directories(archive.parent_path());
    const std::string bytes = testsupport::RandomBytes(5 * kMiB, 3);
    testsupport::WriteRar(archive, {{"SLOW\\SLOW.xkr", bytes}});
    slow.md5 = GetFileMD5(platform::FromNativePath(archive.string()));
    slow.archiveSize = std::to_string(fs::file_size(archive));
    ServeLists({slow});
    // About 2.5 MB a second, so that both pauses fall inside the download.
    server.SetBehaviour("/update/slow.rar", {.chunkSize = 64 * 1024, .chunkDelay = 25ms});

    RunDialog(
        [&] {
            Check();
            ASSERT_TRUE(testsupport::RunEventsUntil([&] { return Button(1006)->isEnabled(); }));
            Button(1006)->click();
            for (const int mib : {1, 3}) {
                ASSERT_TRUE(testsupport::RunEventsUntil(
                    [&] { return Bar(1003)->value() >= mib || StateText() == Q(uitest::kWaitUser); }, 60s));
                if (StateText() == Q(uitest::kWaitUser))
                    break;
                const std::size_t pausesBefore = Count(Log(), "скачивание базы приостановлено(");
                Button(1005)->click();
                EXPECT_EQ(StateText(), Q(uitest::kPaused));
                // A pause takes at the end of the block that is coming in: resume only then.
                testsupport::RunEventsUntil(
                    [&] { return Count(Log(), "скачивание базы приостановлено(") > pausesBefore; }, 10s);
                Button(1006)->click();
            }
            ASSERT_TRUE(WaitForState(uitest::kWaitUser, 60s)) << Log();
            EXPECT_EQ(Cell(RowOf("SLOW"), colResult), Q("Подключена"));
        },
        {QMessageBox::Ok, QMessageBox::Ok});

    const std::string log = Log();
    const std::size_t pauses = Count(log, "скачивание базы приостановлено(");
    EXPECT_GE(pauses, 1u) << log;
    // Every pause that took closed its request, every resume sent a new one, and no block came
    // twice or went missing: the digest matched and the base file is whole.
    EXPECT_EQ(server.RequestCount("/update/slow.rar"), static_cast<int>(pauses) + 1);
    EXPECT_NE(log.find("Получение базы slow.rar : "), std::string::npos);
    EXPECT_EQ(log.find("ошибка проверки контрольной суммы архива."), std::string::npos) << log;
    EXPECT_EQ(ReadFile(program.File("Data/SLOW/SLOW.xkr")), bytes);
    ExpectNoTemporaryFileBelow(program.Native());
}

TEST_F(ManualRun, AResumeThatTheServerRefusesFailsThatArchiveAloneAndLeavesNoPartOfIt) {
    enginetest::ListBase big{.name = "Большая база", .code = "BIG", .path = "big.rar"};
    const fs::path archive = ListFolder(false) / "big.rar";
    fs::create_directories(archive.parent_path());
    testsupport::WriteRar(archive, {{"BIG\\BIG.xkr", testsupport::RandomBytes(3 * kMiB, 4)}});
    big.md5 = GetFileMD5(platform::FromNativePath(archive.string()));
    big.archiveSize = std::to_string(fs::file_size(archive));
    ServeLists({big, Base("A1")});
    server.SetBehaviour("/update/big.rar", {.holdAfter = 3 * kMiB / 2});

    RunDialog(
        [&] {
            Check();
            ASSERT_TRUE(testsupport::RunEventsUntil([&] { return Button(1006)->isEnabled(); }));
            Button(1006)->click();
            ASSERT_TRUE(server.WaitForHold("/update/big.rar", 30s));
            // Paused in the middle of the second block; the server then fails every request.
            Button(1005)->click();
            server.SetBehaviour("/update/big.rar", {.status = 500});
            server.ReleaseHold("/update/big.rar");
            ASSERT_TRUE(
                testsupport::RunEventsUntil([&] { return LogHas("скачивание базы приостановлено("); }));
            Button(1006)->click();
            ASSERT_TRUE(WaitForState(uitest::kWaitUser, 60s)) << Log();
            EXPECT_EQ(Cell(RowOf("BIG"), colResult), Q("Не загружена"));
            EXPECT_EQ(Cell(RowOf("A1"), colResult), Q("Подключена"));
        },
        {QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok});

    EXPECT_EQ(server.RequestCount("/update/big.rar"), 2);
    // The line of the archive: the pause, then the failure of the resumed request.
    EXPECT_TRUE(std::regex_search(
        Log(),
        std::regex("Получение базы big.rar : скачивание базы приостановлено\\([0-9] МБ загружено\\)\n {24}"
                   "ошибка при получении данных.")))
        << Log();
    EXPECT_EQ(ReadFile(program.File("Data/A1/A1.xkr")), "new base A1");
    const fs::path day = program.File("Data/Download/" + std::string(kToday));
    EXPECT_FALSE(fs::exists(day / "big.rar"));
    ExpectNoTemporaryFileBelow(program.Native());
}

TEST_F(ManualRun, AGlobalXmlThatCannotBeSavedLeavesTheRowsNotConnectedAndTheBasesInPlace) {
    const enginetest::Installed old = Install("A1", "Old\\A1.xkr", "01.01.2020");
    WriteGlobal({old});
    ServeLists({Base("A1"), Base("B2")});
    const std::string global = ReadFile(program.File("global.xml"));
    fs::permissions(program.File("global.xml"), fs::perms(0444)); // refused even to root

    RunDialog(
        [&] {
            Check();
            Process();
            EXPECT_EQ(Cell(RowOf("A1"), colResult), Q("Не Подключена"));
            EXPECT_EQ(Cell(RowOf("B2"), colResult), Q("Не Подключена"));
        },
        {QMessageBox::Ok, QMessageBox::Ok});

    EXPECT_EQ(ReadFile(program.File("global.xml")), global);
    EXPECT_EQ(ReadFile(program.File("Data/Old/A1.xkr")), "old base A1");
    EXPECT_FALSE(fs::exists(program.File("Data/A1")));
    EXPECT_FALSE(fs::exists(program.File("Data/B2")));
    const fs::path day = program.File("Data/Download/" + std::string(kToday));
    EXPECT_EQ(ReadFile(day / "A1" / "A1.xkr"), "new base A1");
    EXPECT_EQ(ReadFile(day / "B2" / "B2.xkr"), "new base B2");
    EXPECT_NE(Log().find("Всего загружено баз: 2 из 2, всего подключено баз: 0, не удалось загрузить баз: 0, "
                         "не удалось распаковать баз: 0, не удалось подключить баз: 2"),
              std::string::npos)
        << Log();
    ExpectNoTemporaryFileBelow(program.Native());
}

} // namespace
} // namespace faulttest
