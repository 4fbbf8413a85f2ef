// How a run starts and ends: a display that does not answer, signals the starter ignored, a log
// that cannot be written, a lock that cannot be had, a thread the system refuses. Every end that
// is not a good one says so in one line of the program's own on the standard error, and nothing
// else reaches it.
#include "ProgramFixture.h"

#include "app/DisplayProbe.h"
#include "foundation/ExitCode.h"
#include "support/ChildProcess.h"
#include "support/Unprivileged.h"
#include "support/ui/XvfbServer.h"

#include <csignal>
#include <cstdlib>
#include <pwd.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace programtest {
namespace {

using testsupport::ChildEnvironment;
using testsupport::ChildProcess;
using testsupport::HttpBehaviour;
using testsupport::ReadFile;

constexpr char kLockFile[] = "Global_LumbrakeOneMoreInstancePreventMutex.lock";

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool StartsWith(const std::string& text, const std::string& head) {
    return text.rfind(head, 0) == 0;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// An X display number on which no server listens.
std::string DeadXDisplay() {
    for (int n = 4000; n < 4100; ++n) {
        const std::string display = ":" + std::to_string(n);
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !DisplayProbe::XDisplayAnswers(display))
            return display;
    }
    return {};
}

// What a compositor that has ended leaves behind: its socket file, on which nobody listens.
void LeaveStaleSocket(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

class StartAndEnd : public ProgramTest {
protected:
    // The lines that the runs wrote on their standard output and error.
    std::vector<std::string> OutputLines() const { return LinesOf(kestrom.Output()); }

    bool EveryBaseConnected() const {
        const std::string global = ReadFile(File("global.xml"));
        for (const sample::SampleBase& base : Bases()) {
            const fs::path file = File("Data") / fs::path(base.folder) / base.baseFile;
            if (!fs::exists(file) || ReadFile(file) != sample::BaseFileBytes(base, false) ||
                global.find(base.date) == std::string::npos)
                return false;
        }
        return true;
    }

    std::string LogFilePrefix() const { return (program.Native() / "Kestrom").string(); }
};

// ---------------------------------------------------------------------------------------------
// A display that does not answer.

enum class Screen { kNone, kDeadX, kDeadWayland, kChosenX11WithADeadX };

struct DisplayCase {
    std::string name;
    Screen screen;
    std::vector<std::string> args;
};

void PrintTo(const DisplayCase& c, std::ostream* out) {
    *out << c.name;
}

class DisplayThatDoesNotAnswer : public StartAndEnd, public testing::WithParamInterface<DisplayCase> {
protected:
    // The environment of the case, and what the refusal names.
    ChildEnvironment Environment(std::string& named) {
        ChildEnvironment environment{{},
                                     {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}};
        environment.set.emplace_back("XDG_RUNTIME_DIR", runtime.Native().string());
        const std::string x = DeadXDisplay();
        EXPECT_FALSE(x.empty()) << "no free X display number";
        switch (GetParam().screen) {
        case Screen::kNone:
            named = "(DISPLAY is not set, WAYLAND_DISPLAY is not set)";
            break;
        case Screen::kDeadX:
            environment.set.emplace_back("DISPLAY", x);
            named = "(the X display " + x + " named by DISPLAY does not answer, WAYLAND_DISPLAY is not set)";
            break;
        case Screen::kDeadWayland:
            LeaveStaleSocket(runtime.Native() / "wayland-9");
            environment.set.emplace_back("WAYLAND_DISPLAY", "wayland-9");
            named = "(DISPLAY is not set, the Wayland display wayland-9 named by WAYLAND_DISPLAY does not "
                    "answer)";
            break;
        case Screen::kChosenX11WithADeadX:
            environment.set.emplace_back("DISPLAY", x);
            environment.set.emplace_back("QT_QPA_PLATFORM", "xcb");
            named = "(the X display " + x + " named by DISPLAY does not answer)";
            break;
        }
        return environment;
    }

    testsupport::TempFolder runtime;
};

// An unattended run goes on offscreen and says nothing; the runs that show a window end at once,
// touching nothing, with one line that names the display. Qt's own text never comes out.
TEST_P(DisplayThatDoesNotAnswer, LeavesOnlyTheUnattendedUpdateToRunAndQtSaysNothing) {
    std::string named;
    const ChildEnvironment environment = Environment(named);
    ASSERT_FALSE(HasFailure());
    const auto before = testsupport::FolderSnapshot(program.Native());
    const auto code = kestrom.Run(GetParam().args, 90s, environment);
    const std::vector<std::string> lines = OutputLines();

    if (GetParam().args == std::vector<std::string>{"-u"}) {
        ASSERT_EQ(code, kExitDone) << kestrom.Output() << Log();
        EXPECT_TRUE(lines.empty()) << kestrom.Output();
        EXPECT_TRUE(EveryBaseConnected());
        return;
    }
    ASSERT_EQ(code, kExitNotStarted) << kestrom.Output();
    ASSERT_EQ(lines.size(), 1u) << kestrom.Output();
    EXPECT_TRUE(StartsWith(lines[0], "kestrom: the run could not start: no display answers " + named))
        << lines[0];
    EXPECT_TRUE(EndsWith(lines[0], "only the unattended update, kestrom -u, runs without one (exit code 3); "
                                   "no log file was written"))
        << lines[0];
    EXPECT_EQ(testsupport::FolderSnapshot(program.Native()), before);
    EXPECT_FALSE(fs::exists(mutexes.Native() / kLockFile)) << "no lock is taken";
    EXPECT_TRUE(server.Requests().empty());
}

std::vector<DisplayCase> DisplayCases() {
    const std::pair<const char*, Screen> screens[] = {{"NoDisplay", Screen::kNone},
                                                      {"DeadX", Screen::kDeadX},
                                                      {"DeadWayland", Screen::kDeadWayland},
                                                      {"ChosenX11WithADeadX", Screen::kChosenX11WithADeadX}};
    const std::pair<const char*, std::vector<std::string>> runs[] = {
        {"Update", {"-u"}}, {"Check", {"-r"}}, {"Manual", {}}};
    std::vector<DisplayCase> cases;
    for (const auto& [screenName, screen] : screens)
        for (const auto& [runName, args] : runs)
            cases.push_back({std::string(runName) + "With" + screenName, screen, args});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Runs, DisplayThatDoesNotAnswer, testing::ValuesIn(DisplayCases()),
                         [](const auto& info) { return info.param.name; });

// The X display that answers is the one the window goes to, whatever else the environment names.
TEST_F(StartAndEnd, AnXDisplayThatAnswersBesideADeadWaylandDisplayShowsTheWindow) {
    testsupport::XvfbServer screen;
    testsupport::TempFolder runtime;
    LeaveStaleSocket(runtime.Native() / "wayland-9");
    ChildEnvironment environment{{{"DISPLAY", screen.Display()},
                                  {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                                  {"WAYLAND_DISPLAY", "wayland-9"},
                                  {"XDG_RUNTIME_DIR", runtime.Native().string()}},
                                 {"QT_QPA_PLATFORM", "XDG_SESSION_TYPE"}};
    auto run = kestrom.Start({}, environment);
    EXPECT_NE(screen.WaitForWindow(run->Pid(), theApp.GetTitle(), 60s), 0u) << kestrom.Output();
    run->Stop();
    EXPECT_EQ(kestrom.Output().find("kestrom: "), std::string::npos) << kestrom.Output();
}

// ---------------------------------------------------------------------------------------------
// Signals.

// As under nohup: the hang-up that the starter told the run to survive does not stop it.
TEST_F(StartAndEnd, AHangUpThatTheStarterIgnoresLeavesTheUpdateToEnd) {
    server.SetBehaviour("/update/FER.rar", HttpBehaviour{.holdAfter = 100000});
    const auto handler = std::signal(SIGHUP, SIG_IGN);
    auto run = kestrom.Start({"-u"});
    std::signal(SIGHUP, handler);
    ASSERT_TRUE(server.WaitForHold("/update/FER.rar", 60s)) << kestrom.Output() << Log();
    // An ignored signal is discarded when it is sent: once kill has returned, it is gone.
    run->Signal(SIGHUP);
    server.ReleaseHold("/update/FER.rar");

    EXPECT_EQ(run->Wait(90s), kExitDone) << kestrom.Output() << Log();
    EXPECT_TRUE(EveryBaseConnected());
    EXPECT_EQ(Log().find("прервана в связи с запросом на завершение работы"), std::string::npos) << Log();
    EXPECT_TRUE(OutputLines().empty()) << kestrom.Output();
}

// ---------------------------------------------------------------------------------------------
// A log that cannot be written.

struct UnwritableLog {
    const char* name;
    const char* pathToLog; // PathToLog, relative to the program folder unless it has a drive
    const char* folder; // where the line says the file lies, below the program folder unless it has a drive
    const char* reason;
    bool listMissing;           // the customer's list is missing, so that the run ends with kExitNoList
    bool asAnotherUser = false; // run as a user that may not write the folder "locked"
};

void PrintTo(const UnwritableLog& c, std::ostream* out) {
    *out << c.name;
}

class LogThatCannotBeWritten : public StartAndEnd, public testing::WithParamInterface<UnwritableLog> {};

// The run goes on as it would with logging off; it says so at its start, and its end names no
// log file.
TEST_P(LogThatCannotBeWritten, LeavesTheRunToGoOnAndSaysSoOnce) {
    const UnwritableLog& c = GetParam();
    testsupport::WriteFile(File("blocker"), "a file where the log folder would be");
    testsupport::WriteSettingsFile(program.Native(), {{"Server", server.Url() + "/update"},
                                                      {"LogEnabled", "1"},
                                                      {"PathToLog", c.pathToLog},
                                                      {"ProxyServerRegim", "2"},
                                                      {"ProxyHttp", "127.0.0.1"},
                                                      {"ProxyServerPort", std::to_string(server.Port())}});
    if (c.listMissing)
        server.SetBehaviour("/update/.dbinfo.xml", HttpBehaviour{.status = 404});

    const int expected = c.listMissing ? kExitNoList : kExitDone;
    if (c.asAnotherUser) {
        fs::create_directory(File("locked"));
        testsupport::OpenToEveryone(program.Native());
        testsupport::ShareLockFolder(mutexes.Native()); // the run's lock lies there
        fs::permissions(File("locked"), fs::perms::owner_read | fs::perms::owner_exec |
                                            fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
        EXPECT_EQ(kestrom.Run({"-u"}, 90s, {}, testsupport::UnprivilegedAccount()), expected)
            << kestrom.Output();
    } else {
        ASSERT_EQ(kestrom.Run({"-u"}, 90s), expected) << kestrom.Output();
    }
    const std::vector<std::string> lines = OutputLines();
    ASSERT_EQ(lines.size(), c.listMissing ? 2u : 1u) << kestrom.Output();
    const std::string folder = c.folder[0] != '\0' && c.folder[1] == ':'
                                   ? std::string(c.folder)
                                   : program.Native().string() + "/" + c.folder;
    EXPECT_TRUE(StartsWith(lines[0], "kestrom: the log file " + folder + "Kestrom")) << lines[0];
    EXPECT_TRUE(EndsWith(lines[0], std::string("(1).log cannot be written (") + c.reason +
                                       "); the run goes on without a log"))
        << lines[0];
    if (c.listMissing) {
        EXPECT_TRUE(EndsWith(lines[1], "(exit code 4); no log file was written")) << lines[1];
    } else {
        EXPECT_TRUE(EveryBaseConnected());
        EXPECT_EQ(Marker(), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LogThatCannotBeWritten,
    testing::Values(UnwritableLog{"FolderInsideAFile", ".\\blocker\\logs\\", "blocker/logs/",
                                  "its folder cannot be made: Not a directory", false},
                    // The folder's own reason, not that of the file in it
                    // ("No such file or directory").
                    UnwritableLog{"FolderTheUserMayNotMake", ".\\locked\\logs\\", "locked/logs/",
                                  "its folder cannot be made: Permission denied", true, true},
                    UnwritableLog{"Drive", "C:\\Logs\\", "C:\\Logs\\",
                                  "the path names no place on this system", false},
                    UnwritableLog{"DriveAndNoList", "C:\\Logs\\", "C:\\Logs\\",
                                  "the path names no place on this system", true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The single instance.

// Both copies start at the same moment: whichever gets the lock runs, the other is a second copy.
TEST_F(StartAndEnd, OfTwoCopiesStartedTogetherOnlyOneRuns) {
    server.SetBehaviour("/update/.dbinfo.xml", HttpBehaviour{.holdAfter = 0});
    std::unique_ptr<ChildProcess> a = kestrom.Start({"-u"});
    std::unique_ptr<ChildProcess> b = kestrom.Start({"-u"});
    ASSERT_TRUE(server.WaitForHold("/update/.dbinfo.xml", 60s)) << kestrom.Output();
    ASSERT_TRUE(testsupport::WaitFor([&] { return !a->Running() || !b->Running(); }, 60s))
        << kestrom.Output();
    std::unique_ptr<ChildProcess>& second = a->Running() ? b : a;
    std::unique_ptr<ChildProcess>& first = a->Running() ? a : b;
    EXPECT_EQ(second->Wait(0ms), kExitOtherCopy) << kestrom.Output();
    server.ReleaseHold("/update/.dbinfo.xml");
    EXPECT_EQ(first->Wait(90s), kExitDone) << kestrom.Output() << Log();
    EXPECT_EQ(server.RequestCount("/update/.dbinfo.xml"), 1);
    EXPECT_EQ(Count(Log(), "Запуск программы обновления: "), 1u) << Log();
}

// A lock folder in which the user cannot create the lock file (root's, as another user sees it):
// no copy runs without the lock, so two started together both end, saying why.
TEST_F(StartAndEnd, TwoCopiesWithALockFolderThatCannotHoldTheirLockNeverRun) {
    testsupport::TempFolder rootsFolder;
    ::chmod(rootsFolder.Native().c_str(), 0755);
    // As another user than root "/" is such a folder already.
    const fs::path locks = testsupport::RunningAsRoot() ? rootsFolder.Native() : fs::path("/");
    testsupport::OpenToEveryone(program.Native());
    const ChildEnvironment environment{{{"KESTROM_MUTEX_DIR", locks.string()}}};
    auto a = kestrom.Start({"-u"}, environment, testsupport::UnprivilegedAccount());
    auto b = kestrom.Start({"-u"}, environment, testsupport::UnprivilegedAccount());
    EXPECT_EQ(a->Wait(60s), kExitNotStarted);
    EXPECT_EQ(b->Wait(60s), kExitNotStarted);
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_FALSE(fs::exists(locks / kLockFile));

    const std::vector<std::string> lines = OutputLines();
    ASSERT_EQ(lines.size(), 2u) << kestrom.Output();
    for (const std::string& line : lines) {
        EXPECT_TRUE(StartsWith(line, "kestrom: the run could not start: " + (locks / kLockFile).string() +
                                         ": the lock file cannot be created, opened or locked: Permission "
                                         "denied (exit code 3); log: " +
                                         LogFilePrefix()))
            << line;
    }
    const std::string log = Log();
    EXPECT_EQ(Count(log, "Ошибка. Программа не запущена: " + (locks / kLockFile).string() +
                             ": не удается создать, открыть или занять файл блокировки: Permission denied.\n"
                             "Код завершения программы: 3.\n"),
              2u)
        << log;
    EXPECT_EQ(log.find("Запуск программы обновления: "), std::string::npos) << log;
}

// ---------------------------------------------------------------------------------------------
// A thread that the system refuses.

// With one process allowed to the account the thread that answers a second copy cannot start:
// the run goes on without it, saying so, and only ends where the download thread, which the limit
// refuses too, is needed.
TEST_F(StartAndEnd, AShowWindowThreadThatCannotBeStartedLetsTheRunGoOn) {
    // Root is not held to the limit: the run goes as another user, in a lock folder of its own.
    const fs::path locks = mutexes.Native() / "locks";
    fs::create_directory(locks);
    ::chmod(locks.c_str(), 0700);
    if (testsupport::RunningAsRoot()) {
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        ASSERT_EQ(::chown(locks.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    testsupport::OpenToEveryone(program.Native());
    ::chmod(mutexes.Native().c_str(), 0755); // the run's lock folder lies there
    // A sanitizer build's leak check needs a thread of its own at the end, which the limit refuses.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions = std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0";
    ChildProcess run({"prlimit", "--nproc=1", (program.Native() / "kestrom").string(), "-u"},
                     mutexes.Native() / "output.txt",
                     {{{"KESTROM_MUTEX_DIR", locks.string()},
                       {"QT_QPA_PLATFORM", "offscreen"},
                       {"ASAN_OPTIONS", asanOptions}}},
                     {}, testsupport::UnprivilegedAccount());
    EXPECT_EQ(run.Wait(60s), kExitUnexpected);
    const std::vector<std::string> lines = OutputLines();
    ASSERT_EQ(lines.size(), 2u) << kestrom.Output();
    EXPECT_EQ(lines[0], "kestrom: the thread that answers a second copy could not be started; a second copy "
                        "cannot bring this window up, the run goes on");
    EXPECT_TRUE(StartsWith(lines[1], "kestrom: the run failed unexpectedly: the download thread could not be "
                                     "started (exit code 1); log: " +
                                         LogFilePrefix()))
        << lines[1];
    const std::string log = Log();
    EXPECT_NE(log.find("Запуск программы обновления: "), std::string::npos) << log;
    EXPECT_TRUE(EndsWith(log, "не удалось запустить поток загрузки\nКод завершения программы: 1.\n" +
                                  std::string(kEndOfWork)))
        << log;
}

} // namespace
} // namespace programtest
