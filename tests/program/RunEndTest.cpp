// How a run ends where the work itself holds it up: a stop signal in every stage of the worker
// (the digest and the unpacking of a large archive), the box of the running product on a screen
// that somebody may or may not watch, and a list that did not come, wherever its URL sorts.
#include "ProgramFixture.h"

#include "foundation/ExitCode.h"
#include "support/ChildProcess.h"
#include "support/RarWriter.h"
#include "support/ui/XvfbServer.h"

#include <csignal>
#include <cstring>
#include <functional>
#include <regex>
#include <set>

namespace programtest {
namespace {

using testsupport::ChildEnvironment;
using testsupport::ChildProcess;
using testsupport::ReadFile;

constexpr char kTitle[] = "Trelvane - обновление сметно-нормативных баз";
constexpr char kProductBoxCaption[] = "Установка обновлений";
constexpr std::uint64_t kMiB = 1 << 20;

std::string InterruptedEnd() {
    return "\n\nОперация закачки прервана в связи с запросом на завершение работы.\n"
           "Код завершения программы: " +
           std::to_string(static_cast<int>(kExitInterrupted)) + ".\n" + kEndOfWork;
}

class RunEnd : public ProgramTest {
protected:
    RunEnd() : globalBefore(ReadFile(File("global.xml"))) {}

    // The bases of these codes are connected; every other one is installed as before, and with
    // none connected global.xml is as it was.
    void ExpectConnectedOnly(const std::set<std::string>& codes) {
        if (codes.empty()) {
            EXPECT_EQ(ReadFile(File("global.xml")), globalBefore);
        }
        for (const sample::SampleBase& base : Bases()) {
            SCOPED_TRACE(base.code);
            const fs::path file = File("Data") / fs::path(base.folder) / base.baseFile;
            if (codes.count(base.code) != 0) {
                ASSERT_TRUE(fs::exists(file));
                EXPECT_EQ(ReadFile(file), sample::BaseFileBytes(base, false));
                EXPECT_NE(ReadFile(File("global.xml")).find(base.date), std::string::npos);
            } else if (base.installedDate.empty()) {
                EXPECT_FALSE(fs::exists(file));
            } else {
                EXPECT_EQ(ReadFile(file), sample::BaseFileBytes(base, true));
            }
        }
    }

    // The first file below `folder` whose name `matches`; the run may be writing and removing
    // files there meanwhile.
    static std::optional<fs::path> FindFile(const fs::path& folder,
                                            const std::function<bool(const std::string&)>& matches) {
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(folder, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error))
            if (matches(it->path().filename().string()))
                return it->path();
        return std::nullopt;
    }
    static bool IsTemporary(const std::string& name) { return name.size() > 4 && name.ends_with(".tmp"); }

    // The customer's list as it lies on the server, changed by `edit`.
    void EditCustomerList(const std::function<std::string(const std::string&)>& edit) {
        const fs::path list = serverRoot.Native() / "update" / ".dbinfo.xml";
        testsupport::WriteFile(list, edit(ReadFile(list)));
    }

    // The one line on standard error names the code and holds `detail`.
    void ExpectExitLine(tExitCode code, const std::string& detail) {
        const std::string output = kestrom.Output();
        EXPECT_NE(output.find(std::string("kestrom: ") + ExitCodeMeaning(code) + ": " + detail),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find("(exit code " + std::to_string(static_cast<int>(code)) + ")"),
                  std::string::npos)
            << output;
    }

