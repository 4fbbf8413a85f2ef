#pragma once
// The main dialog: the program's one window while it runs, built from dialog template 102. It
// owns the analyser, the downloader, the list of bases and the settings sheet, and is a state
// machine of six states that decides which buttons work and whether the list can be edited.
//
// The downloader's worker never talks to the dialog: the dialog polls the downloader whenever
// the event queue has emptied after an event that reached it (and every 100 ms while a check or
// download runs, so that a quiet window still notices the end of a job), and posts itself
// WM_CHECK_FINISHED, WM_DOWNLOAD_FINISHED or WM_DOWNLOAD_PROGRESS. The state leaves dsChecking or
// dsDownloading before the message is posted, so the end of a job is handled exactly once.
//
// For -r and -u the dialog starts the work inside its initialisation and waits there for the
// worker, dispatching no events, before the window is first shown; a -u run then ends the dialog
// by itself. The dialog is theApp's owner of message boxes for as long as it exists. UI thread
// only.
//
// A stop signal (platform/StopSignals.h) is handled as the close box in the state the dialog is
// in, answered yes and without a box: boxes and sheets that wait for an answer go as if closed,
// no new box is shown, and once the work in hand has come back to the dialog's own loop (or to
// the end of the automatic run) the worker is stopped and waited for, rows 72 (for the state the
// stop runs in) and 71 are logged, the run marker is set, and the run ends with kExitInterrupted.
#include "app/DlgLayout.h"
#include "engine/BasesDownloader.h"
#include "engine/DBAnalyzer.h"
#include "platform/MessageBox.h"

#include <QDialog>
#include <QIcon>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CContainerDialog;
class CDBInfoTable;
class QLabel;
class QProgressBar;
class QPushButton;
class QSocketNotifier;

enum tDlgState {
    dsNeedCheck = 0,
    dsWaitUser = 1,
    dsPaused = 2,
    dsChecking = 3,
    dsDownloading = 4,
    dsConnecting = 5,
};

class CLumbrakeDlg : public QDialog, public platform::MessageBoxOwner {
    Q_OBJECT
public:
    explicit CLumbrakeDlg(QWidget* parent = nullptr);
    // The downloader goes first, so a worker that still runs is stopped before the analyser and
    // the list go.
    ~CLumbrakeDlg() override;

    // Initialises the dialog (the automatic runs of -r and -u included) and runs it modally.
    // When the version masks are missing the process ends here with exit code 0. The result of
    // a -u run is 1.
    int DoModal();

    // A modal box over the dialog, application-modal; the style's buttons and icon as in
    // Windows, the button pressed as IDOK, IDCANCEL, IDRETRY, IDYES or IDNO.
    int ShowMessageBox(const std::string& text, const std::string& caption, unsigned style) override;

protected:
    // Dispatch of the dialog's four window messages; every other event makes the next empty
    // queue poll the worker.
    bool event(QEvent* event) override;
    // Esc never closes the dialog; Enter does nothing while no widget has the focus.
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The IDOK command never closes the dialog.
    void accept() override;
    // The close box, Alt+F4 and the system menu's Close.
    void reject() override;

private:
    void BuildControls();
    void OnInitDialog();
    void ApplyState();
    void OnQueueEmptied();
    void Poll();
    void OnMarksChanged(qintptr marked);
    void OnStop();
    void OnSettings();
    void OnCancel();
    // The end of a run closed in `during`: the worker is stopped and waited for (its file fails
    // and its temporary file goes), then message 72 while downloading, paused or connecting, and
    // the normal end.
    void CloseRun(tDlgState during);
    // Message 89 with the exit code when the run did not end well, message 71 and the run
    // marker 2: the end of a run that ended normally.
    void LogNormalEnd();
    // A -u run that cannot work here (settings file unreadable, program folder cannot be
    // written): the reason, or null.
    std::optional<std::string> UnusableForUpdate();

    // A stop signal has arrived: lets every box and sheet go, and has the run interrupted once
    // that is safe. Idempotent.
    void NoticeStopSignal();
    // The close of a stop signal (see the header comment).
    void Interrupt();

    // The automatic runs; RunAutoCheck is false when its check could not start or a stop signal
    // came.
    bool RunAutoCheck();
    void RunAutoUpdate();
    // Blocks until the downloader is idle, testing it every few milliseconds; false when a stop
    // signal came first.
    bool WaitForIdleWorker();

    void OnStartCheck();
    void OnCheckFinished();
    void ReadReceivedLists(const struct DownloadResults& results);

    // True when a worker was started (a new job or the resume of a paused one).
    bool OnProcessUpdates();
    bool PrepareDownloadJob();
    void OnDownloadProgress();
    void OnDownloadFinished();
    int ConnectBases();

    void ArrangeControls();
    void LoadPlacement();
    void SavePlacement();

    tDlgState state = dsNeedCheck;
    QIcon icon;
    CDBInfoTable* list = nullptr;
    QLabel* minimumSizeFrame = nullptr;
    QPushButton* settingsButton = nullptr;
    QPushButton* startButton = nullptr;
    QProgressBar* overallBar = nullptr;
    QProgressBar* fileBar = nullptr;
    QPushButton* stopButton = nullptr;
    QPushButton* processButton = nullptr;
    QLabel* stateLabel = nullptr;
    QLabel* lastCheckLabel = nullptr;
    CContainerDialog* settingsSheet = nullptr;
    DBAnalyzer analyzer;
    std::vector<int> downloadIndices; // item j of the download job is record downloadIndices[j]
    std::vector<int> connectIndices;
    std::vector<std::int64_t> cumulativeSizes; // MiB: 0, then the running sum of the job's archives
    std::int32_t lastProgressItem = -1;
    std::int64_t nextRedrawClock = 0; // milliseconds of the steady clock
    std::string downloadFolder;
    BasesDownloader downloader;
    DlgLayout layout;

    QTimer pollTimer;           // runs while a check or download runs
    bool pollDue = false;       // an event reached the dialog since the last poll
    bool endedByItself = false; // a -u run ended the dialog inside its initialisation
    bool initialising = false;  // inside OnInitDialog (and its automatic runs)

    QSocketNotifier* stopSignalNotifier = nullptr;
    QTimer stopSignalTimer; // runs from a stop signal until it can be handled
    bool stopSignalNoticed = false;

    // Box 83 of a -u run while it is up: the product is tested again regularly, and the box goes
    // by itself once the product has ended (Retry) or the deadline has passed (Cancel,
    // `expired`).
    struct ProductWatch {
        bool active = false;
        std::chrono::steady_clock::time_point deadline;
        bool expired = false;
    } productWatch;
};
