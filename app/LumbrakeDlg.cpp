#include "app/LumbrakeDlg.h"

#include "app/ContainerDialog.h"
#include "app/DBInfoTable.h"
#include "app/DialogUnits.h"
#include "app/UiResources.h"
#include "app/WindowMessage.h"
#include "engine/DownloadResults.h"
#include "foundation/Helpers.h"
#include "foundation/LumbrakeApp.h"
#include "foundation/ReportMessage.h"
#include "foundation/Secrets.h"
#include "foundation/SettingsAccess.h"
#include "platform/Clock.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/StopSignals.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <thread>
#include <vector>

namespace {

// The state label's texts, by tDlgState.
constexpr const char* kStateTexts[6] = {
    "Необходимо запустить проверку",
    "Ожидание указаний от пользователя",
    "Загрузка приостановлена",
    "Идет проверка...",
    "Идет загрузка...",
    "Идет подключение баз...",
};

constexpr const char* kProcessCaption = "Обработать обновления";
constexpr const char* kResumeCaption = "Продолжить";
constexpr const char* kDownloadingPrefix = "Скачивание ";
constexpr const char* kLastCheckFormat = "Последняя проверка обновлений: %d.%m.%Y %H:%M";
constexpr const char* kCheckStartFormat = "%d.%m.%Y %H:%M";

// The operation that a close interrupts, for messages 17 and 72.
constexpr const char* kConnectingOperation = "регистрации";
constexpr const char* kDownloadingOperation = "закачки";

constexpr const char* kDetailsInLog = "Подробности в лог файле.";
constexpr const char* kSomeBasesFailed = "При работе с некоторыми базами возникли ошибки.";
constexpr const char* kEnableLog = "Включите ведение лог файла и повторите попытку обновления.";

// What an automatic run logs (row 74) when the worker of its job cannot be started.
constexpr const char* kWorkerNotStarted = "не удалось запустить поток загрузки";

constexpr int kProgressRedrawMs = 250;
constexpr std::chrono::milliseconds kPollInterval{100};
constexpr std::chrono::milliseconds kIdleTestPause{10};
constexpr std::chrono::milliseconds kStopSignalRetry{20};

// How often box 83 of a -u run tests the product again while it is up, and how long the run
// waits for the product to end: nobody need be at the screen of a scheduled run.
// KESTROM_PRODUCT_WAIT_SECONDS shortens the wait.
constexpr std::chrono::milliseconds kProductTestInterval{1000};
constexpr std::chrono::seconds kProductWait{std::chrono::minutes(10)};

// An archive body is refused only past the larger of twice the list's ArchiveSize and
// ArchiveSize + 64 MiB: far beyond a list that was not written anew after a repack, and still a
// bound on a body that never ends.
constexpr double kArchiveMarginFactor = 2;
constexpr double kArchiveMarginBytes = 64.0 * 1048576;

const char* RunModeText(tRunMode mode) {
    switch (mode) {
    case rmManual:
        return "ручной";
    case rmCheck:
        return "проверки";
    case rmUpdate:
        return "автоматический(проверки и установки обновлений)";
    }
    return "ОШИБКА";
}

std::string NowText(const char* format) {
    const std::tm now = platform::LocalTime();
    char text[128];
    return std::strftime(text, sizeof text, format, &now) ? std::string(text) : std::string();
}

std::string DateText(unsigned date) {
    std::string text;
    FormatDate(text, date);
    return text;
}

std::int64_t ClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What an archive of the list can be: 0 to 2^53 bytes (8 PiB), the range in which the list's
// number is still an exact count of bytes. A size beyond it, negative or not a number is taken
// as the nearest bound before anything converts it.
constexpr double kLargestArchiveBytes = 9007199254740992.0;

// A whole number of MiB, rounded up; an archive of 0 or 1 bytes counts 0.
std::int64_t SizeInMiB(double bytes) {
    const double size = std::isnan(bytes) ? 0.0 : std::clamp(bytes, 0.0, kLargestArchiveBytes);
    return static_cast<std::int64_t>(std::ceil(size / 1048576.0 - 0.000001));
}

// The longest body accepted for an archive of the list's ArchiveSize; 0 (no limit but the
// download's free-space reserve) when the list gives none (1 is the size of an archive the list
// says nothing about).
std::uint64_t ArchiveBodyLimit(double archiveSize) {
    if (!(archiveSize > 1) || !std::isfinite(archiveSize))
        return 0;
    const double limit =
        std::ceil(std::max(archiveSize * kArchiveMarginFactor, archiveSize + kArchiveMarginBytes));
    return limit < 9.0e18 ? static_cast<std::uint64_t>(limit) : 0;
}

// The size the list gives an archive, as the downloader checks a body that ends with its
// connection against it; 0 where the list gives none (1, or a value that is no size).
std::uint64_t ListedSize(double archiveSize) {
    return archiveSize > 1 && archiveSize < 9.0e18 ? static_cast<std::uint64_t>(archiveSize) : 0;
}

int ClampToInt(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<int>::max()));
}

// A Windows progress bar draws a range of 0 to 0 empty, whatever the position, and clamps its
// position into the range; a QProgressBar draws 0 to 0 as busy and ignores a value outside it.
// So an empty range becomes 0 to 1 held at 0. Ranges beyond what the bar counts are cut there.
constexpr const char* kEmptyRange = "kestromEmptyRange";

