// The unattended run always ends, and its exit code says how: the product that stays open,
// servers that trickle or never end, stop signals and the runs that cannot start.
// Each case runs the built program with a limit well above the bound it checks.
#include "ProgramFixture.h"

#include "engine/DBAnalyzer.h"
#include "foundation/ExitCode.h"
#include "foundation/MD5Provider.h"
#include "platform/Paths.h"
#include "support/ChildProcess.h"
#include "support/TmpfsMount.h"
#include "support/Unprivileged.h"
#include "support/ui/XvfbServer.h"

#include <csignal>
#include <regex>
#include <sys/resource.h>

namespace programtest {
namespace {

using testsupport::ChildProcess;
using testsupport::HttpBehaviour;
using testsupport::ReadFile;

constexpr char kProductRunning[] = "    Обнаружена запущенная программа. Ожидание закрытия программы…\n";
constexpr char kAbnormalEnd[] = "Внимание! Предыдущий сеанс работы был аварийно завершен.";

std::string ExitRow(tExitCode code) {
    return "Код завершения программы: " + std::to_string(static_cast<int>(code)) + ".\n";
}

class UnattendedRun : public ProgramTest {
protected:
    UnattendedRun() : globalBefore(ReadFile(File("global.xml"))) {}

    // Every file below the program folder whose name ends in ".tmp".
    std::vector<fs::path> TemporaryFiles() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(program.Native()))
            if (entry.path().extension() == ".tmp")
                found.push_back(entry.path());
        return found;
    }

    void ExpectConnected(const sample::SampleBase& base) {
        SCOPED_TRACE(base.code);
        const fs::path connected = File("Data") / fs::path(base.folder) / base.baseFile;
        ASSERT_TRUE(fs::exists(connected));
        EXPECT_EQ(ReadFile(connected), sample::BaseFileBytes(base, false));
        EXPECT_NE(ReadFile(File("global.xml")).find(base.date), std::string::npos);
    }
    void ExpectEveryBaseConnected() {
        for (const sample::SampleBase& base : Bases())
            ExpectConnected(base);
    }
    // global.xml and the installed base as they were, and no new base in the data folder.
    void ExpectNothingConnected() {
        EXPECT_EQ(ReadFile(File("global.xml")), globalBefore);
        for (const sample::SampleBase& base : Bases()) {
            const fs::path file = File("Data") / fs::path(base.folder) / base.baseFile;
            if (base.installedDate.empty()) {
                EXPECT_FALSE(fs::exists(file)) << base.code;
            } else {
                EXPECT_EQ(ReadFile(file), sample::BaseFileBytes(base, true)) << base.code;
            }
        }
    }
    // The log ends with the exit row of a run that did not end well, then the end-of-work line.
    void ExpectLogEndsWith(tExitCode code) {
        const std::string log = Log();
        const std::string tail = ExitRow(code) + kEndOfWork;
        EXPECT_EQ(log.rfind(tail), log.size() - tail.size()) << log;
    }
    // The one line on standard error: the reason, the code and the run's log file.
    void ExpectExitLine(tExitCode code, const std::string& detail) {
        const std::string output = kestrom.Output();
        const std::string head = std::string("kestrom: ") + ExitCodeMeaning(code);
        EXPECT_NE(output.find(head), std::string::npos) << output;
        EXPECT_NE(output.find(detail), std::string::npos) << output;
        EXPECT_NE(output.find("(exit code " + std::to_string(static_cast<int>(code)) +
                              "); log: " + program.Native().string() + "/Kestrom"),
                  std::string::npos)
            << output;
    }

    // The customer's list as it lies on the server, changed by `edit`.
    void EditCustomerList(const std::function<std::string(const std::string&)>& edit) {
        const fs::path list = serverRoot.Native() / "update" / ".dbinfo.xml";
        testsupport::WriteFile(list, edit(ReadFile(list)));
    }

    const std::string globalBefore;
};

// ---------------------------------------------------------------------------------------------
// The product that stays open.

TEST_F(UnattendedRun, GoesOnByItselfOnceTheProductHasEnded) {
    auto product = StartProduct();
    auto run = kestrom.Start({"-u"}, {{{"KESTROM_PRODUCT_WAIT_SECONDS", "120"}}});
    ASSERT_TRUE(testsupport::WaitFor([&] { return Log().find(kProductRunning) != std::string::npos; }, 60s))
        << kestrom.Output() << Log();
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(run->Running()) << "box 83 waits while the product runs";
    EXPECT_EQ(ReadFile(File("global.xml")), globalBefore);
    product->Stop();

    EXPECT_EQ(run->Wait(60s), kExitDone) << kestrom.Output() << Log();
    ExpectEveryBaseConnected();
    EXPECT_EQ(Marker(), 2);
    const std::string log = Log();
    EXPECT_EQ(log.rfind(kEndOfWork), log.size() - std::string(kEndOfWork).size()) << log;
}

