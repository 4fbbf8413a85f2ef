// The main window at work, in this process and offscreen, against the test HTTP server on
// loopback, driven as its user drives it:
// - a check of two lists of 2,000 bases each: the time from pressing "Запустить проверку" to the
//   filled list (best of three; target <= 0.5 s);
// - the CPU time of the UI thread while a 128 MiB archive downloads at about 25 MB/s (target
//   <= 5 % of a core), and during a 10 s pause of that download ("Остановить"; target <= 0.01 s,
//   also for the whole process).
#include "app/LumbrakeDlg.h"
#include "foundation/LumbrakeApp.h"
#include "support/EngineTest.h"
#include "support/HttpTestServer.h"
#include "support/ProgramFolder.h"
#include "support/RarWriter.h"
#include "support/TempFolder.h"
#include "tools/DialogDriver.h"
#include "tools/SampleTree.h"

#include <kestrom_config.h>

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;

constexpr int kBasesPerList = 2000;
constexpr std::uint64_t kArchiveBytes = 128ull << 20;

// Reads the CPU time of the calling thread only, which here is the thread running the dialog
// script; seconds and nanoseconds are joined into one double.
double ThreadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// RUSAGE_SELF sums user and system time over all threads of this process, so the download worker's
// time counts here, unlike in ThreadCpu.
double ProcessCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Builds 4,000 bases, where base i has type i % 5 and code "B%05d"; for example, i = 7 gives type
// 2, shown as type 3, with the code B00007 and the file B00007.xki. The last field is true for i
// >= 2000, which splits them into two lists of kBasesPerList each.
std::vector<sample::SampleBase> ManyBases() {
    static const char* const extensions[5] = {"xkr", "xks", "xki", "xknx", "xkt"};
    std::vector<sample::SampleBase> bases;
    for (int i = 0; i < 2 * kBasesPerList; ++i) {
        const int type = i % 5;
        char code[16];
        std::snprintf(code, sizeof code, "B%05d", i);
        bases.push_back({"База номер " + std::to_string(i), code, type + 1, "Тип " + std::to_string(type + 1), "4.1.0",
                         "01.12.2026", std::string(code) + ".rar", code, std::string(code) + "." + extensions[type], 16,
                         i >= kBasesPerList});
    }
    return bases;
}

// One modal run of the main dialog driven by the script.
void RunDialog(const std::function<void(CLumbrakeDlg&, DialogDriver&)>& script) {
    CLumbrakeDlg dialog;
    DialogDriver driver(dialog);
    // Close runs after the script in every case, so DoModal below returns even when a script
    // leaves early, as the download one does.
    driver.Run([&] {
        script(dialog, driver);
        driver.Close();
    });
    dialog.DoModal();
}

} // namespace

