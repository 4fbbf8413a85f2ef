// The application object's start-up and shut-down: the single instance, the run mode, the
// Qt application and the main dialog.
#include "foundation/LumbrakeApp.h"

#include "app/DisplayProbe.h"
#include "app/LumbrakeDlg.h"
#include "app/QtTranslation.h"
#include "app/ShowWindowServer.h"
#include "foundation/ExitCode.h"
#include "foundation/Helpers.h"
#include "foundation/ReportMessage.h"
#include "foundation/SettingsAccess.h"
#include "platform/NamedMutex.h"
#include "platform/StopSignals.h"
#include "platform/SystemError.h"

#include <QApplication>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// How long a second copy waits for the running copy to answer.
constexpr int kAskTimeoutMs = 5000;

// Neither is ever destroyed on the ways that end the process with exit(0): the framework's
// objects are not torn down there either. QApplication keeps a reference to argc.
int applicationArgc = 0;
QApplication* application = nullptr;
ShowWindowServer* showWindowServer = nullptr;

void StopShowWindowServer() {
    delete showWindowServer;
    showWindowServer = nullptr;
}

// Archive names and the conversions of texts read UTF-8 in every run, whatever locale the
// process inherited (QApplication sets the locale from the environment, so this comes after).
void UseUtf8CharacterType() {
    std::setlocale(LC_CTYPE, "C.UTF-8");
}

// Ends the process before the main dialog runs: row 89 first when `logged` (where logging is on),
// then the line on standard error and the code.
[[noreturn]] void EndBeforeTheDialog(tExitCode code, std::string detail, bool logged) {
    theApp.ReportEnd(code, std::move(detail));
    if (logged)
        theApp.LogExitCode();
    std::exit(theApp.EndOfProcess());
}

// A display that the environment names, tried once when a platform needs it.
struct NamedDisplay {
    const char* kind;     // as the line on standard error calls it
    const char* variable; // the environment variable that names it
    bool (*answers)(const std::string&);
    std::optional<bool> answered{};

    bool Answers() {
        if (!answered) {
            const std::string name = qEnvironmentVariable(variable).toStdString();
            answered = !name.empty() && answers(name);
        }
        return *answered;
    }
    std::string Failure() const {
        const std::string name = qEnvironmentVariable(variable).toStdString();
        if (name.empty())
            return std::string(variable) + " is not set";
        return std::string(kind) + " " + EscapeControlCharacters(name) + " named by " + variable +
               " does not answer";
    }
};

// Whether the platform that Qt will load finds a display that answers, tried before Qt is, which
// aborts on one that does not. A platform that the caller chose is taken as it is, except X11
// (xcb) and Wayland, which need theirs. Qt's own choice needs one of the two, and is given the
// one that answers where only one does. Empty when a display answers; else what was tried.
std::optional<std::string> MissingDisplay() {
    NamedDisplay x11{"the X display", "DISPLAY", &DisplayProbe::XDisplayAnswers};
    NamedDisplay wayland{"the Wayland display", "WAYLAND_DISPLAY", &DisplayProbe::WaylandDisplayAnswers};
    std::vector<const NamedDisplay*> tried;
    const QString chosen = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (chosen.isEmpty()) {
        if (x11.Answers() != wayland.Answers())
            qputenv("QT_QPA_PLATFORM", x11.Answers() ? "xcb" : "wayland");
        if (x11.Answers() || wayland.Answers())
            return std::nullopt;
        tried = {&x11, &wayland};
    }
    for (const QString& candidate : chosen.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        NamedDisplay* display = candidate.startsWith(QLatin1String("xcb"))       ? &x11
                                : candidate.startsWith(QLatin1String("wayland")) ? &wayland
                                                                                 : nullptr;
        if (display == nullptr || display->Answers())
            return std::nullopt;
        tried.push_back(display);
    }
    std::string text = "no display answers (";
    for (std::size_t i = 0; i < tried.size(); ++i)
        text += (i == 0 ? "" : ", ") + tried[i]->Failure();
    return text + ")";
}

// The standard error of a -u run is read by a scheduler: it carries the program's own lines on
// how the run went, not Qt's notes on its platform (a missing runtime folder, what the offscreen
// platform cannot do) nor its reports of failures that the program names itself (a thread that
// cannot be created). Only Qt's fatal messages still go there: the abort they precede is one that
// the program cannot describe.
void WriteOnlyQtFatalErrors(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

// The window needs a display that answers. A -u run works from a scheduler, without one: it then
// uses the offscreen platform (also in place of a platform that the caller chose and that finds
// no display). The manual and -r runs end.
void ChooseDisplay(tRunMode mode) {
    const std::optional<std::string> missing = MissingDisplay();
    if (!missing)
        return;
    if (mode == rmUpdate) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return;
    }
    EndBeforeTheDialog(kExitNotStarted,
                       *missing + "; only the unattended update, kestrom -u, runs without one", false);
}

struct LockFaultTexts {
    const char* row;  // the reason in the log row and the box
    const char* line; // the reason on standard error
};