TEST_F(UnattendedRun, GivesUpOnAProductThatStaysOpenPastTheWait) {
    auto product = StartProduct();
    const auto start = std::chrono::steady_clock::now();
    const auto code = kestrom.Run({"-u"}, 90s, {{{"KESTROM_PRODUCT_WAIT_SECONDS", "3"}}});
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);
    ASSERT_EQ(code, kExitSomeFailed) << kestrom.Output() << Log();

    ExpectNothingConnected();
    // The downloaded bases wait in the day's download folder for a later run.
    std::size_t waiting = 0;
    for (const auto& entry : fs::recursive_directory_iterator(File("Data") / "Download"))
        for (const sample::SampleBase& base : Bases())
            waiting += entry.path().filename() == base.baseFile ? 1 : 0;
    EXPECT_EQ(waiting, Bases().size());
    EXPECT_EQ(Marker(), 2);
    const std::string log = Log();
    EXPECT_NE(log.find(std::string(kProductRunning) +
                       "    Программа не закрыта в течение 3 с: базы не подключены.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("не удалось подключить баз: 3 \n"), std::string::npos) << log;
    ExpectLogEndsWith(kExitSomeFailed);
    ExpectExitLine(kExitSomeFailed, "the product stayed open for 3 s");
}

// ---------------------------------------------------------------------------------------------
// Servers that trickle or never end.

TEST_F(UnattendedRun, ATricklingListServerEndsTheRunWithinTheRateWindow) {
    // The list comes a byte every half second, as a server that never gives up sends it.
    server.SetBehaviour("/update/.dbinfo.xml", HttpBehaviour{.chunkSize = 1, .chunkDelay = 500ms});
    const auto start = std::chrono::steady_clock::now();
    const auto code = kestrom.Run({"-u"}, 90s, {{{"KESTROM_RATE_WINDOW_SECONDS", "3"}}});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    ASSERT_EQ(code, kExitNoList) << kestrom.Output() << Log();
    EXPECT_TRUE(testsupport::LogsNoList(Log())) << Log();
    EXPECT_TRUE(TemporaryFiles().empty());
    ExpectNothingConnected();
    ExpectLogEndsWith(kExitNoList);
}

// What stops an archive whose body never ends.
enum class Bound {
    ArchiveSize,   // the list gives the archive's size
    FileSizeLimit, // no size: the file can grow no further
    Reserve,       // no size, on a small disk: the free-space reserve
};

struct EndlessArchiveCase {
    const char* name;
    Bound bound;
    const char* why;    // how the line on standard error begins FER's reason
    const char* whyEnd; // how it ends it, or nullptr
};

void PrintTo(const EndlessArchiveCase& c, std::ostream* out) {
    *out << c.name;
}

class EndlessArchive : public UnattendedRun, public testing::WithParamInterface<EndlessArchiveCase> {};

// An archive whose body never ends fails like any failed download: past its ArchiveSize when the
// list gives one, else when the file can grow no further or would cross the disk's reserve; the
// other bases are connected, and the line on standard error names FER's reason.
TEST_P(EndlessArchive, FailsAndTheOtherBasesAreConnected) {
    const EndlessArchiveCase& c = GetParam();
    if (c.bound != Bound::ArchiveSize)
        EditCustomerList([](const std::string& list) {
            return std::regex_replace(list, std::regex(" ArchiveSize=\"[0-9]+\""), "");
        });
    server.SetBehaviour("/update/FER.rar", HttpBehaviour{.endless = true});
    // A disk of 16 MiB under the download folder, of which 8 MiB are kept free: only root can
    // mount it.
    std::optional<testsupport::TmpfsMount> disk;
    if (c.bound == Bound::Reserve) {
        disk.emplace(File("Data") / "Download", 16u << 20);
        if (!disk->Mounted())
            GTEST_SKIP() << disk->Refusal();
    }

    std::optional<int> code;
    if (c.bound == Bound::ArchiveSize) {
        code = kestrom.Run({"-u"}, 90s);
    } else if (c.bound == Bound::Reserve) {
        code = kestrom.Run({"-u"}, 90s, {{{"KESTROM_UNPACK_RESERVE", std::to_string(8u << 20)}}});
    } else {
        // Every file the run writes may grow to 32 MiB: past that a write fails (EFBIG, with
        // SIGXFSZ ignored), as on a full disk.
        rlimit unlimited{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
        rlimit limited = unlimited;
        limited.rlim_cur = 32u << 20;
        const auto handler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        auto child = kestrom.Start({"-u"});
        ::setrlimit(RLIMIT_FSIZE, &unlimited);
        std::signal(SIGXFSZ, handler);
        code = child->Wait(90s);
    }
    ASSERT_EQ(code, kExitSomeFailed) << kestrom.Output() << Log();
    EXPECT_TRUE(TemporaryFiles().empty());
    const sample::SampleBase& fer = Base("FER");
    EXPECT_EQ(ReadFile(File("Data") / fs::path(fer.folder) / fer.baseFile), sample::BaseFileBytes(fer, true));
    ExpectConnected(Base("PRM"));
    ExpectConnected(Base("TCH"));
    const std::string log = Log();
    EXPECT_NE(log.find("    Получение базы FER.rar : ошибка при получении данных.\n"), std::string::npos)
        << log;
    if (c.bound == Bound::ArchiveSize) {
        EXPECT_NE(log.find("Response body longer than the expected"), std::string::npos) << log;
    }
    ExpectLogEndsWith(kExitSomeFailed);
    ExpectExitLine(kExitSomeFailed, std::string("1 of 3 archives not received, 0 not unpacked, 0 bases not "
                                                "connected; the first failed: FER.rar: ") +
                                        c.why);
    if (c.whyEnd != nullptr) {
        EXPECT_NE(kestrom.Output().find(std::string(c.whyEnd) + " (exit code 5)"), std::string::npos)
            << kestrom.Output();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, EndlessArchive,
    testing::Values(EndlessArchiveCase{"ListGivesArchiveSize", Bound::ArchiveSize,
                                       "Response body longer than the expected ", nullptr},
                    EndlessArchiveCase{"ListGivesNoSize", Bound::FileSizeLimit, "не удается записать файл ",
                                       "FER.rar.tmp: File too large"},
                    EndlessArchiveCase{"SmallDisk", Bound::Reserve, "не удается записать файл ",
                                       "FER.rar.tmp: на диске должно оставаться свободным не менее 8 МБ"}),
    [](const auto& info) { return std::string(info.param.name); });

// A list not written anew after its archive was repacked understates the archive's size: the
// archive, 10 % larger than the list says, still comes and is connected.
TEST_F(UnattendedRun, AnArchiveLargerThanItsListSaysIsConnected) {
    const std::string size = std::to_string(fs::file_size(serverRoot.Native() / "update" / "FER.rar"));
    const std::string understated = std::to_string(std::stoull(size) * 9 / 10);
    EditCustomerList([&](const std::string& list) {
        const std::string real = " ArchiveSize=\"" + size + "\"";
        std::string edited = list;
        EXPECT_NE(edited.find(real), std::string::npos) << list;
        return edited.replace(edited.find(real), real.size(), " ArchiveSize=\"" + understated + "\"");
    });
    ASSERT_EQ(kestrom.Run({"-u"}, 90s), kExitDone) << kestrom.Output() << Log();
    ExpectEveryBaseConnected();
}

// ---------------------------------------------------------------------------------------------
// Stop signals.

class StopSignal : public UnattendedRun, public testing::WithParamInterface<int> {};

TEST_P(StopSignal, DuringADownloadEndsTheRunAsTheCloseBoxDoes) {
    server.SetBehaviour("/update/FER.rar", HttpBehaviour{.holdAfter = 100000});
    auto run = kestrom.Start({"-u"});
    ASSERT_TRUE(server.WaitForHold("/update/FER.rar", 60s)) << kestrom.Output() << Log();
    std::this_thread::sleep_for(300ms); // the worker waits inside its first block
    ASSERT_EQ(TemporaryFiles().size(), 1u);

    const auto start = std::chrono::steady_clock::now();
    run->Signal(GetParam());
    EXPECT_EQ(run->Wait(60s), kExitInterrupted) << kestrom.Output() << Log();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the worker notices the stop within a second";
    EXPECT_TRUE(TemporaryFiles().empty());
    ExpectNothingConnected();
    EXPECT_EQ(Marker(), 2);
    const std::string log = Log();
    const std::string end = "    Получение базы FER.rar : ошибка при получении данных.\n"
                            "\n\nОперация закачки прервана в связи с запросом на завершение работы.\n" +
                            ExitRow(kExitInterrupted) + kEndOfWork;
    EXPECT_EQ(log.rfind(end), log.size() - end.size()) << log;
    ExpectExitLine(kExitInterrupted, "a stop signal");

    // The next run connects the bases as a first run would.
    server.ReleaseHold("/update/FER.rar");
    server.SetBehaviour("/update/FER.rar", {});
    const std::string before = Log();
    ASSERT_EQ(kestrom.Run({"-u"}, 90s), kExitDone) << kestrom.Output() << Log();
    ExpectEveryBaseConnected();
    EXPECT_EQ(Log().substr(before.size()).find(kAbnormalEnd), std::string::npos);
    EXPECT_EQ(Marker(), 2);
}

std::string SignalName(int signal) {
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    default:
        return "SIGHUP";
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return SignalName(info.param); });

// A second request while the run is still stopping (its worker waits inside a block for up to a
// second) ends it at once, and the line on standard error says so.
TEST_F(UnattendedRun, ASecondStopSignalEndsTheRunAtOnceWithItsLine) {
    server.SetBehaviour("/update/FER.rar", HttpBehaviour{.holdAfter = 100000});
    auto run = kestrom.Start({"-u"});
    ASSERT_TRUE(server.WaitForHold("/update/FER.rar", 60s)) << kestrom.Output() << Log();
    run->Signal(SIGTERM);
    run->Signal(SIGINT);
    EXPECT_EQ(run->Wait(60s), kExitInterrupted) << kestrom.Output() << Log();
    EXPECT_EQ(kestrom.Output(),
              "kestrom: the run was interrupted: a second stop signal ended it at once (exit code 6)\n");
}

// A run that a person watches ends on a signal as on its close box, answered yes: by hand with
// code 0 and its window placement saved; -r, still inside its check's box, interrupted.
struct WatchedRunCase {
    const char* name;
    std::vector<std::string> args;
    const char* waiting; // the title of the window that is up once the run waits for its user
    tExitCode code;
    bool placementSaved;
};

void PrintTo(const WatchedRunCase& c, std::ostream* out) {
    *out << c.name;
}

class WatchedRunSignal : public UnattendedRun, public testing::WithParamInterface<WatchedRunCase> {};

TEST_P(WatchedRunSignal, EndsTheRunAsItsCloseBox) {
    const WatchedRunCase& c = GetParam();
    const testsupport::XvfbServer screen;
    auto run = kestrom.Start(c.args, screen.Environment());
    ASSERT_NE(screen.WaitForWindow(run->Pid(), c.waiting, 60s), 0u) << kestrom.Output() << Log();
    ASSERT_TRUE(run->Running());
    run->Signal(SIGTERM);
    EXPECT_EQ(run->Wait(30s), c.code) << kestrom.Output() << Log();
    EXPECT_EQ(Marker(), 2);
    const std::string log = Log();
    EXPECT_EQ(log.rfind(kEndOfWork), log.size() - std::string(kEndOfWork).size()) << log;
    EXPECT_EQ(ReadFile(File("kestrom.xml")).find("PosX0") != std::string::npos, c.placementSaved);
    ExpectNothingConnected();
}

INSTANTIATE_TEST_SUITE_P(
    Runs, WatchedRunSignal,
    testing::Values(
        WatchedRunCase{"ByHand", {}, "Trelvane - обновление сметно-нормативных баз", kExitDone, true},
        WatchedRunCase{"CheckAtStart", {"-r"}, "Проверка обновления баз", kExitInterrupted, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The codes of the table that the cases above do not reach.

TEST_F(UnattendedRun, AProgramFolderThatCannotBeWrittenStopsTheRunBeforeItStarts) {
    testsupport::OpenToEveryone(program.Native());
    testsupport::ShareLockFolder(mutexes.Native());
    const std::string settings = ReadFile(File("kestrom.xml"));
    fs::permissions(program.Native(),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_EQ(kestrom.Run({"-u"}, 60s, {}, testsupport::UnprivilegedAccount()), kExitNotStarted)
        << kestrom.Output();
    fs::permissions(program.Native(), fs::perms::owner_all, fs::perm_options::add);
    const std::string output = kestrom.Output();
    EXPECT_NE(
        output.find("kestrom: the run could not start: the program folder " + program.Native().string()),
        std::string::npos)
        << output;
    EXPECT_NE(output.find("cannot be written (exit code 3); no log file was written\n"), std::string::npos)
        << output;
    EXPECT_EQ(server.RequestCount("/update/.dbinfo.xml"), 0);
    EXPECT_EQ(ReadFile(File("kestrom.xml")), settings);
    ExpectNothingConnected();
}

struct ListFailure {
    const char* name;
    HttpBehaviour behaviour;
    const char* list; // replaces the customer's list when not null
    bool serverDown;  // the server (the program's proxy too) refuses every connection
    std::string why;  // how the line on standard error goes on after the list's URL
};

void PrintTo(const ListFailure& c, std::ostream* out) {
    *out << c.name;
}

class CustomersListFails : public UnattendedRun, public testing::WithParamInterface<ListFailure> {};

// The line on standard error tells why, as the log's cause row does: the status and reason
// phrase, or the transport's error, with the request.
TEST_P(CustomersListFails, EndsTheRunWithTheNoListCodeAndWhy) {
    server.SetBehaviour("/update/.dbinfo.xml", GetParam().behaviour);
    if (GetParam().list)
        EditCustomerList([](const std::string&) { return std::string(GetParam().list); });
    const std::string url = server.Url();
    if (GetParam().serverDown)
        server.Stop();
    ASSERT_EQ(kestrom.Run({"-u"}, 60s), kExitNoList) << kestrom.Output() << Log();
    ExpectNothingConnected();
    EXPECT_EQ(Marker(), 2);
    ExpectLogEndsWith(kExitNoList);
    ExpectExitLine(kExitNoList, "the customer's list from " + url + "/update/: " + GetParam().why);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, CustomersListFails,
    testing::Values(
        ListFailure{"NotFound", HttpBehaviour{.status = 404}, nullptr, false,
                    "the update server did not send it: ответ 404 Not Found (запрос: http://"},
        ListFailure{"ServerError", HttpBehaviour{.status = 503}, nullptr, false,
                    "the update server did not send it: ответ 503 Service Unavailable (запрос: "
                    "http://"},
        ListFailure{"ConnectionRefused", HttpBehaviour{}, nullptr, true,
                    "the update server did not send it: Failed to connect to 127.0.0.1 port "},
        // The parser's reason and its line.
        ListFailure{"WrongFormat", HttpBehaviour{}, "<Allbase>\n<DBInfo Path=\"x.rar\"", false,
                    "it has a wrong format: attributes construct error at line 2 (exit code 4)"},
        // A reason phrase with what a terminal would act on and bytes of another code
        // page comes escaped; one of 10 KB comes cut after 300 characters.
        ListFailure{"AReasonOfControlsAndOtherBytes",
                    HttpBehaviour{.status = 404,
                                  .reason = "Not\xC2\x85"
                                            "Found \xCD\xE5\xF2"},
                    nullptr, false,
                    "the update server did not send it: ответ 404 Not\\u0085Found \\xCD\\xE5\\xF2 "
                    "(запрос: http://"},
        ListFailure{"ALongReasonPhrase", HttpBehaviour{.status = 404, .reason = std::string(10240, 'x')},
                    nullptr, false,
                    "the update server did not send it: ответ 404 " + std::string(300, 'x') +
                        "[…] (запрос: http://"}),
    [](const auto& info) { return std::string(info.param.name); });

// A "list" longer than the list reader takes is refused as soon as its length is known.
TEST_F(UnattendedRun, AListLongerThanTheReaderTakesIsRefusedAtOnce) {
    const fs::path list = serverRoot.Native() / "update" / ".dbinfo.xml";
    fs::resize_file(list, DBAnalyzer::kMaxListBytes + 1); // sparse: costs no disk
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(kestrom.Run({"-u"}, 60s), kExitNoList) << kestrom.Output() << Log();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_TRUE(TemporaryFiles().empty());
    EXPECT_FALSE(fs::exists(File(".dbinfo.xml")));
    ExpectNothingConnected();
}

TEST_F(UnattendedRun, AnArchiveWithAWrongDigestEndsTheRunWithTheSomeFailedCode) {
    const std::string digest =
        GetFileMD5(platform::FromNativePath((serverRoot.Native() / "update" / "FER.rar").string()));
    ASSERT_FALSE(digest.empty());
    EditCustomerList([&](const std::string& list) {
        return std::regex_replace(list, std::regex(digest), std::string(32, 'A'));
    });
    ASSERT_EQ(kestrom.Run({"-u"}, 60s), kExitSomeFailed) << kestrom.Output() << Log();
    ExpectConnected(Base("PRM"));
    ExpectConnected(Base("TCH"));
    ExpectLogEndsWith(kExitSomeFailed);
    ExpectExitLine(kExitSomeFailed,
                   "1 of 3 archives not received, 0 not unpacked, 0 bases not connected; the "
                   "first failed: FER.rar: it does not have the MD5 digest that the list gives "
                   "(exit code 5)");
}

} // namespace
} // namespace programtest