void SetBarRange(QProgressBar* bar, std::int64_t upper) {
    bar->setProperty(kEmptyRange, upper <= 0);
    bar->setRange(0, upper > 0 ? ClampToInt(upper) : 1);
    bar->setValue(0);
}

void SetBarPosition(QProgressBar* bar, std::int64_t position) {
    const bool empty = bar->property(kEmptyRange).toBool();
    bar->setValue(empty ? 0 : std::clamp(ClampToInt(position), bar->minimum(), bar->maximum()));
}

SettingsAccess& Settings() {
    return *theApp.GetSettings();
}

// Why a list did not come, for the line of a run that ends with kExitNoList.
constexpr const char* kListNoConnection = "no connection to the update server";
constexpr const char* kListNotSent = "the update server did not send it";
constexpr const char* kListWrongFormat = "it has a wrong format";

// The customer's list is the one from the folder URL that the Server setting names.
bool IsCustomersList(const std::string& folderUrl) {
    return Settings().GetPath(Server) == folderUrl;
}

// The list of a folder URL of the list-source map that did not come: which list it is, its URL
// (as a URL, with slashes, without its user information), why, and the cause as the log's cause
// row gives it (the answer or the transport's error, each piece from outside already hidden),
// when one is known.
std::string MissingList(const std::string& folderUrl, const char* why, const std::string& cause = {}) {
    std::string url = Secrets::OfRequests(Settings().GetCredentials()).HideUserInformation(folderUrl);
    std::replace(url.begin(), url.end(), '\\', '/');
    return std::string(IsCustomersList(folderUrl) ? "the customer's list from " : "the common list from ") +
           url + ": " + why + (cause.empty() ? "" : ": " + cause);
}

// An archive of the job that failed, for the line of a run that ends with kExitSomeFailed: its
// name as the list gives it (a text from outside) and why it failed.
std::string FailureOfArchive(const DBInfo* info, BasesDownloader::tItemResult result,
                             const FailureCause& cause) {
    std::string why = cause.Why();
    if (why.empty())
        why = result == BasesDownloader::irNotUnpacked ? "it could not be unpacked"
                                                       : "it could not be received";
    return (info != nullptr ? Secrets::OfRequests(Settings().GetCredentials()).Hide(info->path)
                            : std::string()) +
           ": " + why;
}

// Why a list was refused as a line quotes it: the parser's reason may quote the list's bytes.
std::string QuotedFromTheList(const std::string& fault) {
    return BoundOutsideText(Secrets::OfRequests(Settings().GetCredentials()).Hide(fault));
}

struct BoxButton {
    QMessageBox::StandardButton button;
    const char* text;
    int result;
};

// The buttons of a box style's low four bits, first the default one, with the captions that a
// Russian system gives them (box 83 asks for «Повтор»).
std::vector<BoxButton> ButtonsOfStyle(unsigned style) {
    switch (style & 0x0F) {
    case platform::MB_OKCANCEL:
        return {{QMessageBox::Ok, "ОК", platform::IDOK}, {QMessageBox::Cancel, "Отмена", platform::IDCANCEL}};
    case platform::MB_YESNO:
        return {{QMessageBox::Yes, "Да", platform::IDYES}, {QMessageBox::No, "Нет", platform::IDNO}};
    case platform::MB_RETRYCANCEL:
        return {{QMessageBox::Retry, "Повтор", platform::IDRETRY},
                {QMessageBox::Cancel, "Отмена", platform::IDCANCEL}};
    default:
        return {{QMessageBox::Ok, "ОК", platform::IDOK}};
    }
}

