// The application object's start-up and shut-down: the single instance, the run mode, the
// Qt application and the main dialog.
#include "foundation/LumbrakeApp.h"

#include "app/LumbrakeDlg.h"
#include "app/QtTranslation.h"
#include "app/ShowWindowServer.h"
#include "foundation/ExitCode.h"
#include "foundation/Helpers.h"
#include "foundation/ReportMessage.h"
#include "foundation/SettingsAccess.h"
#include "platform/StopSignals.h"

#include <QApplication>

#include <clocale>
#include <cstdio>
#include <cstdlib>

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

// Whether the platform that Qt will load finds its display: a platform the caller chose is taken
// as it is, except X11 (xcb) and Wayland without theirs; Qt's own choice needs one of the two.
bool DisplayAvailable() {
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    const QString chosen = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (chosen.isEmpty())
        return x11 || wayland;
    bool found = false;
    for (const QString& candidate : chosen.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (candidate.startsWith(QLatin1String("xcb")))
            found = found || x11;
        else if (candidate.startsWith(QLatin1String("wayland")))
            found = found || wayland;
        else
            found = true;
    }
    return found;
}

// The standard error of a -u run is read by a scheduler: it carries the program's own line on
// how the run ended, not Qt's notes on its platform (a missing runtime folder, what the offscreen
// platform cannot do). Qt's critical and fatal messages still go there.
void WriteOnlyQtFailures(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

// A -u run works from a scheduler, without a display: it then uses the offscreen platform,
// unless the caller chose a platform.
void ChoosePlatform(tRunMode mode) {
    if (mode == rmUpdate && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
        qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

const char* LockFaultText(platform::LockFault fault) {
    switch (fault) {
    case platform::LockFault::kFolderNotAFolder:
        return "вместо каталога блокировок - ссылка или файл";
    case platform::LockFault::kFolderOfAnotherAccount:
        return "каталог блокировок принадлежит другой учетной записи";
    case platform::LockFault::kFolderWritableByOthers:
        return "в каталог блокировок могут писать другие учетные записи";
    case platform::LockFault::kFileNotAFile:
        return "вместо файла блокировки - ссылка, канал или каталог";
    case platform::LockFault::kFileHasOtherNames:
        return "у файла блокировки есть другие имена (жесткие ссылки)";
    case platform::LockFault::kFileOfAnotherAccount:
        return "файл блокировки принадлежит другой учетной записи";
    case platform::LockFault::kNone:
        break;
    }
    return "";
}

// A lock folder or lock file that another account may have prepared is left as it is, and the
// run ends before it reads or writes anything else: with a box in the manual and -r runs, with
// a log row and a line on the standard error in a -u run, which a scheduler sees.
[[noreturn]] void RefuseLock(platform::LockFault fault, const std::string& path) {
    const char* reason = LockFaultText(fault);
    if (theApp.GetRunMode() == rmUpdate) {
        ReportMessage(85, path.c_str(), reason);
        theApp.ReportEnd(kExitNotStarted, EscapeControlCharacters(path) + ": " + reason);
        std::exit(theApp.EndOfProcess());
    }
    CLumbrakeDlg owner; // the box's owner; it is never shown
    ReportMessage(85, path.c_str(), reason);
    std::exit(kExitNotStarted);
}

} // namespace

bool CLumbrakeApp::InitInstance(int argc, char** argv) {
    UseUtf8CharacterType();
    InitTitle();
    runMode = ParseRunMode(std::vector<std::string>(argv, argv + argc));

    // Another copy runs: it is asked to show its window, and this one ends without reading or
    // writing anything (a -u run with its code).
    if (platform::NamedMutex::OpenExisting(instanceMutexName)) {
        applicationArgc = argc;
        if (QCoreApplication::instance() == nullptr)
            new QCoreApplication(applicationArgc, argv);
        ShowWindowServer::AskToShow(title, kAskTimeoutMs);
        ReportEnd(kExitOtherCopy, "this run did nothing");
        std::exit(EndOfProcess());
    }
    // The window needs a display; without one Qt would abort. Only -u runs offscreen.
    if (runMode != rmUpdate && QCoreApplication::instance() == nullptr && !DisplayAvailable()) {
        std::fprintf(stderr,
                     "kestrom: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are not set); "
                     "only the unattended update, kestrom -u, runs without one (exit code %d)\n",
                     static_cast<int>(kExitNotStarted));
        std::exit(kExitNotStarted);
    }
    // When the mutex cannot be created, the program runs on without it; a lock that fails the
    // checks ends the run once it can say so.
    bool alreadyExists = false;
    platform::LockFault lockFault = platform::LockFault::kNone;
    std::string lockFaultPath;
    instanceMutex.Take(
        platform::NamedMutex::Create(instanceMutexName, alreadyExists, &lockFault, &lockFaultPath));

    if (QCoreApplication::instance() == nullptr) {
        if (runMode == rmUpdate)
            qInstallMessageHandler(&WriteOnlyQtFailures);
        ChoosePlatform(runMode);
        applicationArgc = argc;
        application = new QApplication(applicationArgc, argv);
        UseUtf8CharacterType();
        QtTranslation::Install();
    }
    if (lockFault != platform::LockFault::kNone)
        RefuseLock(lockFault, lockFaultPath);
    if (instanceMutex.Holds()) {
        showWindowServer = new ShowWindowServer(title);
        // The missing version masks end the process from inside the dialog with exit(0): the
        // listening thread must be gone before the static objects are.
        std::atexit(&StopShowWindowServer);
    }

    // From here on a stop signal ends the run as the close box does (a second one at once).
    platform::CatchStopSignals(kExitInterrupted);
    GetSettings();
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
