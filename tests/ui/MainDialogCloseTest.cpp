// Closing the main dialog in every state, its keyboard, the run marker and the failures of a
// check.
#include "MainDialogFixture.h"

#include <QApplication>
#include <QtTest/QTest>

namespace uitest {
namespace {

// The run log's last row: a run whose close interrupts nothing must end its log with exactly these
// characters. When a job is interrupted, these characters must follow the interruption row
// directly.
const std::string kRow71 = "Работа программы завершена.\n***";
// The warning a start logs when the previous run left its marker set. The marker test expects it
// from the second start, before that start's own update row.
const std::string kRow73 =
    "Внимание! Предыдущий сеанс работы был аварийно завершен. Возможны ошибки в файловой системе.\n";
// The prefix of a row each start logs. The marker test uses its first and last occurrences as
// landmarks for the two starts.
const std::string kRow23 = "Запуск программы обновления: ";

// Builds the log row a confirmed close writes while a named operation runs. It begins with two
// newlines, so a bare "\n\nОперация " search detects any such row.
std::string Row72(const char* operation) {
    return std::string("\n\nОперация ") + operation + " прервана в связи с запросом на завершение работы.\n";
}
// The question a close asks while the named operation runs. The test expects it twice, once for
// the refused close and once for the accepted one.
QString Box17(const char* operation) {
    return Q("Вы действительно ходите прервать операцию %1 и закрыть программу?").arg(Q(operation));
}

// ---------------------------------------------------------------------------------------------
// Closing while something runs.

enum class Stage { Checking, Downloading, Paused, Connecting };

// One way of closing while busy. `stage` picks the job that is running, and `operation` names the
// job in the expected question and log row.
struct CloseCase {
    const char* what;
    // Lets gtest print the case by its `what` text in failure messages and test names.
    friend void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.what; }
    Stage stage;
    const char* operation; // of the close question; null when nothing is asked
};

// Parameterised over the CloseCase values instantiated below.
class CloseWhileRunning : public MainDialogTest, public testing::WithParamInterface<CloseCase> {};

// Each case closes twice, answering No then Yes where a question comes, and then checks the boxes,
// the log tail and the saved settings.
TEST_P(CloseWhileRunning, AsksWhereAJobWouldBeLostAndLogsTheEnd) {
    const CloseCase& c = GetParam();
    ServeLists({Base("A1")});
    // A check is stalled on the customer list and a transfer on the archive. The server keeps that
    // response held so the job is still running when the window is closed.
    const std::string held = c.stage == Stage::Checking ? "/update/.dbinfo.xml" : "/update/A1.rar";
    // The connecting case holds the product mutex instead, so pressing Process meets box 83 rather
    // than a download.
    if (c.stage != Stage::Connecting)
        server.SetBehaviour(held, {.holdAfter = 10});
    else
        HoldProduct();

    // The first close is answered No where a question comes, the second Yes.
    std::vector<QMessageBox::StandardButton> answers;
    // Answers go to boxes in order of appearance. Every stage but Checking first completes a
    // check, whose box takes Ok. The downloading case gives Ok, No, Yes, and the connecting case
    // Ok, Cancel, No, Yes. A check that never completes shows no box, so its No and Yes stay
    // unused.
    if (c.stage != Stage::Checking)
        answers.push_back(QMessageBox::Ok); // the check's box
    if (c.stage == Stage::Connecting)
        answers.push_back(QMessageBox::Cancel); // box 83, answered once the close is done
    answers.insert(answers.end(), {QMessageBox::No, QMessageBox::Yes});

    // Set inside the box hook, because the closes there happen inside box 83's own loop rather
    // than in the body.
    bool closedWhileConnecting = false;
    const int result = RunDialog(
        [&] {
            // Closing during a check must hide the window at once without any question, which the
            // later checks of the log confirm.
            if (c.stage == Stage::Checking) {
                Button(1000)->click();
                ASSERT_EQ(StateText(), Q(kChecking));
                // A zero wait polled through the event loop keeps the dialog responsive until the
                // server really holds the request, so the close meets a running check.
                ASSERT_TRUE(testsupport::RunEventsUntil([&] { return server.WaitForHold(held, 0ms); }));
                dialog->close();
                EXPECT_FALSE(dialog->isVisible()) << "a check is abandoned without a question";
                return;
            }
            Check();
            if (c.stage == Stage::Connecting) {
                // While box 83 is up the user closes the window: No keeps it, Yes closes it.
                boxes->SetHook([&](const testsupport::AnsweredBox& box) {
                    // The hook sees every answered box; only box 83 triggers the two closes.
                    if (!box.text.startsWith(Q("Запущена программа")))
                        return;
                    // The first close meets the question answered No and must leave the window
                    // shown; the second is answered Yes.
                    dialog->close();
                    EXPECT_TRUE(dialog->isVisible());
                    dialog->close();
                    closedWhileConnecting = !dialog->isVisible();
                });
                Button(1006)->click();
                // The dialog hides only after box 83 and its nested questions have returned.
                ASSERT_TRUE(testsupport::RunEventsUntil([&] { return !dialog->isVisible(); }));
                return;
            }
            Button(1006)->click();
            ASSERT_TRUE(testsupport::RunEventsUntil([&] { return server.WaitForHold(held, 0ms); }));
            // Pausing before the close checks that a paused download still counts as a running job
            // and is still asked about.
            if (c.stage == Stage::Paused) {
                Button(1005)->click();
                ASSERT_EQ(StateText(), Q(kPaused));
            }
            dialog->close();
            EXPECT_TRUE(dialog->isVisible()) << "No keeps the dialog and its job";
            // An enabled Stop button after No shows the download kept running; a paused one passes
            // regardless.
            EXPECT_TRUE(Button(1005)->isEnabled() || c.stage == Stage::Paused);
            dialog->close();
            EXPECT_FALSE(dialog->isVisible());
        },
        answers);
    // Each close path ends the modal loop as Rejected.
    EXPECT_EQ(result, QDialog::Rejected);
    // Releasing the held response lets the worker's pending request finish, so destroying the
    // dialog can stop the worker.
    server.ReleaseHold(held);
    dialog.reset(); // stops the worker

    const std::string log = Log();
    QStringList questions;
    // Only the close questions are collected; the check's result box and box 83 are left out.
    for (const QString& text : BoxTexts())
        if (text.startsWith(Q("Вы действительно")))
            questions << text;
    // No question means no interruption row, and the log must end with kRow71.
    if (c.operation == nullptr) {
        EXPECT_TRUE(questions.isEmpty());
        EXPECT_EQ(log.find("\n\nОперация "), std::string::npos);
        EXPECT_EQ(log.substr(log.size() - kRow71.size()), kRow71);
    } else {
        EXPECT_EQ(questions, (QStringList{Box17(c.operation), Box17(c.operation)}));
        const std::size_t interrupted = log.find(Row72(c.operation));
        ASSERT_NE(interrupted, std::string::npos) << log;
        // The end row must follow the interruption row with nothing between.
        EXPECT_EQ(log.find(kRow71, interrupted), interrupted + Row72(c.operation).size());
        EXPECT_EQ(log.find(Row72(c.operation)), log.rfind(Row72(c.operation))) << "only the Yes is logged";
    }
    if (c.stage == Stage::Connecting) {
        EXPECT_TRUE(closedWhileConnecting);
    }
    // The marker is read as 2 after every kind of close. The fixture's default of -100 would mean
    // the key was never saved; a positive height shows the window was saved too.
    EXPECT_EQ(SavedRunMarker(), 2);
    EXPECT_GT(SavedMainWindowInt("Ysize"), 0);
}

// The connecting case reports a different operation than the download cases because the job
// interrupted there is the registration, not the transfer.
INSTANTIATE_TEST_SUITE_P(Cases, CloseWhileRunning,
                         testing::Values(CloseCase{"during a check", Stage::Checking, nullptr},
                                         CloseCase{"during a download", Stage::Downloading, "закачки"},
                                         CloseCase{"during a pause", Stage::Paused, "закачки"},
                                         CloseCase{"during a connection", Stage::Connecting, "регистрации"}),
                         enginetest::CaseName<CloseCase>);

// ---------------------------------------------------------------------------------------------
// The keyboard.

TEST_F(MainDialogTest, EscapeNeverClosesAndEnterWithoutFocusDoesNothing) {
    // Only the customer list offers A1, so the check inside the body produces the single Ok box
    // answered below.
    ServeLists({Base("A1")});
    RunDialog(
        [&] {
            QTest::keyClick(dialog.get(), Qt::Key_Escape);
            EXPECT_TRUE(dialog->isVisible());
            // With focus cleared, Return and Enter reach no focused button; the state label proves
            // Start was not triggered.
            if (QWidget* focus = QApplication::focusWidget())
                focus->clearFocus();
            QTest::keyClick(dialog.get(), Qt::Key_Return);
            QTest::keyClick(dialog.get(), Qt::Key_Enter);
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_EQ(StateText(), Q(kNeedCheck));

            Check();
            // Escape sent to the list and to a button, not only the dialog, must also leave the
            // window open.
            QTest::keyClick(List(), Qt::Key_Escape);
            QTest::keyClick(Button(1001), Qt::Key_Escape);
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_EQ(StateText(), Q(kWaitUser));
        },
        {QMessageBox::Ok});
    // The keyboard left the window open, so the body's end closes it normally, and that close must
    // end the log with kRow71.
    EXPECT_EQ(Log().find(kRow71), Log().size() - kRow71.size());
}

// ---------------------------------------------------------------------------------------------
// The run marker.

TEST_F(MainDialogTest, RunThatDiesLeavesTheMarkerAndTheNextStartLogsIt) {
    // Empty lists are enough, because the test concerns only the start and end of a run.
    ServeLists({});
    // A window that ends without being closed stands for a run that is killed.
    RunDialog([&] {
        // The start must write the marker as "1" to disk immediately, not only at the close.
        EXPECT_NE(SettingsOnDisk().find("name=\"Vaduvaroravuro\" val=\"1\""), std::string::npos)
            << "written at once: " << SettingsOnDisk();
        // done(0) ends the modal loop without a close event. This skips the normal end of run, so
        // no kRow71 row is logged and the marker stays set.
        dialog->done(0);
    });
    dialog.reset();
    EXPECT_EQ(Log().find(kRow71), std::string::npos);
    // A first start finds no marker left, so it gives no warning.
    EXPECT_EQ(Log().find(kRow73), std::string::npos);

    // The second start finds the stale marker and logs kRow73. RunDialog closes it normally,
    // leaving the marker at 2.
    RunDialog([&] {});
    const std::string log = Log();
    ASSERT_NE(log.find(kRow73), std::string::npos) << log;
    EXPECT_LT(log.find(kRow73), log.rfind(kRow23));
    EXPECT_GT(log.find(kRow73), log.find(kRow23));
    EXPECT_EQ(SavedRunMarker(), 2);
}

// ---------------------------------------------------------------------------------------------
// Checks that find nothing to offer.

struct CheckFailure {
    const char* what;
    friend void PrintTo(const CheckFailure& c, std::ostream* os) { *os << c.what; }
    // Runs after the lists are served and before the dialog starts. It gets the fixture, the
    // server and the customer list folder, and breaks one of them.
    std::function<void(MainDialogTest&, testsupport::HttpTestServer&, const fs::path&)> arrange;
    const char* box;
    const char* caption;
};

class FailedCheck : public MainDialogTest, public testing::WithParamInterface<CheckFailure> {};

TEST_P(FailedCheck, ReportsAndLeavesTheListEmpty) {
    const CheckFailure& c = GetParam();
    ServeLists({Base("A1")});
    // false selects the customer list's folder below the server root.
    c.arrange(*this, server, ListFolder(false));
    RunDialog(
        [&] {
            Check();
            // A failed check leaves an empty list, Process disabled, Start usable again and no
            // date of a completed check.
            EXPECT_EQ(List()->GetRowCount(), 0);
            EXPECT_FALSE(Button(1006)->isEnabled());
            EXPECT_TRUE(Button(1000)->isEnabled());
            EXPECT_EQ(Label(1008)->text(), QString()) << "no completed check";
        },
        {QMessageBox::Ok});
    // Exactly one box, with the case's text, caption and the Critical icon.
    ASSERT_EQ(BoxTexts(), QStringList{Q(c.box)});
    EXPECT_EQ(boxes->Boxes()[0].caption, Q(c.caption));
    EXPECT_EQ(boxes->Boxes()[0].icon, QMessageBox::Critical);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedCheck,
    testing::Values(
        CheckFailure{"server URL that cannot be opened",
                     [](MainDialogTest& t, testsupport::HttpTestServer&, const fs::path&) {
                         // Port 99999 lies above 65535, so no connection can open. The extra
                         // Server key replaces the fixture's default, because WriteSettings drops
                         // defaults named in `extra`.
                         t.WriteSettings({{"Server", "http:\\\\127.0.0.1:99999\\update\\"}});
                     },
                     "Отсутствует подключение к сети или сервер обновлений не доступен.",
                     "Ошибка подключения к серверу"},
        CheckFailure{"server down",
                     [](MainDialogTest&, testsupport::HttpTestServer& s, const fs::path&) { s.Stop(); },
                     "Список баз данных, доступных для обновления, в данный момент не доступен.",
                     "Ошибка получения списка доступных обновлений"},
        CheckFailure{"no customer list",
                     [](MainDialogTest&, testsupport::HttpTestServer&, const fs::path& f) {
                         fs::remove(f / ".dbinfo.xml");
                     },
                     "Список баз данных, доступных для обновления, в данный момент не доступен.",
                     "Ошибка получения списка доступных обновлений"},
        CheckFailure{"damaged customer list",
                     [](MainDialogTest&, testsupport::HttpTestServer&, const fs::path& f) {
                         // The list ends inside an unclosed tag, so parsing fails rather than
                         // yielding zero bases.
                         testsupport::WriteFile(f / ".dbinfo.xml", "<Allbase><DBInfo");
                     },
                     "Неверный формат списка обновлений баз данных.", "Ошибка анализа списка обновлений"}),
    enginetest::CaseName<CheckFailure>);

TEST_F(MainDialogTest, SecondCheckShowsOnlyWhatItsListsOffer) {
    // B2 is installed with the same date Base gives by default, so serving B2 later offers
    // nothing.
    WriteGlobal({Install("B2", "Old\\B2.xkr", "10.01.2024")});
    ServeLists({Base("A1"), Base("C3")});
    RunDialog(
        [&] {
            Check();
            EXPECT_EQ(List()->GetRowCount(), 2);
            // The lists are replaced between checks; the second check must drop the rows of the
            // first.
            ServeLists({Base("B2")}); // up to date
            Check();
            EXPECT_EQ(List()->GetRowCount(), 0);
            // Process turns disabled only after the second check, so the test waits for it.
            EXPECT_TRUE(testsupport::RunEventsUntil([&] { return !Button(1006)->isEnabled(); }));
        },
        {QMessageBox::Ok, QMessageBox::Ok});
    EXPECT_EQ(BoxTexts(), (QStringList{Q("Обнаружены новые базы: 2, обновления баз: 0"),
                                       Q("Все зарегистрированные базы актуальны.")}));
}

TEST_F(MainDialogTest, SettingsButtonRunsTheSettingsSheet) {
    RunDialog([&] {
        // The timer is queued before the click because the click runs the settings sheet modally.
        // The timer then fires inside the sheet's loop and closes it.
        QTimer::singleShot(0, [] {
            ASSERT_TRUE(
                testsupport::RunEventsUntil([] { return QApplication::activeModalWidget() != nullptr; }));
            EXPECT_EQ(QApplication::activeModalWidget()->windowTitle(), Q("Настройки"));
            QApplication::activeModalWidget()->close();
        });
        Button(1001)->click();
        // Closing the sheet must leave the dialog's state untouched.
        EXPECT_EQ(StateText(), Q(kNeedCheck));
    });
}

} // namespace
} // namespace uitest