QMessageBox::Icon IconOfStyle(unsigned style) {
    switch (style & 0xF0) {
    case platform::MB_ICONERROR:
        return QMessageBox::Critical;
    case platform::MB_ICONQUESTION:
        return QMessageBox::Question;
    case platform::MB_ICONWARNING:
        return QMessageBox::Warning;
    case platform::MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

} // namespace

CLumbrakeDlg::CLumbrakeDlg(QWidget* parent) : QDialog(parent), icon(UiResources::LoadImage(128)) {
    BuildControls();
    settingsSheet = new CContainerDialog(this);

    connect(startButton, &QPushButton::clicked, this, &CLumbrakeDlg::OnStartCheck);
    connect(settingsButton, &QPushButton::clicked, this, &CLumbrakeDlg::OnSettings);
    connect(processButton, &QPushButton::clicked, this, [this] { OnProcessUpdates(); });
    connect(stopButton, &QPushButton::clicked, this, &CLumbrakeDlg::OnStop);

    // The queue has emptied when the thread's event dispatcher is about to block.
    connect(QAbstractEventDispatcher::instance(thread()), &QAbstractEventDispatcher::aboutToBlock, this,
            &CLumbrakeDlg::OnQueueEmptied);
    pollTimer.setInterval(kPollInterval);
    connect(&pollTimer, &QTimer::timeout, this, [this] { pollDue = true; });

    if (const int fd = platform::StopSignalFd(); fd >= 0) {
        stopSignalNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(stopSignalNotifier, &QSocketNotifier::activated, this, &CLumbrakeDlg::NoticeStopSignal);
    }
    stopSignalTimer.setInterval(kStopSignalRetry);
    connect(&stopSignalTimer, &QTimer::timeout, this, [this] {
        // Only from the dialog's own loop: the work that a box or sheet interrupted has come
        // back, and nothing of it is left to run.
        if (initialising || QThread::currentThread()->loopLevel() > 1)
            return;
        Interrupt();
    });

    theApp.SetMainWindow(this);
}

CLumbrakeDlg::~CLumbrakeDlg() {
    pollTimer.stop();
    disconnect(QAbstractEventDispatcher::instance(thread()), nullptr, this, nullptr);
    if (theApp.GetMainWindow() == this)
        theApp.SetMainWindow(nullptr);
}

// The controls of template 102, at its rectangles converted with the dialog font's metrics. The
// template's font, "MS Shell Dlg", does not exist here: the application's sans font at the
// template's size stands in for it.
void CLumbrakeDlg::BuildControls() {
    const std::optional<DialogTemplateResource> dialog = UiResources::LoadDialog(102);
    QFont font = QApplication::font();
    font.setPointSize(dialog ? dialog->fontPoints : 8);
    setFont(font);
    const DialogUnits units(font);

    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    const QRect templateRect = dialog ? dialog->rect : QRect(0, 0, 451, 200);
    resize(units.ToPixels(templateRect.size()));

    const auto place = [&](QWidget* widget, int id) {
        widget->setObjectName(QString::number(id));
        const DialogControlResource* control = dialog ? dialog->Control(id) : nullptr;
        if (control == nullptr)
            return;
        widget->setGeometry(units.ToPixels(control->rect));
        widget->setVisible(control->HasStyle(QStringLiteral("WS_VISIBLE")));
        if (auto* button = qobject_cast<QPushButton*>(widget))
            button->setText(control->text);
        if (auto* label = qobject_cast<QLabel*>(widget))
            label->setText(control->text);
    };
    const auto button = [&](int id) {
        auto* widget = new QPushButton(this);
        place(widget, id);
        return widget;
    };
    const auto bar = [&](int id) {
        auto* widget = new QProgressBar(this);
        widget->setTextVisible(false);
        SetBarRange(widget, 0);
        place(widget, id);
        return widget;
    };
    const auto label = [&](int id, Qt::Alignment vertical) {
        auto* widget = new QLabel(this);
        widget->setAlignment(Qt::AlignLeft | vertical);
        place(widget, id);
        return widget;
    };

    // Created in template order, which is also the tab order.
    startButton = button(1000);
    settingsButton = button(1001);
    stopButton = button(1005);
    processButton = button(1006);
    list = new CDBInfoTable(&analyzer, this);
    place(list, 1002);
    overallBar = bar(1003);
    fileBar = bar(1046);
    stateLabel = label(1050, Qt::AlignTop);
    lastCheckLabel = label(1008, Qt::AlignVCenter); // SS_CENTERIMAGE
    minimumSizeFrame = label(1055, Qt::AlignTop);
}

int CLumbrakeDlg::DoModal() {
    OnInitDialog();
    if (endedByItself)
        return result();
    return exec();
}

void CLumbrakeDlg::OnInitDialog() {
    initialising = true;
    state = dsNeedCheck;
    if (!analyzer.LoadVersionMasks()) {
        ReportMessage(77);
        const std::string global = SettingsAccess::GetGlobalFilePath();
        const std::string named = platform::ToNativePath(global);
        const std::optional<std::string> fault = Settings().GetGlobalFileFault();
        theApp.ReportEnd(kExitNotStarted, fault ? "the version masks of global.xml are missing: " + named +
                                                      " cannot be read: " + *fault
                                          : platform::PathFileExists(global)
                                              ? "the version masks of " + named + " are missing or malformed"
                                              : named + " is missing");
        theApp.LogExitCode();
        // Nothing is saved: the settings stay as the previous run left them.
        std::exit(theApp.EndOfProcess());
    }
    const char* modeText = RunModeText(theApp.GetRunMode());
    std::string path, version;
    theApp.GetModuleVersion(path, version);
    if (Settings().GetInt(Vaduvaroravuro, -1) == 1)
        ReportMessage(73);
    ReportMessage(23, path.c_str(), version.c_str(), modeText);
    if (const std::optional<std::string> fault = Settings().GetSettingsFileFault())
        ReportMessage(91, platform::ToNativePath(SettingsAccess::GetSettingsFilePath()).c_str(),
                      fault->c_str());
    if (theApp.GetRunMode() == rmUpdate) {
        if (const std::optional<std::string> problem = UnusableForUpdate()) {
            // Nothing is done; the run marker stays as the previous run left it.
            theApp.ReportEnd(kExitNotStarted, *problem);
            theApp.LogExitCode();
            ReportMessage(71);
            setResult(1);
            endedByItself = true;
            initialising = false;
            return;
        }
    }
    // Written at once, so that a run that dies leaves 1 behind.
    Settings().SetInt(Vaduvaroravuro, 1);
    Settings().Save();

    setWindowTitle(QString::fromUtf8(theApp.GetTitle()));
    setWindowIcon(icon);
    // The smallest window is the template's full client area, which control 1055 covers.
    setMinimumSize(GetCtrlRect(*this, minimumSizeFrame).size());
    layout.Capture(*this);
    LoadPlacement();
    ApplyState();

    if (theApp.GetRunMode() == rmCheck)
        RunAutoCheck();
    else if (theApp.GetRunMode() == rmUpdate)
        RunAutoUpdate();
    // A signal before the dialog's own loop runs ends the run here, without that loop.
    if (platform::StopSignalCaught() && !endedByItself) {
        NoticeStopSignal();
        Interrupt();
    }
    initialising = false;
}

std::optional<std::string> CLumbrakeDlg::UnusableForUpdate() {
    // The defaults in its place would name another server and other folders.
    if (const std::optional<std::string> fault = Settings().GetSettingsFileFault())
        return "the settings file " + platform::ToNativePath(SettingsAccess::GetSettingsFilePath()) +
               " cannot be read: " + *fault;
    // The list files and the settings file are written into the program folder.
    std::string folder;
    GetExeFolder(folder);
    if (!platform::CanRemoveFrom(folder))
        return "the program folder " + platform::ToNativePath(folder) + " cannot be written";
    return std::nullopt;
}

void CLumbrakeDlg::ApplyState() {
    processButton->setText(QString::fromUtf8(state == dsPaused ? kResumeCaption : kProcessCaption));
    stateLabel->setText(QString::fromUtf8(kStateTexts[state]));
    startButton->setEnabled(state == dsNeedCheck || state == dsWaitUser);
    stopButton->setEnabled(state == dsDownloading);
    processButton->setEnabled(state == dsPaused);
    settingsButton->setEnabled(state == dsNeedCheck || state == dsWaitUser);
    lastCheckLabel->setEnabled(state != dsNeedCheck);
    list->SetEditable(state == dsWaitUser);
    if (state == dsChecking || state == dsDownloading)
        pollTimer.start();
    else
        pollTimer.stop();
}

bool CLumbrakeDlg::event(QEvent* event) {
    switch (WindowMessage::MessageOf(event)) {
    case WM_CHECK_FINISHED:
        OnCheckFinished();
        return true;
    case WM_DOWNLOAD_FINISHED:
        OnDownloadFinished();
        return true;
    case WM_DOWNLOAD_PROGRESS:
        OnDownloadProgress();
        return true;
    case WM_MARKS_CHANGED:
        OnMarksChanged(static_cast<WindowMessage*>(event)->LParam());
        return true;
    default:
        break;
    }
    const bool handled = QDialog::event(event);
    pollDue = true;
    return handled;
}

void CLumbrakeDlg::OnQueueEmptied() {
    if (!pollDue)
        return;
    pollDue = false;
    Poll();
}

// At most one of the dialog's own messages waits at any time: a poll follows only an event
// that was not one of them, and only once the queue is empty.
void CLumbrakeDlg::Poll() {
    if (state != dsChecking && state != dsDownloading)
        return;
    if (downloader.GetResults(nullptr)) {
        const tDlgState finished = state;
        state = dsWaitUser;
        WindowMessage::Post(this, finished == dsChecking ? WM_CHECK_FINISHED : WM_DOWNLOAD_FINISHED, 0, 0);
    } else if (state == dsDownloading) {
        WindowMessage::Post(this, WM_DOWNLOAD_PROGRESS, 0, 0);
    }
}

void CLumbrakeDlg::OnMarksChanged(qintptr marked) {
    processButton->setEnabled(marked != 0);
}

void CLumbrakeDlg::OnStop() {
    if (state != dsDownloading)
        return;
    downloader.Pause();
    state = dsPaused;
    ApplyState();
}

void CLumbrakeDlg::OnSettings() {
    settingsSheet->exec();
}

void CLumbrakeDlg::accept() {}

void CLumbrakeDlg::reject() {
    OnCancel();
}

void CLumbrakeDlg::OnCancel() {
    if (state == dsPaused || state == dsDownloading || state == dsConnecting) {
        const char* operation = state == dsConnecting ? kConnectingOperation : kDownloadingOperation;
        if (ReportMessage(17, operation) == platform::IDNO)
            return;
    }
    CloseRun(state);
    SavePlacement();
    QDialog::reject();
    layout.captured = false; // the closing window's size events move nothing
}

void CLumbrakeDlg::CloseRun(tDlgState during) {
    // The worker ends its file first, so that its row completes the line of the file and no
    // temporary file outlives the run; a running check is abandoned the same way.
    downloader.Stop();
    if (during == dsPaused || during == dsDownloading || during == dsConnecting)
        ReportMessage(72, during == dsConnecting ? kConnectingOperation : kDownloadingOperation);
    LogNormalEnd();
}

void CLumbrakeDlg::LogNormalEnd() {
    theApp.LogExitCode();
    ReportMessage(71);
    // Reaches the disk with the save when the application ends.
    Settings().SetInt(Vaduvaroravuro, 2);
}

void CLumbrakeDlg::NoticeStopSignal() {
    if (stopSignalNoticed)
        return;
    stopSignalNoticed = true;
    if (stopSignalNotifier != nullptr)
        stopSignalNotifier->setEnabled(false);
    // Boxes and sheets that wait for an answer go as if closed (a box takes its escape button).
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget != this && widget->isVisible() && widget->isModal())
            if (auto* dialog = qobject_cast<QDialog*>(widget))
                dialog->reject();
    if (!initialising)
        stopSignalTimer.start();
}