LockFaultTexts TextsOf(platform::LockFault fault) {
    switch (fault) {
    case platform::LockFault::kFolderNotAFolder:
        return {"вместо каталога блокировок - ссылка или файл",
                "a link or a file stands in the lock folder's place"};
    case platform::LockFault::kFolderOfAnotherAccount:
        return {"каталог блокировок принадлежит другой учетной записи",
                "the lock folder belongs to another account"};
    case platform::LockFault::kFolderWritableByOthers:
        return {"в каталог блокировок могут писать другие учетные записи",
                "other accounts may write to the lock folder"};
    case platform::LockFault::kFolderUnusable:
        return {"не удается создать или открыть каталог блокировок",
                "the lock folder cannot be made or opened"};
    case platform::LockFault::kFileNotAFile:
        return {"вместо файла блокировки - ссылка, канал или каталог",
                "a link, a FIFO or a folder stands in the lock file's place"};
    case platform::LockFault::kFileHasOtherNames:
        return {"у файла блокировки есть другие имена (жесткие ссылки)",
                "the lock file has other names (hard links)"};
    case platform::LockFault::kFileOfAnotherAccount:
        return {"файл блокировки принадлежит другой учетной записи",
                "the lock file belongs to another account"};
    case platform::LockFault::kFileUnusable:
        return {"не удается создать, открыть или занять файл блокировки",
                "the lock file cannot be created, opened or locked"};
    case platform::LockFault::kNone:
        break;
    }
    return {"", ""};
}

// A lock that cannot be had, or that another account may have prepared, is left as it is, and
// the run ends before it reads or writes anything else: with a box in the manual and -r runs,
// with a log row in every run, and with the exit code and a line on standard error, which a
// scheduler sees. A copy without the lock never runs: two of them could.
[[noreturn]] void RefuseLock(const platform::LockRefusal& refusal) {
    const LockFaultTexts texts = TextsOf(refusal.fault);
    std::string reason = texts.row;
    std::string line = texts.line;
    if (const std::optional<std::string> system = platform::SystemErrorText(refusal.error)) {
        reason += ": " + *system;
        line += ": " + *system;
    }
    const std::string path = refusal.path.empty() ? std::string("~/.kestrom") : refusal.path;
    std::optional<CLumbrakeDlg> owner; // the box's owner; it is never shown
    if (theApp.GetRunMode() != rmUpdate)
        owner.emplace();
    ReportMessage(90, path.c_str(), reason.c_str());
    EndBeforeTheDialog(kExitNotStarted, EscapeControlCharacters(path) + ": " + line, true);
}

// Another copy runs: it is asked to show its window, and this one ends without reading or
// writing anything (a -u run with its code).
[[noreturn]] void EndAsSecondCopy(int argc, char** argv) {
    applicationArgc = argc;
    if (QCoreApplication::instance() == nullptr)
        new QCoreApplication(applicationArgc, argv);
    ShowWindowServer::AskToShow(theApp.GetTitle(), kAskTimeoutMs);
    EndBeforeTheDialog(kExitOtherCopy, "this run did nothing", false);
}

} // namespace

bool CLumbrakeApp::InitInstance(int argc, char** argv) {
    UseUtf8CharacterType();
    InitTitle();
    runMode = ParseRunMode(std::vector<std::string>(argv, argv + argc));

    if (platform::NamedMutex::OpenExisting(instanceMutexName))
        EndAsSecondCopy(argc, argv);
    if (QCoreApplication::instance() == nullptr)
        ChooseDisplay(runMode);
    // Two copies started at the same moment both find no mutex open: the one that does not get
    // it is the second copy all the same.
    bool alreadyExists = false;
    platform::LockRefusal refusal;
    instanceMutex.Take(platform::NamedMutex::Create(instanceMutexName, alreadyExists, &refusal));
    if (alreadyExists)
        EndAsSecondCopy(argc, argv);

    if (QCoreApplication::instance() == nullptr) {
        if (runMode == rmUpdate)
            qInstallMessageHandler(&WriteOnlyQtFatalErrors);
        applicationArgc = argc;
        application = new QApplication(applicationArgc, argv);
        UseUtf8CharacterType();
        QtTranslation::Install();
    }
    if (!instanceMutex.Holds())
        RefuseLock(refusal);
    showWindowServer = new ShowWindowServer(title);
    // The missing version masks end the process from inside the dialog with exit(0): the
    // listening thread must be gone before the static objects are.
    std::atexit(&StopShowWindowServer);
    // Only a second copy's request to show this window goes unanswered: the run itself needs no
    // such thread (nor does it where the account has no folder for the socket).
    if (showWindowServer->ThreadRefused())
        theApp.ReportShowWindowUnanswered();

    // From here on a stop signal ends the run as the close box does (a second one at once).
    platform::CatchStopSignals(
        kExitInterrupted,
        FormatString("kestrom: %s: a second stop signal ended it at once (exit code %d)\n",
                     ExitCodeMeaning(kExitInterrupted), static_cast<int>(kExitInterrupted)));
    GetSettings();
    DialogStarts();
    {
        CLumbrakeDlg dialog;
        dialog.DoModal();
    }
    return false;
}

int CLumbrakeApp::ExitInstance() {
    // The window placement, the column layout and the run marker of the close reach the disk.
    SettingsAccess::ReleaseInstance();
    // The socket goes before the mutex, so that the next copy's socket is its own.
    StopShowWindowServer();
    if (instanceMutex.Holds())
        instanceMutex.Close();
    delete application;
    application = nullptr;
    return EndOfProcess();
}
