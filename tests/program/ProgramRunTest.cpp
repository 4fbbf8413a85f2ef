// The program kestrom as a child process: the automatic runs, the run marker across a killed
// run, the single instance, missing version masks and a server that is down.
#include "ProgramFixture.h"

#include "app/ShowWindowServer.h"
#include "foundation/ExitCode.h"
#include "platform/LocalSocket.h"
#include "platform/NamedMutex.h"
#include "support/ChildProcess.h"

#include <QCoreApplication>
#include <QWidget>

#include <algorithm>
#include <csignal>
#include <thread>

namespace programtest {
namespace {

using testsupport::ReadFile;

constexpr char kAbnormalEnd[] = "Внимание! Предыдущий сеанс работы был аварийно завершен.";
constexpr char kStartOfWork[] = "Запуск программы обновления: ";

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 60s) {
    return testsupport::WaitFor(condition, limit);
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A file somewhere below the folder whose path ends with `tail` (the day's folders are named by
// the date of the run).
std::optional<fs::path> FindBelow(const fs::path& folder, const fs::path& tail) {
    if (!fs::exists(folder))
        return std::nullopt;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename() == tail.filename() &&
            entry.path().parent_path().filename() == tail.parent_path().filename())
            return entry.path();
    return std::nullopt;
}

using ProgramRun = ProgramTest;

TEST_F(ProgramRun, UpdateRunWithoutADisplayConnectsEveryListedBaseAndBacksUpWhatItReplaces) {
    // As from a scheduler: no display and no platform chosen.
    const auto code = kestrom.Run({"-u"}, 90s, {{}, {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}});
    ASSERT_EQ(code, kExitDone) << kestrom.Output() << Log();
    EXPECT_EQ(kestrom.Output().find("kestrom: "), std::string::npos) << "a good run says nothing";

    const std::string global = ReadFile(File("global.xml"));
    for (const sample::SampleBase& base : Bases()) {
        SCOPED_TRACE(base.code);
        const fs::path connected = File("Data") / fs::path(base.folder) / base.baseFile;
        ASSERT_TRUE(fs::exists(connected));
        EXPECT_EQ(ReadFile(connected), sample::BaseFileBytes(base, false));
        EXPECT_NE(global.find(base.date), std::string::npos);
    }
    // The replaced base went into the day's backup folder, unchanged.
    const sample::SampleBase& replaced = Bases()[0];
    const auto backup = FindBelow(File("Backup"), fs::path(replaced.folder) / replaced.baseFile);
    ASSERT_TRUE(backup);
    EXPECT_EQ(ReadFile(*backup), sample::BaseFileBytes(replaced, true));
    EXPECT_EQ(global.find(replaced.installedDate), std::string::npos);
    // Every archive was unpacked and deleted: the day's download folder is gone.
    EXPECT_FALSE(FindBelow(File("Data") / "Download", "x/FER.rar"));

    EXPECT_EQ(Marker(), 2);
    const std::string log = Log();
    EXPECT_EQ(log.rfind(kEndOfWork), log.size() - std::string(kEndOfWork).size()) << log;
    EXPECT_EQ(log.find(kAbnormalEnd), std::string::npos);
    EXPECT_NE(log.find("Режим запуска: автоматический(проверки и установки обновлений)"), std::string::npos);
    // No window placement is saved by a -u run.
    EXPECT_EQ(ReadFile(File("kestrom.xml")).find("PosX0"), std::string::npos);
}

TEST_F(ProgramRun, CheckRunChecksAtStartAndThenWaitsForTheUser) {
    auto child = kestrom.Start({"-R"});
    ASSERT_TRUE(WaitFor([&] { return Log().find("Новых баз: 2, обновлений: 1") != std::string::npos; }))
        << kestrom.Output() << Log();
    EXPECT_TRUE(child->Running());
    EXPECT_EQ(server.RequestCount("/update/.dbinfo.xml"), 1);
    EXPECT_EQ(server.RequestCount("/update/_ALL/.dbinfo.xml"), 1);
    EXPECT_EQ(server.RequestCount("/update/FER.rar"), 0) << "nothing is downloaded before the user asks";
    EXPECT_EQ(Marker(), 1);
    EXPECT_NE(Log().find("Режим запуска: проверки"), std::string::npos);
    child->Stop();
}

TEST_F(ProgramRun, AKilledRunLeavesTheMarkerAtOneAndTheNextStartReportsIt) {
    {
        auto child = kestrom.Start({});
        ASSERT_TRUE(WaitFor([&] { return Marker() == 1; })) << kestrom.Output();
        child->Signal(SIGKILL);
        ASSERT_TRUE(child->Wait(10s));
    }
    EXPECT_EQ(Marker(), 1);
    EXPECT_EQ(Log().find(kAbnormalEnd), std::string::npos);

    ASSERT_EQ(kestrom.Run({"-u"}), 0) << kestrom.Output();
    const std::string log = Log();
    ASSERT_EQ(Count(log, kAbnormalEnd), 1u) << log;
    // The second run's file: the warning comes before its start lines.
    EXPECT_LT(log.find(kAbnormalEnd), log.rfind(kStartOfWork));
    EXPECT_GT(log.find(kAbnormalEnd), log.find(kStartOfWork));
    EXPECT_EQ(Marker(), 2);
}

struct MasksCase {
    const char* name;
    bool writeGlobal;
    const char* masks; // the BaseVersion keys
};

void PrintTo(const MasksCase& c, std::ostream* out) {
    *out << c.name;
}

class MissingMasks : public ProgramTest, public testing::WithParamInterface<MasksCase> {};

TEST_P(MissingMasks, EndTheRunUnstartedAndSaveNothing) {
    fs::remove(File("global.xml"));
    if (GetParam().writeGlobal)
        testsupport::WriteFile(
            File("global.xml"),
            std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Kestromer><sec name=\"Software\">"
                        "<sec name=\"Quillory\"><sec name=\"TAVRIN40\"><sec name=\"BaseVersion\">") +
                GetParam().masks + "</sec></sec></sec></sec></Kestromer>\n");
    const std::string settings = ReadFile(File("kestrom.xml"));

    ASSERT_EQ(kestrom.Run({"-u"}), kExitNotStarted) << kestrom.Output();
    const std::string output = kestrom.Output();
    // A missing file is named and said to be missing; masks that are not there or do not read
    // are named with their file.
    const std::string global = File("global.xml").string();
    const std::string why = GetParam().writeGlobal
                                ? "the version masks of " + global + " are missing or malformed"
                                : global + " is missing";
    EXPECT_EQ(output.rfind("kestrom: the run could not start: " + why + " (exit code 3); log: ", 0), 0u)
        << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_EQ(ReadFile(File("kestrom.xml")), settings) << "the settings are not saved";
    EXPECT_EQ(Log(), "Ошибка. Маски версий баз данных программы отсутствуют или некорректно заданы.\n"
                     "Код завершения программы: 3.\n");
    EXPECT_EQ(server.RequestCount("/update/.dbinfo.xml"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, MissingMasks,
    testing::Values(
        MasksCase{"NoGlobalXml", false, ""},
        MasksCase{"OneMaskMissing", true,
                  "<key name=\"xkr\" val=\"4.0\"/><key name=\"xks\" val=\"4.0\"/><key name=\"xki\" "
                  "val=\"4.0\"/><key name=\"xknx\" val=\"4.0\"/>"},
        MasksCase{"OneMaskMalformed", true,
                  "<key name=\"xkr\" val=\"4.0\"/><key name=\"xks\" val=\"4..0\"/><key name=\"xki\" "
                  "val=\"4.0\"/><key name=\"xknx\" val=\"4.0\"/><key name=\"xkt\" val=\"4.0\"/>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgramRun, AServerThatIsDownEndsTheUpdateRunAndLeavesTheBasesAlone) {
    server.Stop();
    const std::string global = ReadFile(File("global.xml"));
    ASSERT_EQ(kestrom.Run({"-u"}), kExitNoList) << kestrom.Output();
    EXPECT_NE(kestrom.Output().find(std::string("kestrom: ") + ExitCodeMeaning(kExitNoList) +
                                    ": the customer's list from " + server.Url() + "/update/: "),
              std::string::npos)
        << kestrom.Output();
    const std::string log = Log();
    EXPECT_TRUE(testsupport::LogsNoList(log)) << log;
    EXPECT_EQ(log.find("Получение базы"), std::string::npos);
    EXPECT_EQ(ReadFile(File("global.xml")), global);
    EXPECT_FALSE(fs::exists(File("Backup")));
    EXPECT_EQ(Marker(), 2);
    EXPECT_EQ(log.rfind(kEndOfWork), log.size() - std::string(kEndOfWork).size()) << log;
}

// A window that can stand as theApp's main window, as the main dialog does.
class MainWindow : public QWidget, public platform::MessageBoxOwner {
public:
    int ShowMessageBox(const std::string&, const std::string&, unsigned) override { return platform::IDOK; }
};

bool ProcessEventsUntil(const std::function<bool()>& condition) {
    return WaitFor(
        [&] {
            QCoreApplication::processEvents();
            return condition();
        },
        10s);
}

// The test holds the single-instance mutex and answers as the running copy does.
class SecondCopy : public ProgramTest {
protected:
    void SetUp() override {
        platform::NamedMutex::SetFolderForTest(mutexes.Native().string());
        bool exists = false;
        mutex = platform::NamedMutex::Create(CLumbrakeApp::instanceMutexName, exists);
        ASSERT_TRUE(mutex);
        theApp.SetMainWindow(&window);
    }
    void TearDown() override {
        theApp.SetMainWindow(nullptr);
        mutex.reset();
        platform::NamedMutex::SetFolderForTest("");
    }

    MainWindow window;
    std::unique_ptr<platform::NamedMutex> mutex;
};

TEST_F(SecondCopy, AsksTheRunningCopyToShowItsWindowAndEndsTouchingNothing) {
    ShowWindowServer running(theApp.GetTitle());
    ASSERT_TRUE(running.IsListening());
    const auto before = testsupport::FolderSnapshot(program.Native());
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"-r"}, {"-U"}, {"-x", "-u"}}) {
        SCOPED_TRACE(args.empty() ? "no option" : args[0]);
        window.hide();
        // Only an unattended run says that it did nothing.
        EXPECT_EQ(kestrom.Run(args, 20s), args == std::vector<std::string>{"-U"} ? kExitOtherCopy : kExitDone)
            << kestrom.Output();
        EXPECT_TRUE(ProcessEventsUntil([&] { return window.isVisible(); }));
    }
    EXPECT_EQ(testsupport::FolderSnapshot(program.Native()), before);
    EXPECT_EQ(server.Requests().size(), 0u);
}

TEST_F(SecondCopy, LeavesAMinimisedWindowMinimised) {
    ShowWindowServer running(theApp.GetTitle());
    window.showMinimized();
    window.hide();
    EXPECT_EQ(kestrom.Run({}, 20s), 0) << kestrom.Output();
    EXPECT_TRUE(ProcessEventsUntil([&] { return window.isVisible(); }));
    EXPECT_TRUE(window.isMinimized());
}

TEST_F(SecondCopy, EndsAllTheSameWhenNobodyAnswers) {
    // The mutex is held, but no socket listens (the running copy has not got there yet).
    const auto before = testsupport::FolderSnapshot(program.Native());
    EXPECT_EQ(kestrom.Run({"-u"}, 20s), kExitOtherCopy) << kestrom.Output();
    EXPECT_NE(kestrom.Output().find("kestrom: another copy of the program is running"), std::string::npos)
        << kestrom.Output();
    EXPECT_EQ(testsupport::FolderSnapshot(program.Native()), before);
}

// Both copies are the real program.
TEST_F(ProgramRun, ASecondCopyReachesAFirstThatIsStillInsideItsAutomaticCheck) {
    server.SetBehaviour("/update/.dbinfo.xml", {.holdAfter = 0});
    auto first = kestrom.Start({"-r"});
    ASSERT_TRUE(server.WaitForHold("/update/.dbinfo.xml", 30s)) << kestrom.Output();
    platform::NamedMutex::SetFolderForTest(mutexes.Native().string());
    // Its UI thread waits for the worker; its listening thread answers all the same.
    EXPECT_TRUE(WaitFor([] { return ShowWindowServer::AskToShow(theApp.GetTitle(), 2000); }, 20s));
    platform::NamedMutex::SetFolderForTest("");

    const auto before = testsupport::FolderSnapshot(program.Native());
    EXPECT_EQ(kestrom.Run({"-u"}, 20s), kExitOtherCopy);
    EXPECT_EQ(testsupport::FolderSnapshot(program.Native()), before);
    EXPECT_TRUE(first->Running());
    EXPECT_EQ(server.RequestCount("/update/.dbinfo.xml"), 1);
    server.ReleaseHold("/update/.dbinfo.xml");
    first->Stop();
}

} // namespace
} // namespace programtest
