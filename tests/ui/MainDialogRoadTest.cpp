// The main dialog's road by hand and in the automatic runs: check, list, marks, processing with
// progress, connection and summary, against the test server and a temporary program folder.
#include "MainDialogFixture.h"

#include "platform/MessageBox.h"

#include <limits>
#include <optional>
#include <regex>

namespace uitest {
namespace {

// The closing row each run must end its log with; tests compare the log's tail of exactly this
// length.
const std::string kRow71 = "Работа программы завершена.\n***";
// A log row that a normal update run must not contain.
const std::string kRow73 = "Внимание! Предыдущий сеанс работы был аварийно завершен.";
// The box shown while the product is held; these tests answer it with Retry or Cancel.
const char* const kBox83 =
    "Запущена программа, для которой производится обновление баз. Закройте программу и нажмите "
    "кнопку  «Повтор»";

// Builds the summary box text with "\r\n" between its lines. The arguments follow the box's order,
// for example Summary(1, 2, 1, 1, 0, 0) for one of two downloads failing and the other base
// connected.
QString Summary(int loaded, int of, int connected, int notLoaded, int notUnpacked, int notConnected) {
    return QStringLiteral(
               "Всего загружено баз: %1 из %2\r\nВсего подключено баз: %3\r\nНе удалось загрузить баз: "
               "%4\r\nНе удалось распаковать баз: %5\r\nНе удалось подключить баз: %6")
        .arg(loaded)
        .arg(of)
        .arg(connected)
        .arg(notLoaded)
        .arg(notUnpacked)
        .arg(notConnected);
}

class Road : public MainDialogTest {
protected:
    // Start, Settings, Stop and Process enabled.
    std::vector<bool> Buttons() const {
        return {Button(1000)->isEnabled(), Button(1001)->isEnabled(), Button(1005)->isEnabled(),
                Button(1006)->isEnabled()};
    }

    // A customer's list of a new base A1, an update B2 of an installed base and a new base C3, and
    // a common list of a new base D4.
    void ServeFourBases() {
        // B2 is installed with the date 01.01.2024 at Old\B2.xkr. The list serves it with a later
        // date, so it counts as an update, and its old file is later expected under
        // Backup\<kToday>\Old\B2.xkr.
        WriteGlobal({Install("B2", "Old\\B2.xkr", "01.01.2024")});
        // The second argument is the common list; it holds only D4.
        ServeLists({Base("A1"), Base("B2"), Base("C3")}, {Base("D4", "10.01.2024", true)});
    }