void CLumbrakeDlg::Interrupt() {
    stopSignalTimer.stop();
    theApp.ReportEnd(kExitInterrupted, "a stop signal (SIGTERM, SIGINT or SIGHUP) arrived");
    CloseRun(state);
    state = dsWaitUser; // nothing is polled any more
    if (initialising) {
        // As at the end of a -u run: the dialog ends without a modal loop, and no window
        // placement is saved.
        setResult(1);
        endedByItself = true;
        return;
    }
    SavePlacement();
    QDialog::reject();
    layout.captured = false;
}

void CLumbrakeDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape ||
        ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
         QApplication::focusWidget() == nullptr)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------------
// The automatic runs.

bool CLumbrakeDlg::WaitForIdleWorker() {
    // Nothing is dispatched meanwhile, so the polling cannot handle the same job again.
    while (!downloader.GetResults(nullptr)) {
        if (platform::StopSignalCaught()) {
            NoticeStopSignal();
            return false;
        }
        std::this_thread::sleep_for(kIdleTestPause);
    }
    return true;
}

bool CLumbrakeDlg::RunAutoCheck() {
    OnStartCheck();
    if (state != dsChecking) {
        // The downloader would never become idle for a job without a worker; the run goes on
        // without a check.
        ReportMessage(19);
        ReportMessage(74, kWorkerNotStarted);
        theApp.ReportEnd(kExitUnexpected, "the download thread could not be started");
        return false;
    }
    if (!WaitForIdleWorker())
        return false;
    state = dsWaitUser;
    OnCheckFinished();
    return true;
}