    const std::string globalBefore;
};

// ---------------------------------------------------------------------------------------------
// A stop in every stage of the worker.

struct StopStage {
    const char* name;
    bool digest; // the list gives FER's archive a digest (one it does not have)
    bool (*inProgress)(
        const std::string& name); // a file of such a name below the download folder: the stage runs
    const char* lineEnd;          // what completes FER's line in the log before the stop's rows
};

void PrintTo(const StopStage& c, std::ostream* out) {
    *out << c.name;
}

class StopInStage : public RunEnd, public testing::WithParamInterface<StopStage> {
protected:
    // FER's archive made large: a stored entry of 1 GiB of zeros before its base file. The
    // digest of such an archive, and the unpacking of that entry, each take seconds.
    void ServeLargeFer() {
        const sample::SampleBase& fer = Base("FER");
        const fs::path archive = serverRoot.Native() / "update" / fer.archive;
        {
            testsupport::RarWriter rar(archive);
            rar.AddFile(
                fer.folder + "\\big.bin", 1024 * kMiB,
                [](std::uint64_t, char* buffer, std::size_t length) { std::memset(buffer, 0, length); });
            rar.AddFile(fer.folder + "\\" + fer.baseFile, sample::BaseFileBytes(fer, false));
        }
        const std::string listed = "Path=\"" + fer.archive + "\" ArchiveSize=\"" +
                                   std::to_string(fs::file_size(archive)) + "\"" +
                                   (GetParam().digest ? " MD5=\"" + std::string(32, 'A') + "\"" : "");
        EditCustomerList([&](const std::string& list) {
            return std::regex_replace(
                list, std::regex("Path=\"" + fer.archive + "\" ArchiveSize=\"[0-9]+\" MD5=\"[0-9A-F]+\""),
                listed);
        });
    }
};

TEST_P(StopInStage, EndsTheRunSoonAndLeavesNoPartOfTheFileBehind) {
    ServeLargeFer();
    auto run = kestrom.Start({"-u"});
    const fs::path downloads = File("Data") / "Download";
    ASSERT_TRUE(testsupport::WaitFor([&] { return FindFile(downloads, GetParam().inProgress); }, 90s))
        << kestrom.Output() << Log();
    run->Signal(SIGTERM);
    // A watchdog only: the stop is heard within about a second, long before the stage's end.
    ASSERT_EQ(run->Wait(60s), kExitInterrupted) << kestrom.Output() << Log();

    // The stage did not go on to its end: FER's line ends with the stop, and nothing of the
    // large entry, of the base file behind it, or of any temporary file is left.
    const std::string log = Log();
    const std::string end = std::string(GetParam().lineEnd) + InterruptedEnd();
    EXPECT_EQ(log.rfind(end), log.size() - end.size()) << log;
    EXPECT_EQ(log.find("ошибка проверки контрольной суммы архива."), std::string::npos) << log;
    EXPECT_FALSE(FindFile(program.Native(), IsTemporary));
    EXPECT_FALSE(FindFile(downloads, [](const std::string& name) { return name == "big.bin"; }));
    EXPECT_FALSE(FindFile(downloads, [&](const std::string& name) { return name == Base("FER").baseFile; }));
    // The archive had come whole, and waits for a later run.
    const fs::path served = serverRoot.Native() / "update" / Base("FER").archive;
    EXPECT_EQ(server.BodyBytesSent("/update/" + Base("FER").archive), fs::file_size(served));
    const std::optional<fs::path> archive =
        FindFile(downloads, [&](const std::string& name) { return name == Base("FER").archive; });
    ASSERT_TRUE(archive);
    EXPECT_EQ(fs::file_size(*archive), fs::file_size(served));
    ExpectConnectedOnly({});
    EXPECT_EQ(Marker(), 2);
    ExpectExitLine(kExitInterrupted, "a stop signal");
}

INSTANTIATE_TEST_SUITE_P(
    Stages, StopInStage,
    testing::Values(
        // The archive has its final name once it has come whole.
        StopStage{"Digest", true, [](const std::string& name) { return name == "FER.rar"; },
                  "    Получение базы FER.rar : ошибка при получении данных.\n"},
        // FER's top folder is made as the unpacking begins; its large entry has no name until
        // it is whole.
        StopStage{"Unpacking", false, [](const std::string& name) { return name == "ФЕР"; },
                  " - ошибка распаковки файлов архива.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The box of the running product.

// A -u run on a screen that nobody need watch: the box is up there, and the run gives up after
// the wait as it does offscreen.
TEST_F(RunEnd, AnUpdateRunOnAVisibleScreenGivesUpOnTheProductAfterTheWait) {
    testsupport::XvfbServer screen;
    auto product = StartProduct();
    ChildEnvironment environment = screen.Environment();
    environment.set.emplace_back("KESTROM_PRODUCT_WAIT_SECONDS", "5");
    auto run = kestrom.Start({"-u"}, environment);
    EXPECT_NE(screen.WaitForWindow(run->Pid(), kProductBoxCaption, 60s), 0u) << kestrom.Output() << Log();
    ASSERT_EQ(run->Wait(90s), kExitSomeFailed) << kestrom.Output() << Log();

    ExpectConnectedOnly({});
    EXPECT_NE(Log().find("    Обнаружена запущенная программа. Ожидание закрытия программы…\n"
                         "    Программа не закрыта в течение 5 с: базы не подключены.\n"),
              std::string::npos)
        << Log();
    ExpectExitLine(kExitSomeFailed, "the product stayed open for 5 s");
}

// In a run by hand a person answers the box: it stays up after the product has ended, until its
// button is pressed.
TEST_F(RunEnd, AManualRunKeepsTheBoxOfTheProductUntilItIsAnswered) {
    testsupport::XvfbServer screen;
    auto product = StartProduct();
    auto run = kestrom.Start({}, screen.Environment());
    const pid_t pid = run->Pid();
    const unsigned long main = screen.WaitForWindow(pid, kTitle, 30s);
    ASSERT_NE(main, 0u) << kestrom.Output();
    ASSERT_TRUE(screen.TypeKeys(main, {"space"})); // "Запустить проверку" has the focus
    const unsigned long offers = screen.WaitForWindow(pid, "Проверка обновления баз", 60s, main);
    ASSERT_NE(offers, 0u) << kestrom.Output() << Log();
    ASSERT_TRUE(screen.TypeKeys(offers, {"Return"}));
    ASSERT_TRUE(screen.WaitUntilGone(offers, 10s));
    // The check left the focus in the list; "Обработать обновления" is the button before it.
    ASSERT_TRUE(screen.TypeKeys(main, {"shift+Tab", "space"}));
    const unsigned long box = screen.WaitForWindow(pid, kProductBoxCaption, 60s, main);
    ASSERT_NE(box, 0u) << kestrom.Output() << Log();

    product->Stop();
    // The box is tested again every second in a -u run; here it waits for its answer.
    EXPECT_FALSE(screen.WaitUntilGone(box, 3s)) << "the box went without an answer";
    EXPECT_EQ(ReadFile(File("global.xml")), globalBefore);
    ASSERT_TRUE(screen.TypeKeys(box, {"Return"})); // «Повтор», its default button
    ASSERT_TRUE(screen.WaitUntilGone(box, 10s));
    const unsigned long summary = screen.WaitForWindow(pid, kProductBoxCaption, 60s, main);
    ASSERT_NE(summary, 0u) << kestrom.Output() << Log();
    ASSERT_TRUE(screen.TypeKeys(summary, {"Return"}));
    ASSERT_TRUE(screen.WaitUntilGone(summary, 10s));
    ExpectConnectedOnly({"FER", "PRM", "TCH"});

    screen.Close(main);
    EXPECT_EQ(run->Wait(30s), kExitDone) << kestrom.Output() << Log();
}

// ---------------------------------------------------------------------------------------------
// The list that failed, in either order of the two lists.

// A customer's server whose URL sorts after the common list's ("www" after "updates"), so that
// the common list is the check's first.
constexpr char kLaterHost[] = "www.kestrom-customer.example";

struct MissingListCase {
    const char* name;
    const char* path; // answered with 404
    std::string detail;
    std::string logged; // the check's row for it
    std::set<std::string> connected;
};

void PrintTo(const MissingListCase& c, std::ostream* out) {
    *out << c.name;
}

class ListsInEitherOrder : public RunEnd, public testing::WithParamInterface<MissingListCase> {};

TEST_P(ListsInEitherOrder, AMissingListNeededByTheRunEndsItWithTheNoListCodeAndItsUrl) {
    server.MapHost(kLaterHost, serverRoot.Native());
    WriteSettings(server.Port(), std::string("http://") + kLaterHost + "/update");
    server.SetBehaviour(GetParam().path, {.status = 404});
    ASSERT_EQ(kestrom.Run({"-u"}, 90s), kExitNoList) << kestrom.Output() << Log();
    ExpectExitLine(kExitNoList, GetParam().detail);
    EXPECT_NE(Log().find(GetParam().logged), std::string::npos) << Log();
    ExpectConnectedOnly(GetParam().connected);
    EXPECT_EQ(Marker(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ListsInEitherOrder,
    testing::Values(
        // Second in the check: the common list's bases still come.
        MissingListCase{"CustomersListSecond",
                        "/update/.dbinfo.xml",
                        std::string("the customer's list from http://") + kLaterHost +
                            "/update/: the update server did not send it",
                        std::string("    список баз с сервера http:\\\\") + kLaterHost +
                            "\\update\\ не получен: ",
                        {"TCH"}},
        // First in the check: nothing is listed.
        MissingListCase{"CommonListFirst",
                        "/update/_ALL/.dbinfo.xml",
                        "the common list from http://" KESTROM_COMMON_LIST_HOST
                        "/update/_ALL/: the update server did not send it",
                        "    список баз не получен: список доступных баз в данный момент не доступен.\n",
                        {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A login and password written into the Server URL, the password holding a character that
// breaks the URL it stands in, reach neither the check's rows of the lists nor the line on
// standard error. The login sorts the customer's list after the common list, so that the check
// writes a row for each.
class ServerCredentials : public RunEnd, public testing::WithParamInterface<std::pair<char, const char*>> {};

TEST_P(ServerCredentials, NeverReachTheRowsOfTheListsOrTheStandardError) {
    server.MapHost(kLaterHost, serverRoot.Native());
    server.SetBehaviour("/update/.dbinfo.xml", {.status = 404});
    WriteSettings(server.Port(),
                  std::string("http://xLg5:Zq7") + GetParam().first + "Wv4@" + kLaterHost + "/update");
    ASSERT_EQ(kestrom.Run({"-u"}, 90s), kExitNoList) << kestrom.Output() << Log();

    ExpectExitLine(kExitNoList,
                   std::string("the customer's list from http://***@") + kLaterHost + "/update/: ");
    const std::string log = Log();
    EXPECT_NE(log.find("    подключение к серверу http:\\\\" KESTROM_COMMON_LIST_HOST
                       "\\update\\_ALL\\ установлено.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(std::string("    список баз с сервера http:\\\\***@") + kLaterHost +
                       "\\update\\ не получен: "),
              std::string::npos)
        << log;
    const std::string shown = log + kestrom.Output();
    for (const char* secret : {"xLg5", "Zq7", "Wv4"})
        EXPECT_EQ(shown.find(secret), std::string::npos) << secret << " in:\n" << shown;
}

INSTANTIATE_TEST_SUITE_P(Lists, ServerCredentials,
                         testing::Values(std::pair{'/', "Slash"}, std::pair{'?', "Question"},
                                         std::pair{'#', "Hash"}, std::pair{' ', "Space"},
                                         std::pair{'\\', "Backslash"}),
                         [](const auto& info) { return std::string(info.param.second); });

// Passwords that the program's own words hold (a digit of the host, of the port or of a count,
// the name of the server's folder): the line on standard error loses the password and keeps its
// own words, the URLs' hosts and paths and the log's path whole.
class ShortServerPassword : public RunEnd,
                            public testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(ShortServerPassword, LeavesTheProgramsOwnWordsOfTheLineWhole) {
    const std::string hostPort = server.HostPort();
    const std::string password = GetParam().first;
    WriteSettings(server.Port(), "http://u:" + password + "@" + hostPort + "/update");
    server.Stop();
    ASSERT_EQ(kestrom.Run({"-u"}, 90s), kExitNoList) << kestrom.Output() << Log();

    ExpectExitLine(kExitNoList, "the customer's list from http://***@" + hostPort +
                                    "/update/: the update server did not send it: ");
    const std::string output = kestrom.Output();
    EXPECT_NE(output.find("(запрос: http://" + hostPort + "/update/.dbinfo.xml"), std::string::npos)
        << output;
    EXPECT_NE(output.find("(exit code 4); log: " + program.Native().string() + "/Kestrom"), std::string::npos)
        << output;
    EXPECT_EQ(output.find("u:" + password + "@"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Passwords, ShortServerPassword,
                         testing::Values(std::pair{"2", "Two"}, std::pair{"0", "Zero"},
                                         std::pair{"update", "TheFoldersName"}),
                         [](const auto& info) { return std::string(info.param.second); });

} // namespace
} // namespace programtest
