// Jobs that cannot start, because their worker thread cannot be made or their download folder
// cannot be created: by hand the designed reactions, and in the automatic runs an end that is
// logged and never waits for a job that cannot run.
#include "MainDialogFixture.h"

#include "engine/BasesDownloader.h"

namespace uitest {
namespace {

// The log text expected when a job's thread cannot be started; it is searched for as a substring
// of the log, so the heading, the reason and the closing newline must all match.
const std::string kNotStarted =
    "При загрузке баз обнаружены следующие проблемы :\nне удалось запустить поток загрузки\n";
// The log must end with exactly these characters: the tests compare the log's last kRow71.size()
// characters, so anything logged after the closing row fails them.
const std::string kRow71 = "Работа программы завершена.\n***";
// The box expected when a job cannot start. After a check it is the second box answered (index 1),
// behind the check's own box; in the check run it is the only box.
const char* const kBox19 = "Критическая ошибка - рекомендуется закрыть приложение!";

// Each test changes the downloader's limit on thread starts, and the limit outlives a test.
// TearDown puts it back to -1 before the base teardown, even when an assertion ends the test
// early, so the next test's jobs can start. The tests use -1 wherever they expect a job to run.
class NoWorker : public MainDialogTest {
protected:
    void TearDown() override {
        BasesDownloader::LimitThreadStartsForTest(-1);
        MainDialogTest::TearDown();
    }
};

TEST_F(NoWorker, ByHandTheCheckChangesNothingAndTheDownloadWaitsForContinue) {
    ServeLists({Base("A1")});
    RunDialog(
        [&] {
            // With no thread allowed, Start can make no check job: the state stays kNeedCheck,
            // Start stays enabled and no box is shown.
            BasesDownloader::LimitThreadStartsForTest(0);
            Button(1000)->click();
            EXPECT_EQ(StateText(), Q(kNeedCheck));
            EXPECT_TRUE(Button(1000)->isEnabled());
            EXPECT_TRUE(BoxTexts().isEmpty());

            // The limit goes back to -1 so that this check can start its own thread; the single
            // row then comes from this check.
            BasesDownloader::LimitThreadStartsForTest(-1);
            Check(); // its own job, not a leftover
            ASSERT_EQ(List()->GetRowCount(), 1);

            // The limit is set to 0 only after the list has arrived, so only the download job is
            // refused. The wait is needed because Process is enabled by the list's marks, not at
            // once.
            BasesDownloader::LimitThreadStartsForTest(0);
            ASSERT_TRUE(testsupport::RunEventsUntil([&] { return Button(1006)->isEnabled(); }));
            Button(1006)->click();
            // Index 1 skips the check's box.
            EXPECT_EQ(BoxTexts().value(1), Q(kBox19));
            EXPECT_TRUE(Button(1005)->isEnabled()) << "downloading all the same";
            // Even after 200 ms of events Stop stays enabled: the refused job is still held as the
            // current one.
            testsupport::RunEventsFor(200ms);
            EXPECT_TRUE(Button(1005)->isEnabled()) << "the prepared job never reads as idle";
            Button(1005)->click();
            EXPECT_EQ(StateText(), Q(kPaused));

            // The limit is restored before Continue, so the prepared job gets its thread and
            // connects A1.
            BasesDownloader::LimitThreadStartsForTest(-1);
            Button(1006)->click(); // "Продолжить" starts the same job
            ASSERT_TRUE(WaitForState(kWaitUser));
            EXPECT_EQ(Cell(RowOf("A1"), colResult), Q("Подключена"));
        },
        {QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok});
    // Three boxes: the check's, the refusal, and one more answered by the time the resumed job has
    // ended.
    EXPECT_EQ(BoxTexts().size(), 3);
}

// A job refused after a check of three bases keeps the downloading label. Every progress cell
// stays "0" and both bars stay at 0 through several polls. Stopping it and then continuing with
// threads allowed lets it finish, so the dialog ends in kWaitUser.
TEST_F(NoWorker, AJobThatCannotStartAfterACheckLeavesTheLabelOfItsStateAndTheCells) {
    ServeLists({Base("A1"), Base("B2"), Base("C3")});
    RunDialog(
        [&] {
            Check();
            BasesDownloader::LimitThreadStartsForTest(0);
            ASSERT_TRUE(testsupport::RunEventsUntil([&] { return Button(1006)->isEnabled(); }));
            Button(1006)->click();
            EXPECT_EQ(BoxTexts().value(1), Q(kBox19));
            testsupport::RunEventsFor(600ms); // several redraws' worth of polls
            EXPECT_EQ(StateText(), Q("Идет загрузка..."));
            for (const char* code : {"A1", "B2", "C3"})
                EXPECT_EQ(Cell(RowOf(code), colProgress), Q("0")) << code;
            EXPECT_EQ(Bar(1003)->value(), 0);
            EXPECT_EQ(Bar(1046)->value(), 0);
            Button(1005)->click();
            BasesDownloader::LimitThreadStartsForTest(-1);
            Button(1006)->click();
            ASSERT_TRUE(WaitForState(kWaitUser));
        },
        {QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok});
}

TEST_F(NoWorker, CheckRunWithoutAWorkerSaysSoAndWaitsForTheUser) {
    ServeLists({Base("A1")});
    // The limit is set before the dialog is made, because a check run starts its check before the
    // window shows.
    BasesDownloader::LimitThreadStartsForTest(0);
    theApp.SetRunMode(rmCheck);
    RunDialog(
        [&] {
            EXPECT_EQ(BoxTexts(), QStringList{Q(kBox19)});
            EXPECT_EQ(StateText(), Q(kNeedCheck));
            BasesDownloader::LimitThreadStartsForTest(-1);
            Check();
            EXPECT_EQ(List()->GetRowCount(), 1);
        },
        {QMessageBox::Ok, QMessageBox::Ok});
    // The refusal is logged as well as shown in the box.
    EXPECT_TRUE(LogHas(kNotStarted));
}

struct UpdateCase {
    const char* what;
    friend void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.what; }
    // 0 refuses the check itself ("no check"). 1 lets the check start but refuses the download
    // that follows it ("no download").
    int starts; // workers that can be made
};

// Deriving from NoWorker gives these cases the TearDown that resets the limit.
class UpdateWithoutWorker : public NoWorker, public testing::WithParamInterface<UpdateCase> {};

// An update run with a refused job still ends by itself with 1, shows no box and logs the refusal
// and the closing row. It leaves no base folder and no download folder of the day.
TEST_P(UpdateWithoutWorker, EndsLoggedWithNothingConnected) {
    ServeLists({Base("A1")});
    BasesDownloader::LimitThreadStartsForTest(GetParam().starts);
    theApp.SetRunMode(rmUpdate);
    EXPECT_EQ(MakeDialog().DoModal(), 1);
    EXPECT_TRUE(BoxTexts().isEmpty());
    const std::string log = Log();
    EXPECT_NE(log.find(kNotStarted), std::string::npos) << log;
    EXPECT_EQ(log.substr(log.size() - kRow71.size()), kRow71);
    EXPECT_FALSE(fs::exists(program.File("Data/A1")));
    EXPECT_FALSE(fs::exists(program.File("Data/Download/" + std::string(kToday))));
    EXPECT_EQ(SavedRunMarker(), 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateWithoutWorker,
                         testing::Values(UpdateCase{"no check", 0}, UpdateCase{"no download", 1}),
                         enginetest::CaseName<UpdateCase>);

// A file where the download folder should be.
struct FolderCase {
    const char* what;
    friend void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.what; }
    tRunMode mode;
};

// Derives from MainDialogTest directly, so the thread limit is left as it is.
class NoDownloadFolder : public MainDialogTest, public testing::WithParamInterface<FolderCase> {};

TEST_P(NoDownloadFolder, NothingStartsAndTheDialogWaitsOrTheRunEnds) {
    // The download folder is set inside "blocker", and "blocker" is written as a file, so the
    // folder beneath it cannot be created.
    WriteSettings({{"PathToDownload", ".\\blocker\\Download"}});
    testsupport::WriteFile(program.File("blocker"), "a file in the way");
    ServeLists({Base("A1")});
    const std::string folderBox = "Невозможно создать каталог для загрузки обновлений с сервера.";
    theApp.SetRunMode(GetParam().mode);
    // The update run ends by itself with no box. By hand, the folder box follows the check's box,
    // the dialog goes back to kWaitUser and Stop stays off.
    if (GetParam().mode == rmUpdate) {
        EXPECT_EQ(MakeDialog().DoModal(), 1);
        EXPECT_TRUE(BoxTexts().isEmpty());
    } else {
        RunDialog(
            [&] {
                Check();
                ASSERT_TRUE(testsupport::RunEventsUntil([&] { return Button(1006)->isEnabled(); }));
                Button(1006)->click();
                EXPECT_EQ(BoxTexts().value(1), Q(folderBox.c_str()));
                EXPECT_EQ(StateText(), Q(kWaitUser));
                EXPECT_FALSE(Button(1005)->isEnabled());
            },
            {QMessageBox::Ok, QMessageBox::Ok});
    }
    // Both modes log the folder error, never request the archive and save run marker 2.
    EXPECT_TRUE(LogHas("    Ошибка. Не могу создать каталог для загрузки обновлений с сервера: "));
    EXPECT_EQ(server.RequestCount("/update/A1.rar"), 0);
    EXPECT_EQ(SavedRunMarker(), 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, NoDownloadFolder,
                         testing::Values(FolderCase{"by hand", rmManual}, FolderCase{"update run", rmUpdate}),
                         enginetest::CaseName<FolderCase>);

} // namespace
} // namespace uitest