void CLumbrakeDlg::RunAutoUpdate() {
    if (RunAutoCheck()) {
        // Every listed base is marked for download and connection, and nobody changes the marks.
        const bool started = OnProcessUpdates();
        if (started) {
            if (WaitForIdleWorker()) {
                state = dsWaitUser;
                OnDownloadFinished();
            }
        } else if (state == dsDownloading) {
            // Message 19 has been raised; the prepared job goes, so that nothing waits for it.
            ReportMessage(74, kWorkerNotStarted);
            theApp.ReportEnd(kExitUnexpected, "the download thread could not be started");
            downloader.Stop();
            platform::RemoveFolder(downloadFolder);
            state = dsWaitUser;
            ApplyState();
        }
    }
    if (platform::StopSignalCaught())
        return; // interrupted: OnInitDialog ends the run
    LogNormalEnd();
    // EndDialog(1) before the modal loop has started; no window placement or column layout is
    // saved.
    setResult(1);
    endedByItself = true;
}

// ---------------------------------------------------------------------------------------------
// The check.

void CLumbrakeDlg::OnStartCheck() {
    ReportMessage(24, NowText(kCheckStartFormat).c_str());
    DownloadTask task;
    GetExeFolder(task.folder);
    task.fullMode = false;
    for (const auto& [url, listFile] : Settings().GetListUrls()) {
        task.urls.push_back(url);
        task.items.push_back(DownloadItem{listFile, -1, std::string(), listFile, DBAnalyzer::kMaxListBytes});
    }
    if (downloader.Prepare(task) && downloader.Start()) {
        ReportMessage(25);
        state = dsChecking;
        list->Clear();
    } else {
        // A job whose worker could not be made must not stay prepared: the next job that is
        // prepared would find the downloader busy.
        downloader.Stop();
    }
    ApplyState();
}

void CLumbrakeDlg::OnCheckFinished() {
    DownloadResults results;
    downloader.GetResults(&results);
    const FailureCause cause = results.causes.empty() ? FailureCause{} : results.causes[0];
    const auto& sources = Settings().GetListUrls();
    const std::string firstUrl = sources.empty() ? std::string() : sources.begin()->first;
    switch (results.GetItemResult(0)) {
    case BasesDownloader::irNoConnection:
        ReportMessage(78);
        if (!cause.Empty())
            ReportMessage(21, cause.Text().c_str());
        theApp.ReportEnd(kExitNoList, MissingList(firstUrl, kListNoConnection, cause.Text()));
        break;
    case BasesDownloader::irFailed:
        // A list that could not be written here was never the server's fault: the file and the
        // system's reason come first.
        if (!cause.file.empty())
            ReportMessage(87, cause.file.c_str(), cause.reason.c_str());
        ReportMessage(79);
        if (!cause.request.empty())
            ReportMessage(21, cause.request.c_str());
        theApp.ReportEnd(kExitNoList, MissingList(firstUrl, kListNotSent, cause.Text()));
        break;
    case BasesDownloader::irDone:
        ReadReceivedLists(results);
        break;
    default:
        break;
    }
    ApplyState();
    // Changes no mark here, but tells the dialog whether any row is marked.
    list->ClearProcessedMarks();
    downloader.Stop();
    downloadIndices.clear();
}