    // Converts the backslash path to the platform's form and checks that the file exists before
    // reading it, so a missing file yields false instead of a failed read.
    bool FileHolds(const std::string& relative, const std::string& bytes) const {
        const fs::path path = program.File(platform::ToNativePath(relative));
        return fs::exists(path) && testsupport::ReadFile(path) == bytes;
    }
};

TEST_F(Road, ByHandCheckMarksProcessConnectAndSummary) {
    ServeFourBases();
    const int result = RunDialog(
        [&] {
            EXPECT_EQ(StateText(), Q(kNeedCheck));
            // Before a check only Start and Settings are on.
            EXPECT_EQ(Buttons(), (std::vector<bool>{true, true, false, false}));
            // The last-check label is disabled until a check has run; afterwards it carries the
            // check's date.
            EXPECT_FALSE(Label(1008)->isEnabled());
            EXPECT_EQ(dialog->windowTitle(), Q("Trelvane - обновление сметно-нормативных баз"));
            EXPECT_TRUE(LogHas("Режим запуска: ручной\n"));

            Check();
            // A1, C3 and D4 are new and B2 is the update, giving 3 and 1.
            ASSERT_EQ(BoxTexts(), QStringList{Q("Обнаружены новые базы: 3, обновления баз: 1")});
            EXPECT_EQ(boxes->Boxes()[0].icon, QMessageBox::Information);
            ASSERT_EQ(List()->GetRowCount(), 4);
            EXPECT_TRUE(Label(1008)->text().startsWith(Q("Последняя проверка обновлений: 15.03.2024 ")));
            EXPECT_TRUE(Label(1008)->isEnabled());
            EXPECT_TRUE(testsupport::RunEventsUntil([&] { return Button(1006)->isEnabled(); }))
                << "the list's marks enable Process";
            EXPECT_TRUE(
                LogHas("    База: База B2    Код базы: B2    Дата обновления текущей базы: 01.01.2024    "
                       "Дата обновления базы на сервере: 10.01.2024    Статус: обновления\n"));
            EXPECT_TRUE(LogHas("    База: База A1    Код базы: A1    Дата обновления текущей базы:     "
                               "Дата обновления базы на сервере: 10.01.2024    Статус: новая\n"));

            // Every row unmarked: Process goes off; one row marked again: on.
            for (int row = 0; row < 4; ++row)
                List()->SetMark(row, colDownload, maNo);
            EXPECT_TRUE(testsupport::RunEventsUntil([&] { return !Button(1006)->isEnabled(); }));
            // Marking Connect on A1, B2 and D4 brings exactly these three back into the job. C3
            // stays out, and after the job its Download cell reads "Нет".
            for (const char* code : {"A1", "B2", "D4"})
                List()->SetMark(RowOf(code), colConnect, maYes);

            Process();
            // Only the check's box and the summary box appear.
            EXPECT_EQ(BoxTexts().size(), 2);
            // Summary(3, 3, 3, 0, 0, 0): three of three loaded and all three connected.
            EXPECT_EQ(BoxTexts().value(1), Summary(3, 3, 3, 0, 0, 0));
            for (const char* code : {"A1", "B2", "D4"}) {
                EXPECT_EQ(Cell(RowOf(code), colResult), Q("Подключена")) << code;
                EXPECT_EQ(Cell(RowOf(code), colProgress), Q("100")) << code;
                // A connected row's Download cell is emptied.
                EXPECT_EQ(Cell(RowOf(code), colDownload), QString()) << code;
            }
            EXPECT_EQ(Cell(RowOf("C3"), colResult), QString());
            EXPECT_EQ(Cell(RowOf("C3"), colDownload), Q("Нет"));
            // After the job the buttons are back to their state before the check, and the overall
            // bar is back at 0.
            EXPECT_EQ(Buttons(), (std::vector<bool>{true, true, false, false}));
            EXPECT_EQ(Bar(1003)->value(), 0);
        },
        {QMessageBox::Ok, QMessageBox::Ok});
    // Closing by hand gives Rejected, unlike the automatic runs, whose DoModal returns 1.
    EXPECT_EQ(result, QDialog::Rejected);

    // Three updates were fetched: A1 and D4 are new and B2 is the update.
    EXPECT_TRUE(LogHas("Получение обновлений баз: 3,\tиз них: новых баз - 2, обновлений - 1\n"));
    EXPECT_TRUE(LogHas("Получено обновлений баз: 3, количество нескаченных обновлений баз: 0.\n"));
    EXPECT_TRUE(LogHas("Производится подключение баз: 3\n"));
    EXPECT_TRUE(
        LogHas("Всего загружено баз: 3 из 3, всего подключено баз: 3, не удалось загрузить баз: 0, не "
               "удалось распаковать баз: 0, не удалось подключить баз: 0 \n"));
    EXPECT_EQ(Log().substr(Log().size() - kRow71.size()), kRow71);
    EXPECT_TRUE(FileHolds("Data\\A1\\A1.xkr", "new base A1"));
    EXPECT_TRUE(FileHolds("Data\\D4\\D4.xkr", "new base D4"));
    EXPECT_TRUE(FileHolds("Data\\B2\\B2.xkr", "new base B2"));
    EXPECT_TRUE(FileHolds("Backup\\" + std::string(kToday) + "\\Old\\B2.xkr", "old base B2"));
    EXPECT_FALSE(fs::exists(program.File("Data/Download/" + std::string(kToday))))
        << "the emptied download folder of the day goes";
    ASSERT_TRUE(InstalledOnDisk("A1"));
    // B2's installed date becomes the server's 10.01.2024.
    EXPECT_EQ(InstalledOnDisk("B2")->userDate, enginetest::Date(10, 1, 2024));
    EXPECT_FALSE(InstalledOnDisk("C3"));
    EXPECT_EQ(SavedRunMarker(), 2);
    // A run by hand saves its window size; an update run saves no placement.
    EXPECT_GT(SavedMainWindowInt("Xsize"), 0);
}

// With no one to ask, the update run connects all four listed bases, C3 included. It shows no box
// and closes the dialog itself, with 1.
TEST_F(Road, UpdateRunConnectsEveryListedBaseUnattendedAndEndsByItself) {
    ServeFourBases();
    theApp.SetRunMode(rmUpdate);
    CLumbrakeDlg& dlg = MakeDialog();
    EXPECT_EQ(dlg.DoModal(), 1);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(boxes->Boxes().empty()) << BoxTexts().join('|').toStdString();
    for (const char* code : {"A1", "B2", "C3", "D4"})
        EXPECT_TRUE(
            FileHolds("Data\\" + std::string(code) + "\\" + code + ".xkr", "new base " + std::string(code)))
            << code;
    EXPECT_TRUE(FileHolds("Backup\\" + std::string(kToday) + "\\Old\\B2.xkr", "old base B2"));
    const std::string log = Log();
    EXPECT_NE(log.find("Режим запуска: автоматический(проверки и установки обновлений)\n"),
              std::string::npos);
    EXPECT_NE(log.find("всего подключено баз: 4,"), std::string::npos);
    // The run ends normally, so the log has no row about an abnormal end of the previous session.
    EXPECT_EQ(log.find(kRow73), std::string::npos);
    EXPECT_EQ(log.substr(log.size() - kRow71.size()), kRow71);
    EXPECT_EQ(SavedRunMarker(), 2);
    EXPECT_EQ(SavedMainWindowInt("PosX0"), -100) << "an update run saves no placement";
    EXPECT_EQ(SavedMainWindowInt("Col0 size"), -100) << "nor the column layout";
}

TEST_F(Road, UpdateRunWaitsForTheAnswerToTheRunningProduct) {
    ServeLists({Base("A1")});
    // The product is held, so connection meets kBox83.
    HoldProduct();
    theApp.SetRunMode(rmUpdate);
    CLumbrakeDlg& dlg = MakeDialog({QMessageBox::Retry});
    // The hook releases the product as soon as the box is answered, so the Retry finds it closed
    // and A1 gets connected.
    boxes->SetHook([&](const testsupport::AnsweredBox&) { productMutex.reset(); });
    EXPECT_EQ(dlg.DoModal(), 1);
    ASSERT_EQ(BoxTexts(), QStringList{Q(kBox83)});
    EXPECT_EQ(boxes->Boxes()[0].icon, QMessageBox::Critical);
    // The box offers exactly the two buttons, in this order.
    EXPECT_EQ(boxes->Boxes()[0].buttons, (QStringList{Q("Повтор"), Q("Отмена")}));
    EXPECT_EQ(boxes->Boxes()[0].caption, Q("Установка обновлений"));
    EXPECT_TRUE(FileHolds("Data\\A1\\A1.xkr", "new base A1"));
    EXPECT_TRUE(LogHas("    Обнаружена запущенная программа. Ожидание закрытия программы…\n"));
}

// A check run checks before the window is shown: its box is answered while the parent is still
// hidden. It then waits in kWaitUser with two rows and downloads nothing.
TEST_F(Road, CheckRunChecksBeforeTheWindowShowsAndThenWaitsForTheUser) {
    ServeLists({Base("A1"), Base("B2")});
    theApp.SetRunMode(rmCheck);
    RunDialog(
        [&] {
            EXPECT_EQ(StateText(), Q(kWaitUser));
            EXPECT_EQ(List()->GetRowCount(), 2);
            ASSERT_EQ(BoxTexts(), QStringList{Q("Обнаружены новые базы: 2, обновления баз: 0")});
            EXPECT_FALSE(boxes->Boxes()[0].parentVisible) << "answered before the window was shown";
            EXPECT_TRUE(testsupport::RunEventsUntil([&] { return Button(1006)->isEnabled(); }));
        },
        {QMessageBox::Ok});
    EXPECT_TRUE(LogHas("Режим запуска: проверки\n"));
    EXPECT_FALSE(fs::exists(program.File("Data/A1")));
    EXPECT_EQ(SavedRunMarker(), 2);
}

// While the product is held, the job shows kBox83 twice: Retry leads to a second box, and Cancel
// ends the job with both bases loaded but not connected. Those rows read "Загружена", keep Connect
// "Да" and leave Data/A1 absent. Once the product is released, the next Process downloads nothing
// and connects both.
TEST_F(Road, RunningProductRetryThenCancelLeavesBasesForALaterConnection) {
    ServeLists({Base("A1"), Base("B2")});
    HoldProduct();
    RunDialog(
        [&] {
            Check();
            Process();
            EXPECT_EQ(BoxTexts(), (QStringList{Q("Обнаружены новые базы: 2, обновления баз: 0"), Q(kBox83),
                                               Q(kBox83), Summary(2, 2, 0, 0, 0, 2)}));
            for (const char* code : {"A1", "B2"}) {
                EXPECT_EQ(Cell(RowOf(code), colResult), Q("Загружена")) << code;
                EXPECT_EQ(Cell(RowOf(code), colDownload), QString()) << code;
                EXPECT_EQ(Cell(RowOf(code), colConnect), Q("Да")) << code;
            }
            EXPECT_FALSE(fs::exists(program.File("Data/A1")));

            // The product has closed: Process runs a job of no archives and connects both.
            productMutex.reset();
            Process();
            // The fifth box (index 4): no archives loaded, two connected.
            EXPECT_EQ(BoxTexts().value(4), Summary(0, 0, 2, 0, 0, 0));
            EXPECT_EQ(Cell(RowOf("A1"), colResult), Q("Подключена"));
        },
        {QMessageBox::Ok, QMessageBox::Retry, QMessageBox::Cancel, QMessageBox::Ok, QMessageBox::Ok});
    EXPECT_TRUE(FileHolds("Data\\A1\\A1.xkr", "new base A1"));
    // The second job fetched no archives.
    EXPECT_TRUE(LogHas("Получение обновлений баз: 0,\tиз них: новых баз - 0, обновлений - 0\n"));
    EXPECT_TRUE(LogHas("Получено обновлений баз: 0, количество нескаченных обновлений баз: 0.\n"));
    // The download folder of the day is gone once the second job has connected its contents.
    EXPECT_FALSE(fs::exists(program.File("Data/Download/" + std::string(kToday))));
}

// ---------------------------------------------------------------------------------------------
// The summary of a run.

enum class Served { Good, Missing, WithoutBaseFile };

struct SummaryCase {
    const char* what;
    friend void PrintTo(const SummaryCase& c, std::ostream* os) { *os << c.what; }
    // false writes LogEnabled 0 to the settings before the run.
    bool logging;
    // One entry per base, named K0, K1 and so on in order.
    std::vector<Served> archives;
    QStringList boxes; // after the box of the check
    // Whether the log gets the totals line that begins "Всего загружено баз:".
    bool totalsLogged;
};

const QString kSomeFailed =
    Q("При загрузке обновлений возникли проблемы.\r\nПри работе с некоторыми базами возникли "
      "ошибки.");
const QString kAllFailed = Q("При загрузке обновлений возникли проблемы.\r\nПодробности в лог файле.");
const QString kAllFailedNoLog = Q("При загрузке обновлений возникли проблемы.\r\nВключите ведение лог файла "
                                  "и повторите попытку обновления.");
const QString kNoneUnpacked = Q("Невозможно распаковать файлы обновлений");

class RunSummary : public Road, public testing::WithParamInterface<SummaryCase> {};

// Each archive entry becomes one base K<i>. WithoutBaseFile passes false as Base's fourth
// argument. Missing deletes the archive at the base's path in the list folder, so that download
// fails.
TEST_P(RunSummary, BoxesAndTotals) {
    const SummaryCase& c = GetParam();
    if (!c.logging)
        WriteSettings({{"LogEnabled", "0"}});
    std::vector<ListBase> bases;
    for (std::size_t i = 0; i < c.archives.size(); ++i) {
        const std::string code = "K" + std::to_string(i);
        bases.push_back(Base(code, "10.01.2024", false, c.archives[i] != Served::WithoutBaseFile));
        if (c.archives[i] == Served::Missing)
            fs::remove(ListFolder(false) / bases.back().path);
    }
    ServeLists(bases);
    RunDialog([&] {
        Check();
        Process();
        const QStringList shown = BoxTexts();
        // mid(1) drops the check's box, so c.boxes names only the boxes of the job.
        EXPECT_EQ(shown.mid(1), c.boxes);
    });
    EXPECT_EQ(LogHas("Всего загружено баз:"), c.totalsLogged);
}

// As the cases expect: if any base connects, the summary box is shown, followed by kSomeFailed
// when a download failed. If every download fails, only kAllFailed is shown, or kAllFailedNoLog
// when logging is off. If no archive yields a base file, only kNoneUnpacked is shown, even beside
// a failed download.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunSummary,
    testing::Values(
        SummaryCase{"one of two downloads fails",
                    true,
                    {Served::Good, Served::Missing},
                    {Summary(1, 2, 1, 1, 0, 0), kSomeFailed},
                    true},
        SummaryCase{"every download fails", true, {Served::Missing, Served::Missing}, {kAllFailed}, false},
        SummaryCase{"every download fails without a log", false, {Served::Missing}, {kAllFailedNoLog}, false},
        SummaryCase{"no archive holds a base file",
                    true,
                    {Served::WithoutBaseFile, Served::WithoutBaseFile},
                    {kNoneUnpacked},
                    false},
        SummaryCase{"one archive without a base file and one failed",
                    true,
                    {Served::WithoutBaseFile, Served::Missing},
                    {kNoneUnpacked},
                    false},
        SummaryCase{"one archive without a base file",
                    true,
                    {Served::Good, Served::WithoutBaseFile},
                    {Summary(1, 2, 1, 0, 1, 0)},
                    true}),
    enginetest::CaseName<SummaryCase>);

// ---------------------------------------------------------------------------------------------
// Progress and pause.

TEST_F(Road, ProgressShowsTheArchiveAndPauseKeepsItUntilTheJobGoesOn) {
    // An archive of about 3 MiB, held after one and a half MiB.
    ListBase big{.name = "Большая база", .code = "BIG", .path = "big.rar"};
    const fs::path archive = ListFolder(false) / "big.rar";
    fs::create_directories(archive.parent_path());
    // Random bytes keep the archive close to their size, so the download spans several MiB blocks.
    testsupport::WriteRar(archive, {{"BIG\\BIG.xkr", testsupport::RandomBytes(3 * 1024 * 1024)}});
    big.md5 = GetFileMD5(platform::FromNativePath(archive.string()));
    big.archiveSize = std::to_string(fs::file_size(archive));
    // Rounds the archive's size up to whole MiB: an archive just over 3 MiB gives 4. This is the
    // bars' expected range.
    const int sizeMiB = static_cast<int>((fs::file_size(archive) + 1048575) / 1048576);
    ServeLists({big, Base("A1")});
    // The server stops after 1.5 MiB, so exactly one whole MiB block is done. The per-file bar
    // reads 1 and the percent reads 100 / sizeMiB, for example 25 when sizeMiB is 4.
    server.SetBehaviour("/update/big.rar", {.holdAfter = 3 * 1024 * 1024 / 2});

    RunDialog(
        [&] {
            Check();
            // A1 is unmarked, so the job is big.rar alone.
            List()->SetMark(RowOf("A1"), colDownload, maNo);
            ASSERT_TRUE(testsupport::RunEventsUntil([&] { return Button(1006)->isEnabled(); }));
            Button(1006)->click();
            // While the job runs only Stop is on.
            EXPECT_EQ(Buttons(), (std::vector<bool>{false, false, true, false}));
            ASSERT_TRUE(testsupport::RunEventsUntil([&] {
                return Cell(RowOf("BIG"), colProgress) == QString::number(100 / sizeMiB);
            })) << Log();
            EXPECT_EQ(StateText(), Q("Скачивание big.rar"));
            EXPECT_EQ(Bar(1046)->maximum(), sizeMiB);
            EXPECT_EQ(Bar(1046)->value(), 1);
            EXPECT_EQ(Bar(1003)->value(), 1);

            Button(1005)->click();
            EXPECT_EQ(StateText(), Q(kPaused));
            EXPECT_EQ(Button(1006)->text(), Q("Продолжить"));
            // While paused only Continue is on.
            EXPECT_EQ(Buttons(), (std::vector<bool>{false, false, false, true}));
            // The hold is released during the pause; the checks below show that the display still
            // does not move.
            server.ReleaseHold("/update/big.rar");
            testsupport::RunEventsFor(300ms);
            EXPECT_EQ(StateText(), Q(kPaused)) << "a paused job is not polled";
            EXPECT_EQ(Bar(1046)->value(), 1);

            Button(1006)->click();
            // Continuing restores the button's Process text.
            EXPECT_EQ(Button(1006)->text(), Q("Обработать обновления"));
            ASSERT_TRUE(WaitForState(kWaitUser, 60s));
            EXPECT_EQ(Cell(RowOf("BIG"), colResult), Q("Подключена"));
        },
        {QMessageBox::Ok, QMessageBox::Ok});
    EXPECT_TRUE(LogHas("скачивание базы приостановлено("));
    // Comparing with a fresh RandomBytes call relies on it giving the same bytes for the same size
    // as when the archive was written.
    EXPECT_TRUE(FileHolds("Data\\BIG\\BIG.xkr", testsupport::RandomBytes(3 * 1024 * 1024)));
}

TEST_F(Road, TheFirstRedrawOfAJobAfterACheckNamesItsFirstArchiveAndEmptiesNoLaterCell) {
    // The check before was a job of two lists, so the downloader's counters stood at its end.
    ServeLists({Base("A1"), Base("B2"), Base("C3")});
    // holdAfter 0 keeps the job on A1.rar from its first byte, so the first redraw can be observed
    // before anything completes.
    server.SetBehaviour("/update/A1.rar", {.holdAfter = 0});
    RunDialog(
        [&] {
            Check();
            ASSERT_TRUE(testsupport::RunEventsUntil([&] { return Button(1006)->isEnabled(); }));
            Button(1006)->click();
            ASSERT_TRUE(
                testsupport::RunEventsUntil([&] { return StateText().startsWith(Q("Скачивание ")); }));
            EXPECT_EQ(StateText(), Q("Скачивание A1.rar"));
            // The later rows still show "0", not stale values from the check.
            EXPECT_EQ(Cell(RowOf("B2"), colProgress), Q("0"));
            EXPECT_EQ(Cell(RowOf("C3"), colProgress), Q("0"));
            EXPECT_EQ(Bar(1003)->value(), 0);
            server.ReleaseHold("/update/A1.rar");
            ASSERT_TRUE(WaitForState(kWaitUser, 60s));
        },
        {QMessageBox::Ok});
}

// Sizes of the list as far as a size can go: the size texts, the bars' ranges and the percents
// stay in range, and an empty range is drawn as an empty bar.
struct SizeCase {
    const char* what;
    std::optional<std::string> archiveSize; // none: the list gives no ArchiveSize
    std::string text;                       // colSize, or its start and unit
    int range;                              // the bars' range once the file's is taken
};

void PrintTo(const SizeCase& c, std::ostream* out) {
    *out << c.what;
}

class Sizes : public Road, public testing::WithParamInterface<SizeCase> {};

TEST_P(Sizes, TextsBarsAndPercentsStayInRange) {
    const SizeCase& c = GetParam();
    ListBase big{.name = "Большая база", .code = "BIG", .path = "big.rar"};
    const fs::path archive = ListFolder(false) / "big.rar";
    fs::create_directories(archive.parent_path());
    testsupport::WriteRar(archive, {{"BIG\\BIG.xkr", testsupport::RandomBytes(3 * 1024 * 1024)}});
    big.md5 = GetFileMD5(platform::FromNativePath(archive.string()));
    // An empty size is written when the case has none; the attribute is then stripped below.
    big.archiveSize = c.archiveSize.value_or("");
    ServeLists({big});
    // The regex removes the empty ArchiveSize attribute from the served .dbinfo.xml, so the list
    // gives no size at all.
    if (!c.archiveSize) {
        const fs::path list = ListFolder(false) / ".dbinfo.xml";
        testsupport::WriteFile(
            list, std::regex_replace(testsupport::ReadFile(list), std::regex(" ArchiveSize=\"\""), ""));
    }
    server.SetBehaviour("/update/big.rar", {.holdAfter = 3 * 1024 * 1024 / 2});

    RunDialog(
        [&] {
            Check();
            EXPECT_TRUE(Cell(RowOf("BIG"), colSize).startsWith(Q(c.text.c_str())))
                << Cell(RowOf("BIG"), colSize).toStdString();
            ASSERT_TRUE(testsupport::RunEventsUntil([&] { return Button(1006)->isEnabled(); }));
            Button(1006)->click();
            // Waits until the server has sent the 1.5 MiB and is holding.
            ASSERT_TRUE(server.WaitForHold("/update/big.rar", 30s));
            ASSERT_TRUE(testsupport::RunEventsUntil([&] { return StateText() == Q("Скачивание big.rar"); }));
            // Until a redraw shows the first block: in the percent where the bars stay empty.
            ASSERT_TRUE(testsupport::RunEventsUntil([&] {
                // With a range of 1 the bars stay empty, so the wait is on the percent "100";
                // otherwise it waits for the overall bar to show one block.
                return c.range == 1 ? Cell(RowOf("BIG"), colProgress) == Q("100") : Bar(1003)->value() == 1;
            }));
            EXPECT_EQ(Bar(1003)->maximum(), c.range);
            EXPECT_EQ(Bar(1046)->maximum(), c.range);
            const int drawn = c.range > 1 ? 1 : 0; // one block of a range of 0 to 0 is drawn empty
            EXPECT_EQ(Bar(1003)->value(), drawn);
            EXPECT_EQ(Bar(1046)->value(), drawn);
            const QString percent = Cell(RowOf("BIG"), colProgress);
            // For range 1 the percent is "100". Below 100 it is 100 / range, so range 4 gives
            // "25". From range 100 upward, as with 2048 or INT_MAX, the cell is expected empty.
            EXPECT_EQ(percent, c.range == 1    ? Q("100")
                               : c.range < 100 ? QString::number(100 / c.range)
                                               : QString());
            server.ReleaseHold("/update/big.rar");
            ASSERT_TRUE(WaitForState(kWaitUser, 60s));
            EXPECT_EQ(Cell(RowOf("BIG"), colResult), Q("Подключена"));
        },
        {QMessageBox::Ok});
}

// Missing, zero and one-byte sizes all give a range of 1. "4194304" gives "4 МБ" and 4, and
// "2147483648" gives "2 ГБ" and 2048. The two largest sizes, "1e300" included, take INT_MAX as the
// bars' range.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sizes,
    testing::Values(SizeCase{"NoArchiveSize", std::nullopt, "1 байт", 1}, SizeCase{"Zero", "0", "0 байт", 1},
                    SizeCase{"OneByte", "1", "1 байт", 1}, SizeCase{"FourMiB", "4194304", "4 МБ", 4},
                    SizeCase{"TwoToThe31", "2147483648", "2 ГБ", 2048},
                    SizeCase{"TwoToThe53", "9007199254740992", "8388608 ГБ", std::numeric_limits<int>::max()},
                    SizeCase{"TenToThe300", "1e300", "931322574615478", std::numeric_limits<int>::max()}),
    enginetest::CaseName<SizeCase>);

} // namespace
} // namespace uitest