int main(int argc, char** argv) {
    // This must be set before QApplication is built, because the platform plugin is chosen at
    // construction.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // This comes after QApplication, whose construction sets the locale from the environment, so
    // C.UTF-8 wins for character handling.
    std::setlocale(LC_CTYPE, "C.UTF-8");

    testsupport::ProgramFolder program;
    testsupport::TempFolder www;
    sample::WriteServerFolder(www.Native(), ManyBases());
    sample::WriteProgramFolder(program.Native(), {});
    testsupport::HttpTestServer server(www.Native());
    // Requests for the common list host are served from the same folder, and the proxy entries
    // below name the server's own address and port.
    server.MapHost(KESTROM_COMMON_LIST_HOST, www.Native());
    testsupport::WriteSettingsFile(program.Native(), {{"Server", server.Url() + "/update"},
                                                      {"ProxyServerRegim", "2"},
                                                      {"ProxyHttp", "127.0.0.1"},
                                                      {"ProxyServerPort", std::to_string(server.Port())}});
    theApp.InitTitle();
    theApp.SetRunMode(rmManual);

    // Only runs that reach the full 4,000 rows within 60 s add a time, and the smallest one is
    // reported after the sort.
    std::vector<double> fills;
    for (int run = 0; run < 3; ++run)
        RunDialog([&](CLumbrakeDlg&, DialogDriver& driver) {
            QElapsedTimer clock;
            clock.start();
            driver.Press(QString::fromUtf8("Запустить проверку"));
            if (driver.RunUntil([&] { return driver.ListRows() == 2 * kBasesPerList; }, 60000, 1))
                fills.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e9);
            // Waits for the driver to see a box, so that each run has finished its check before
            // the dialog closes.
            driver.RunUntil([&] { return !driver.Boxes().empty(); }, 60000);
        });

    // One base of 128 MiB, sent in 256 KiB pieces 10 ms apart.
    const sample::SampleBase big{"Большая база", "BIG", 1, "Нормативная база", "4.1.0", "01.12.2026", "big.rar",
                                 "BIG", "big.xkr", kArchiveBytes, false};
    // The server folder is rewritten with the one big base only, so the next check lists exactly
    // one row.
    fs::remove_all(www.Native() / "update");
    sample::WriteServerFolder(www.Native(), {big});
    // 128 MiB in 256 KiB pieces makes 512 pieces, and with 10 ms between them that is at least
    // 5.12 s of delay alone.
    server.SetBehaviour("/update/big.rar", {.chunkSize = 256 * 1024, .chunkDelay = std::chrono::milliseconds(10)});
    // A pause CPU of -1 means no pause was measured, which is checked when printing.
    double downloadCpu = 0, downloadWall = 0, pauseUiCpu = -1, pauseProcessCpu = -1;
    bool completed = false;
    RunDialog([&](CLumbrakeDlg&, DialogDriver& driver) {
        driver.Press(QString::fromUtf8("Запустить проверку"));
        driver.RunUntil([&] { return !driver.Boxes().empty() && driver.ListRows() == 1; }, 60000);
        // Completion is seen as one more box than this count.
        const std::size_t boxesBefore = driver.Boxes().size();
        // Both phases add their CPU and wall time to the same totals, so the 2 s before the pause
        // and the time after it count, while the pause and its 500 ms settling do not.
        auto phase = [&](const std::function<bool()>& until, int limitMs) {
            const double cpu = ThreadCpu();
            QElapsedTimer clock;
            clock.start();
            const bool held = driver.RunUntil(until, limitMs, 100);
            downloadCpu += ThreadCpu() - cpu;
            downloadWall += static_cast<double>(clock.nsecsElapsed()) / 1e9;
            return held;
        };
        // The button is enabled once the list has reported its marks, just after the box.
        if (!driver.RunUntil([&] { return driver.Press(QString::fromUtf8("Обработать обновления")); }, 10000))
            return;
        // The condition never holds, so this always runs the full 2 s.
        phase([] { return false; }, 2000);
        if (driver.Press(QString::fromUtf8("Остановить"))) {
            driver.RunUntil([] { return false; }, 500); // the worker finishes its block
            const double ui = ThreadCpu();
            const double process = ProcessCpu();
            // The condition never holds, so all 10 s of the pause are measured.
            driver.RunUntil([] { return false; }, 10000, 10000);
            pauseUiCpu = ThreadCpu() - ui;
            pauseProcessCpu = ProcessCpu() - process;
            driver.Press(QString::fromUtf8("Продолжить"));
        }
        completed = phase([&] { return driver.Boxes().size() > boxesBefore; }, 300000);
    });

    std::sort(fills.begin(), fills.end());
    bool pass = true;
    // An op starting with '<' means <=, and anything else means >=.
    auto line = [&](const char* what, double value, const char* op, double limit, const char* unit) {
        const bool ok = op[0] == '<' ? value <= limit : value >= limit;
        pass = pass && ok;
        std::printf("  %-52s %9.4f %-5s (target %s %g)  %s\n", what, value, unit, op, limit, ok ? "PASS" : "FAIL");
    };
    std::printf("main window, offscreen, test HTTP server on loopback\n");
    auto failed = [&](const char* what) {
        std::printf("  %s  FAIL\n", what);
        pass = false;
    };
    if (fills.empty())
        failed("the check of 2 x 2,000 bases did not fill the list");
    else
        line("check of 2 x 2,000 bases to the filled list", fills.front(), "<=", 0.5, "s");
    // The wall-time check also keeps the share below from dividing by zero.
    if (!completed || downloadWall <= 0)
        failed("the download of the 128 MiB archive did not complete");
    else
        line("UI thread while downloading (share of one core)", 100 * downloadCpu / downloadWall, "<=", 5, "%");
    if (pauseUiCpu < 0) {
        failed("the download could not be paused");
    } else {
        line("UI thread during a 10 s pause", pauseUiCpu, "<=", 0.01, "CPU-s");
        line("whole process during a 10 s pause", pauseProcessCpu, "<=", 0.01, "CPU-s");
    }
    return pass ? 0 : 1;
}