void CLumbrakeDlg::ReadReceivedLists(const DownloadResults& results) {
    // The lists are read before their rows are written, so that each source's row tells what
    // became of its own list: connected only when its list arrived and could be read.
    const bool firstRead = analyzer.LoadList(results.results[0], true);
    const std::string firstFault = analyzer.GetListFault();
    std::vector<std::string> failures(results.results.size());
    std::vector<std::string> causes(results.results.size());
    std::vector<const char*> whyMissing(results.results.size(), nullptr);
    for (std::size_t j = 1; j < results.results.size(); ++j) {
        const BasesDownloader::tItemResult result = results.GetItemResult(static_cast<unsigned>(j));
        if (result != BasesDownloader::irDone) {
            causes[j] = results.causes[j].Text();
            failures[j] = causes[j].empty() ? "список доступных баз в данный момент не доступен" : causes[j];
            whyMissing[j] = result == BasesDownloader::irNoConnection ? kListNoConnection : kListNotSent;
        } else if (firstRead && !analyzer.LoadList(results.results[j], false)) {
            causes[j] = QuotedFromTheList(analyzer.GetListFault());
            failures[j] = "список имеет неверный формат: " + causes[j];
            whyMissing[j] = kListWrongFormat;
        }
    }
    std::size_t j = 0;
    const auto& sources = Settings().GetListUrls();
    const Secrets secrets = Secrets::OfRequests(Settings().GetCredentials());
    for (const auto& source : sources) {
        const std::string url = secrets.HideUserInformation(source.first);
        if (j < failures.size() && !failures[j].empty()) {
            ReportMessage(86, url.c_str(), failures[j].c_str());
            // The customer's list is needed wherever its URL sorts; the common list behind it
            // may fail silently.
            if (IsCustomersList(source.first))
                theApp.ReportEnd(kExitNoList, MissingList(source.first, whyMissing[j], causes[j]));
        } else {
            ReportMessage(26, url.c_str());
        }
        ++j;
    }
    ReportMessage(28);
    ReportMessage(30);
    if (!firstRead) {
        ReportMessage(80);
        const std::string fault = QuotedFromTheList(firstFault);
        ReportMessage(21, fault.c_str());
        theApp.ReportEnd(kExitNoList, MissingList(sources.begin()->first, kListWrongFormat, fault));
        return;
    }

    lastCheckLabel->setText(QString::fromUtf8(NowText(kLastCheckFormat)));
    const int newBases = list->Fill();
    const int rows = list->GetRowCount();
    list->GetMarked(downloadIndices, 0);
    for (const int index : downloadIndices) {
        const DBInfo* info = analyzer.GetAt(static_cast<unsigned>(index));
        if (info == nullptr)
            continue;
        const char* status = info->state == bsNew      ? "новая"
                             : info->state == bsUpdate ? "обновления"
                                                       : "ошибка";
        ReportMessage(32, info->name.c_str(), info->code.c_str(), DateText(info->userDate).c_str(),
                      DateText(info->serverDate).c_str(), status);
    }
    if (rows == 0)
        ReportMessage(12);
    else
        ReportMessage(81, static_cast<unsigned>(newBases), static_cast<unsigned>(rows - newBases));
}

// ---------------------------------------------------------------------------------------------
// Processing, progress, connection and summary.

bool CLumbrakeDlg::OnProcessUpdates() {
    if (state == dsWaitUser) {
        if (!PrepareDownloadJob())
            return false;
    } else if (state != dsPaused) {
        return false;
    }
    const bool started = downloader.Start(); // a new worker, or the resume of the paused one
    if (state != dsPaused && !started)
        ReportMessage(19);
    state = dsDownloading;
    ApplyState();
    return started;
}

bool CLumbrakeDlg::PrepareDownloadJob() {
    DownloadTask task;
    for (const auto& source : Settings().GetListUrls())
        task.urls.push_back(source.first);
    task.fullMode = true;
    cumulativeSizes.assign(1, 0);
    std::int64_t total = 0;
    unsigned updates = 0;
    list->GetMarked(downloadIndices, 0);
    std::vector<int> kept;
    for (const int index : downloadIndices) {
        const DBInfo* info = analyzer.GetAt(static_cast<unsigned>(index));
        if (info == nullptr || (info->state != bsNew && info->state != bsUpdate))
            continue;
        if (info->state == bsUpdate)
            ++updates;
        kept.push_back(index);
        total += SizeInMiB(info->archiveSize);
        cumulativeSizes.push_back(total);
        task.items.push_back(DownloadItem{info->path, static_cast<std::int8_t>(info->type), info->md5,
                                          info->listFile, ArchiveBodyLimit(info->archiveSize),
                                          ListedSize(info->archiveSize)});
    }
    downloadIndices = std::move(kept);
    const auto count = static_cast<unsigned>(task.items.size());
    ReportMessage(34, count, count - updates, updates);

    std::string folder = Settings().GetPath(PathToDownload).value_or(std::string());
    std::string whyNot;
    if (!AppendDateFolder(folder, &whyNot)) {
        ReportMessage(82, folder.c_str());
        if (!downloadIndices.empty()) // a job of nothing fails nothing
            theApp.ReportEnd(kExitSomeFailed, "the download folder of the day " +
                                                  EscapeControlCharacters(platform::ToNativePath(folder)) +
                                                  " " + whyNot);
        return false; // a folder refused is not the run's: the download folder stays as it was
    }
    downloadFolder = folder;
    ReportMessage(35, downloadFolder.c_str());
    task.folder = downloadFolder;
    SetBarRange(overallBar, total);
    lastProgressItem = -1;
    // The downloader is idle while the dialog waits for the user, so the job is taken.
    downloader.Prepare(task);
    return true;
}

void CLumbrakeDlg::OnDownloadProgress() {
    // Until its worker runs, a job's counters are not its own yet: a job that could not start
    // shows the label of its state and leaves the bars and the list as they are.
    if (downloader.GetState() == BasesDownloader::wsPrepared)
        return;
    const std::int64_t now = ClockMs();
    if (now < nextRedrawClock)
        return;
    nextRedrawClock = now + kProgressRedrawMs;

    const std::int32_t mb = downloader.GetMbWritten();
    const std::int32_t item = downloader.GetItemIndex();
    if (item < 0 || static_cast<std::size_t>(item) >= downloadIndices.size())
        return;
    const std::int64_t size = cumulativeSizes[item + 1] - cumulativeSizes[item];
    const std::int64_t done = mb - cumulativeSizes[item];
    const std::int32_t previous = lastProgressItem;
    if (item != lastProgressItem) {
        lastProgressItem = item;
        SetBarRange(fileBar, size);
    }
    const DBInfo* info = analyzer.GetAt(static_cast<unsigned>(downloadIndices[item]));
    stateLabel->setText(QString::fromUtf8(kDownloadingPrefix + (info ? info->path : std::string())));
    SetBarPosition(overallBar, mb);
    SetBarPosition(fileBar, done);
    if (previous != -1)
        for (std::int32_t j = previous; j < item; ++j)
            list->SetProgress(downloadIndices[j], 100);
    // The list shows 1 to 100 and nothing for 0 or less, so the percent is cut to 0..100.
    const std::int64_t percent = done * 100 / (size == 0 ? 1 : size);
    list->SetProgress(downloadIndices[item], static_cast<int>(std::clamp<std::int64_t>(percent, 0, 100)));
}

void CLumbrakeDlg::OnDownloadFinished() {
    state = dsConnecting;
    ApplyState();
    SetBarRange(overallBar, 0);
    SetBarRange(fileBar, 0);

    DownloadResults results;
    downloader.GetResults(&results);
    if (!results.errors.empty())
        ReportMessage(74, results.errors.c_str());
    unsigned failed = 0;
    unsigned notUnpacked = 0;
    // The line that ends a run names the first archive that failed and why: an administrator
    // may have no log to read.
    std::string firstFailure;
    const auto n = static_cast<unsigned>(results.results.size());
    for (unsigned j = 0; j < n && j < downloadIndices.size(); ++j) {
        const int record = downloadIndices[j];
        const BasesDownloader::tItemResult result = results.GetItemResult(j);
        if (firstFailure.empty() && result != BasesDownloader::irDone && result != BasesDownloader::irNoItem)
            firstFailure = FailureOfArchive(analyzer.GetAt(static_cast<unsigned>(record)), result,
                                            j < results.causes.size() ? results.causes[j] : FailureCause{});
        switch (result) {
        case BasesDownloader::irDone:
            analyzer.SetDownloaded(static_cast<unsigned>(record), results.results[j].c_str());
            list->SetProgress(record, 100);
            list->SetResult(record, rrLoaded);
            break;
        case BasesDownloader::irNoConnection:
        case BasesDownloader::irFailed:
            list->SetProgress(record, -1);
            list->SetResult(record, rrNotLoaded);
            ++failed;
            break;
        case BasesDownloader::irNotUnpacked:
            list->SetProgress(record, 100);
            list->SetResult(record, rrNotUnpacked);
            ++notUnpacked;
            break;
        case BasesDownloader::irNoItem:
            break;
        }
    }
    ReportMessage(43, n - failed, failed);
    ReportMessage(50, n - failed - notUnpacked, notUnpacked);

    list->GetMarked(connectIndices, 1);
    const int connected = ConnectBases();
    state = dsWaitUser;
    ApplyState();
    list->ClearProcessedMarks();

    const unsigned left = static_cast<unsigned>(connectIndices.size()) - static_cast<unsigned>(connected);
    if (failed > 0 || notUnpacked > 0 || left > 0)
        theApp.ReportEnd(kExitSomeFailed,
                         FormatString("%u of %u archives not received, %u not unpacked, "
                                      "%u bases not connected",
                                      failed, n, notUnpacked, left) +
                             (firstFailure.empty() ? "" : "; the first failed: " + firstFailure));
    const bool logging = Settings().GetInt(LogEnabled, 0) != 0;
    if (n > 0 && failed == n) {
        ReportMessage(6, logging ? kDetailsInLog : kEnableLog);
    } else if (n > 0 && failed + notUnpacked == n) {
        ReportMessage(7);
    } else {
        ReportMessage(84, n - failed - notUnpacked, n, static_cast<unsigned>(connected), failed, notUnpacked,
                      left);
        if (failed > 0 && failed < n)
            ReportMessage(6, logging ? kSomeBasesFailed : kEnableLog);
    }

    downloader.Stop();
    downloadIndices.clear();
    connectIndices.clear();
    platform::RemoveFolder(downloadFolder); // only an empty folder goes
}

int CLumbrakeDlg::ConnectBases() {
    if (connectIndices.empty())
        return 0;
    ReportMessage(51, static_cast<unsigned>(connectIndices.size()));
    if (IsMainProgramRunning()) {
        // A -u run may have nobody at the screen, visible or not: while box 83 is up the product
        // is tested again and again, and after a bounded wait the run gives up as after Cancel.
        // The box stays up meanwhile for whoever is there. Elsewhere a person answers it.
        const std::chrono::seconds wait =
            platform::ShortenedBound("KESTROM_PRODUCT_WAIT_SECONDS", kProductWait);
        productWatch = {theApp.GetRunMode() == rmUpdate, std::chrono::steady_clock::now() + wait, false};
        while (IsMainProgramRunning()) {
            const int answer = ReportMessage(83);
            if (productWatch.expired) {
                productWatch.active = false;
                ReportMessage(88, static_cast<unsigned>(wait.count()));
                theApp.ReportEnd(kExitSomeFailed,
                                 FormatString("the product stayed open for %u s, no base was connected",
                                              static_cast<unsigned>(wait.count())));
                return 0;
            }
            if (answer == platform::IDCANCEL) {
                productWatch.active = false;
                return 0;
            }
        }
        productWatch.active = false;
    }
    switch (analyzer.PrepareConnection()) {
    case 1:
        ReportMessage(9);
        theApp.ReportEnd(kExitSomeFailed, analyzer.GetFolderProblem() + ", no base was connected");
        return 0;
    case 2:
        ReportMessage(10);
        theApp.ReportEnd(kExitSomeFailed, analyzer.GetFolderProblem() + ", no base was connected");
        return 0;
    case 3:
        connectIndices.clear(); // nothing may be connected, but global.xml is finished all the same
        theApp.ReportEnd(kExitSomeFailed, "global.xml could not be loaded, no base was connected");
        break;
    default:
        break;
    }
    analyzer.SkipDuplicates(connectIndices);
    int count = 0;
    for (const int record : connectIndices) {
        const bool ok = analyzer.ConnectBase(static_cast<unsigned>(record));
        list->SetResult(record, ok ? rrConnected : rrNotConnected);
        if (ok)
            ++count;
    }
    if (analyzer.FinishConnection())
        return count;
    // global.xml was not saved, so the analyser took every base back out of the data folder.
    for (const int record : connectIndices)
        list->SetResult(record, rrNotConnected);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Layout and window placement.

void CLumbrakeDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    ArrangeControls();
}

void CLumbrakeDlg::ArrangeControls() {
    if (!layout.captured)
        return;
    const QRect client = GetCtrlRect(*this, nullptr);
    const int right = client.width() - layout.rightMargin;

    settingsButton->move(right - settingsButton->width(), settingsButton->y());
    startButton->move(settingsButton->x() - layout.startOffset, settingsButton->y());
    processButton->move(right - processButton->width(),
                        client.height() - layout.bottomMargin - processButton->height());
    stopButton->move(processButton->x() - layout.stopOffset, processButton->y());

    const int width = right - overallBar->x();
    int y = processButton->y() - layout.gapAboveButtons - overallBar->height();
    overallBar->setGeometry(overallBar->x(), y, width, overallBar->height());
    y -= layout.gapBetweenBars + fileBar->height();
    fileBar->setGeometry(fileBar->x(), y, width, fileBar->height());
    y -= layout.gapAboveBars + stateLabel->height();
    stateLabel->setGeometry(stateLabel->x(), y, width, stateLabel->height());
    list->setGeometry(list->x(), list->y(), width, y - layout.gapAboveLabel - list->y());
    update();
}

// The placement is the window's client rectangle on the screen, as the window system reports
// it without its frame, so that it comes back the same whatever frame a window manager draws.
void CLumbrakeDlg::LoadPlacement() {
    const int x = Settings().GetMainWindowInt("PosX0", -1);
    const int y = Settings().GetMainWindowInt("PosY0", -1);
    const int width = Settings().GetMainWindowInt("Xsize", -1);
    const int height = Settings().GetMainWindowInt("Ysize", -1);
    // Sizes below the minimum (the -1 of a first start included) give the smallest window.
    setGeometry(x, y, std::max(width, minimumWidth()), std::max(height, minimumHeight()));
    // A placement saved on a screen that is gone comes back on the primary screen.
    bool onScreen = false;
    for (const QScreen* screen : QGuiApplication::screens())
        onScreen = onScreen || screen->availableGeometry().intersects(geometry());
    if (!onScreen)
        if (const QScreen* primary = QGuiApplication::primaryScreen())
            move(primary->availableGeometry().topLeft());
    list->LoadLayout();
}

void CLumbrakeDlg::SavePlacement() {
    // A minimised window saves the position and size it is restored to; a maximised one its
    // maximised rectangle.
    const QRect placement = isMinimized() && !isMaximized() ? normalGeometry() : geometry();
    Settings().SetMainWindowInt("PosX0", placement.x());
    Settings().SetMainWindowInt("PosY0", placement.y());
    Settings().SetMainWindowInt("Xsize", placement.width());
    Settings().SetMainWindowInt("Ysize", placement.height());
    list->SaveLayout();
}

// ---------------------------------------------------------------------------------------------
// The owner of message boxes.

int CLumbrakeDlg::ShowMessageBox(const std::string& text, const std::string& caption, unsigned style) {
    // Widgets exist on the UI thread only; the worker raises log rows, never boxes.
    if (QThread::currentThread() != thread())
        return platform::IDOK;
    const std::vector<BoxButton> buttons = ButtonsOfStyle(style);
    // After a stop signal nobody is asked any more: every box takes its escape button.
    if (platform::StopSignalCaught())
        return buttons.back().result;
    QMessageBox box(IconOfStyle(style), QString::fromUtf8(caption), QString::fromUtf8(text),
                    QMessageBox::NoButton, this);
    box.setWindowModality(Qt::ApplicationModal);
    std::vector<QPushButton*> pushButtons;
    for (const BoxButton& b : buttons) {
        pushButtons.push_back(box.addButton(b.button));
        pushButtons.back()->setText(QString::fromUtf8(b.text));
    }
    box.setDefaultButton(buttons.front().button);
    QTimer productTest;
    if (productWatch.active && (style & 0x0F) == platform::MB_RETRYCANCEL) {
        // Box 83: Retry once the product has ended, Cancel once the wait is over.
        productTest.setInterval(kProductTestInterval);
        connect(&productTest, &QTimer::timeout, &box, [this, &pushButtons] {
            if (!IsMainProgramRunning()) {
                pushButtons.front()->click();
            } else if (std::chrono::steady_clock::now() >= productWatch.deadline) {
                productWatch.expired = true;
                pushButtons.back()->click();
            }
        });
        productTest.start();
    }
    box.exec();
    const QMessageBox::StandardButton pressed = box.standardButton(box.clickedButton());
    for (const BoxButton& b : buttons)
        if (b.button == pressed)
            return b.result;
    // Closed without a button: the box's escape button, which is its last one.
    return buttons.back().result;
}
