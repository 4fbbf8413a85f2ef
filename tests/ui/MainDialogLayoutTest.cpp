// The main dialog's layout, window placement, message boxes and pictures of it for people.
#include "MainDialogFixture.h"

#include "app/DialogUnits.h"
#include "app/UiResources.h"
#include "platform/MessageBox.h"
#include "support/ui/WidgetPicture.h"

#include <QGuiApplication>
#include <QScreen>

#include <map>

namespace uitest {
namespace {

// The controls whose rectangles are compared before and after a resize.
constexpr int kControls[] = {1000, 1001, 1005, 1006, 1002, 1003, 1046, 1050, 1008, 1055};

class Layout : public MainDialogTest {
protected:
    // Controls are found by object names equal to their numeric ids.
    QWidget* Control(int id) const { return dialog->findChild<QWidget*>(QString::number(id)); }
    std::map<int, QRect> Rects() const {
        std::map<int, QRect> rects;
        for (const int id : kControls)
            rects[id] = Control(id)->geometry();
        return rects;
    }
    // The window system applies a resize asynchronously, so this waits up to 5 s for the new size.
    // It returns false when the size never matches, as with a size below the minimum.
    bool ResizeTo(const QSize& size) {
        dialog->resize(size);
        return testsupport::RunEventsUntil([&] { return dialog->size() == size; }, 5s);
    }
};

// Each control of dialog template 102 must sit at its dialog-unit rectangle converted with the
// dialog's font. It must also be visible exactly when it has WS_VISIBLE, and any button must be at
// least as wide as its text needs.
TEST_F(Layout, TemplateControlsAtTheirDialogUnitsWithTextsThatFit) {
    const auto dialog102 = UiResources::LoadDialog(102);
    ASSERT_TRUE(dialog102);
    MakeDialog();
    const DialogUnits units(dialog->font());
    for (const DialogControlResource& control : dialog102->controls) {
        QWidget* widget = Control(control.id);
        ASSERT_TRUE(widget) << control.id;
        EXPECT_EQ(widget->geometry(), units.ToPixels(control.rect)) << control.id;
        EXPECT_EQ(widget->isVisibleTo(dialog.get()), control.HasStyle(QStringLiteral("WS_VISIBLE")))
            << control.id;
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            EXPECT_LE(button->sizeHint().width(), button->width()) << "cut off: " << control.id;
        }
    }
    EXPECT_EQ(Button(1006)->text(), Q("Обработать обновления"));
    EXPECT_EQ(Button(1005)->text(), Q("Остановить"));
}

TEST_F(Layout, ButtonsFollowTheRightEdgeBarsTheBottomAndTheListTakesTheRest) {
    RunDialog([&] {
        const QSize minimum = dialog->minimumSize();
        // The hidden frame 1055 spans the template, so the minimum size equals its size.
        EXPECT_EQ(minimum, Control(1055)->size()) << "the hidden frame covers the template";
        EXPECT_EQ(dialog->size(), minimum) << "a first start gives the smallest window";
        const std::map<int, QRect> before = Rects();

        // Growing by 200×150 moves buttons 1000 and 1001 right by 200 and 1005 and 1006 right and
        // down. Controls 1003, 1046 and 1050 move down 150 and widen by 200, the list 1002 grows
        // by both, and 1008 stays put.
        ASSERT_TRUE(ResizeTo(minimum + QSize(200, 150)));
        const std::map<int, QRect> after = Rects();
        for (const int id : {1000, 1001})
            EXPECT_EQ(after.at(id), before.at(id).translated(200, 0)) << id;
        for (const int id : {1005, 1006})
            EXPECT_EQ(after.at(id), before.at(id).translated(200, 150)) << id;
        for (const int id : {1003, 1046, 1050})
            EXPECT_EQ(after.at(id), before.at(id).translated(0, 150).adjusted(0, 0, 200, 0)) << id;
        EXPECT_EQ(after.at(1002), before.at(1002).adjusted(0, 0, 200, 150));
        EXPECT_EQ(after.at(1008), before.at(1008));
        EXPECT_EQ(after.at(1003).x() + after.at(1003).width(), after.at(1006).x() + after.at(1006).width());

        // The return value is ignored because 50×50 is below the minimum; the window must come
        // back to its minimum with the original rectangles.
        ResizeTo(QSize(50, 50));
        EXPECT_EQ(dialog->size(), minimum);
        EXPECT_EQ(Rects(), before);
    });
}

// ---------------------------------------------------------------------------------------------
// Window placement.

struct PlacementCase {
    const char* what;
    friend void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.what; }
    std::optional<QRect> saved;     // the four "MainWindow" values; none on a first start
    std::optional<QPoint> position; // where the window shows; none: anywhere on the screen
    std::optional<QSize> size;      // its size; none: the smallest one
};

// Layout's helpers plus PlacementCase parameters.
class Placement : public Layout, public testing::WithParamInterface<PlacementCase> {};

// A window placed partly off the screen may be pushed on it by the window system (the offscreen
// platform moves it by its frame), so the tests of the first start and of a lost screen ask only
// that the window shows on the screen.
TEST_P(Placement, LoadedAtStartAndSavedAtClose) {
    const PlacementCase& c = GetParam();
    // The saved rectangle is written through the settings before the dialog starts, as a previous
    // run's save would leave it.
    if (c.saved) {
        SettingsAccess& settings = *theApp.GetSettings();
        settings.SetMainWindowInt("PosX0", c.saved->x());
        settings.SetMainWindowInt("PosY0", c.saved->y());
        settings.SetMainWindowInt("Xsize", c.saved->width());
        settings.SetMainWindowInt("Ysize", c.saved->height());
    }
    QRect shown;
    RunDialog([&] {
        shown = dialog->geometry();
        // A saved 10×10 falls back to the minimum size, while its position is kept.
        EXPECT_EQ(shown.size(), c.size.value_or(dialog->minimumSize()));
        if (c.position) {
            EXPECT_EQ(shown.topLeft(), *c.position);
        } else {
            EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().intersects(shown));
        }
    });
    // The body does not move the window, so the close must save exactly the shown rectangle.
    EXPECT_EQ(QRect(SavedMainWindowInt("PosX0"), SavedMainWindowInt("PosY0"), SavedMainWindowInt("Xsize"),
                    SavedMainWindowInt("Ysize")),
              shown);
}

// An off-screen position of 20000,-9000 keeps its 900×500 size, but the window may appear anywhere
// that intersects the screen.
INSTANTIATE_TEST_SUITE_P(
    Cases, Placement,
    testing::Values(
        PlacementCase{"first start", std::nullopt, std::nullopt, std::nullopt},
        PlacementCase{"saved", QRect(50, 60, 900, 500), QPoint(50, 60), QSize(900, 500)},
        PlacementCase{"smaller than the template", QRect(50, 60, 10, 10), QPoint(50, 60), std::nullopt},
        PlacementCase{"off every screen", QRect(20000, -9000, 900, 500), std::nullopt, QSize(900, 500)}),
    enginetest::CaseName<PlacementCase>);

TEST_F(Layout, MaximisedSavesItsRectangleAndMinimisedItsRestoredOne) {
    QRect maximised;
    RunDialog([&] {
        const QSize normal = dialog->size();
        dialog->showMaximized();
        ASSERT_TRUE(testsupport::RunEventsUntil(
            [&] { return dialog->isMaximized() && dialog->size() != normal; }, 5s));
        // The maximised geometry is the rectangle the close is expected to save.
        maximised = dialog->geometry();
    });
    EXPECT_EQ(SavedMainWindowInt("Xsize"), maximised.width());
    EXPECT_EQ(SavedMainWindowInt("Ysize"), maximised.height());

    RunDialog([&] {
        EXPECT_FALSE(dialog->isMaximized()) << "the next start shows a normal window of that rectangle";
        EXPECT_EQ(dialog->geometry(), maximised);
        dialog->setGeometry(40, 30, 800, 400);
        ASSERT_TRUE(
            testsupport::RunEventsUntil([&] { return dialog->geometry() == QRect(40, 30, 800, 400); }, 5s));
        // A minimised window saves its restored rectangle, 40,30 800×400, not its minimised one.
        dialog->showMinimized();
        ASSERT_TRUE(testsupport::RunEventsUntil([&] { return dialog->isMinimized(); }, 5s));
    });
    EXPECT_EQ(QRect(SavedMainWindowInt("PosX0"), SavedMainWindowInt("PosY0"), SavedMainWindowInt("Xsize"),
                    SavedMainWindowInt("Ysize")),
              QRect(40, 30, 800, 400));
}

TEST_F(Layout, IconAndTitle) {
    MakeDialog();
    // Image resource 128 must load as a 128×128 picture with an alpha channel.
    const QPixmap icon = UiResources::LoadImage(128);
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.size(), QSize(128, 128));
    EXPECT_TRUE(icon.hasAlphaChannel());
    RunDialog([&] {
        EXPECT_FALSE(dialog->windowIcon().isNull());
        EXPECT_EQ(dialog->windowTitle(), Q("Trelvane - обновление сметно-нормативных баз"));
        EXPECT_TRUE(dialog->windowFlags() & Qt::WindowMinimizeButtonHint);
        EXPECT_TRUE(dialog->windowFlags() & Qt::WindowMaximizeButtonHint);
    });
}

// ---------------------------------------------------------------------------------------------
// The owner of message boxes.

struct BoxCase {
    const char* what;
    friend void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.what; }
    // The style passed to ShowMessageBox, paired in the cases below with the icon and buttons
    // expected of it.
    unsigned style;
    QMessageBox::StandardButton press; // NoButton: the box's escape
    QMessageBox::Icon icon;
    QStringList buttons;
    // The platform answer ID ShowMessageBox must return for the press.
    int result;
};

class OwnerOfBoxes : public MainDialogTest, public testing::WithParamInterface<BoxCase> {};

TEST_P(OwnerOfBoxes, StyleGivesButtonsAndIconAndTheAnswerItsValue) {
    const BoxCase& c = GetParam();
    // Making the dialog also makes it theApp's main window, the owner of boxes, which the next
    // line checks.
    CLumbrakeDlg& dlg = MakeDialog({c.press});
    EXPECT_EQ(theApp.GetMainWindow(), &dlg);
    EXPECT_EQ(dlg.ShowMessageBox("Текст", "Заголовок", c.style), c.result);
    ASSERT_EQ(boxes->Boxes().size(), 1u);
    const testsupport::AnsweredBox& box = boxes->Boxes()[0];
    EXPECT_EQ(box.text, Q("Текст"));
    EXPECT_EQ(box.caption, Q("Заголовок"));
    EXPECT_EQ(box.icon, c.icon);
    EXPECT_EQ(box.buttons, c.buttons);
    EXPECT_TRUE(box.modal);
    // Destroying the dialog must clear theApp's owner of boxes.
    dialog.reset();
    EXPECT_EQ(theApp.GetMainWindow(), nullptr) << "the owner goes with the dialog";
}

const QStringList kOk{Q("ОК")};
const QStringList kRetryCancel{Q("Повтор"), Q("Отмена")};
const QStringList kYesNo{Q("Да"), Q("Нет")};

// One style gives Retry/Cancel in two cases, where pressing Retry returns IDRETRY and the escape
// returns IDCANCEL. The escape on an information box still returns IDOK.
INSTANTIATE_TEST_SUITE_P(
    Cases, OwnerOfBoxes,
    testing::Values(
        BoxCase{"error", 0x1010, QMessageBox::Ok, QMessageBox::Critical, kOk, platform::IDOK},
        BoxCase{"information", 0x1040, QMessageBox::NoButton, QMessageBox::Information, kOk, platform::IDOK},
        BoxCase{"retry", 0x1015, QMessageBox::Retry, QMessageBox::Critical, kRetryCancel, platform::IDRETRY},
        BoxCase{"cancel", 0x1015, QMessageBox::NoButton, QMessageBox::Critical, kRetryCancel,
                platform::IDCANCEL},
        BoxCase{"yes", 0x1034, QMessageBox::Yes, QMessageBox::Warning, kYesNo, platform::IDYES},
        BoxCase{"no", 0x1034, QMessageBox::No, QMessageBox::Warning, kYesNo, platform::IDNO}),
    enginetest::CaseName<BoxCase>);

// ---------------------------------------------------------------------------------------------
// Pictures for people: after a check with several rows, and during a paused download.

TEST_F(Layout, PicturesAfterACheckAndDuringAPause) {
    WriteGlobal({Install("UPD7", "Old\\UPD7.xkr", "01.12.2023")});
    // TER01 is built by hand because its archive holds 3 MiB of random bytes, a download long
    // enough to be paused.
    ListBase big{.name = "Территориальные единичные расценки на строительные работы",
                 .code = "TER01",
                 .path = "ter01.rar"};
    const fs::path archive = ListFolder(false) / big.path;
    fs::create_directories(archive.parent_path());
    testsupport::WriteRar(archive, {{"TER01\\TER01.xkr", testsupport::RandomBytes(3 * 1024 * 1024)}});
    big.md5 = GetFileMD5(platform::FromNativePath(archive.string()));
    big.archiveSize = std::to_string(fs::file_size(archive));
    // UPD7 is served newer than its installed 01.12.2023, so it appears as an update. IND04 comes
    // from the common list.
    ServeLists({big, Base("UPD7", "01.03.2024"), Base("FER02"), Base("GESN03")},
               {Base("IND04", "01.02.2024", true)});
    // The server holds TER01's archive after half its payload, keeping the download running for
    // the paused picture.
    server.SetBehaviour("/update/ter01.rar", {.holdAfter = 3 * 1024 * 1024 / 2});
    RunDialog(
        [&] {
            Check();
            ASSERT_TRUE(testsupport::RunEventsUntil([&] { return Button(1006)->isEnabled(); }));
            EXPECT_FALSE(
                testsupport::SaveWidgetPicture(*dialog, QStringLiteral("main-dialog-after-check")).isEmpty());
            // Unmarking the other four rows leaves TER01 as the only download.
            for (const char* code : {"UPD7", "FER02", "GESN03", "IND04"})
                List()->SetMark(RowOf(code), colDownload, maNo);
            ASSERT_TRUE(testsupport::RunEventsUntil([&] { return Button(1006)->isEnabled(); }));
            Button(1006)->click();
            // The body waits for progress bar 1046 to reach 1 before pressing Stop, so the paused
            // picture shows progress.
            ASSERT_TRUE(testsupport::RunEventsUntil([&] { return Bar(1046)->value() == 1; }));
            Button(1005)->click();
            EXPECT_FALSE(
                testsupport::SaveWidgetPicture(*dialog, QStringLiteral("main-dialog-paused")).isEmpty());
            // The held response is released so the worker can end, and done(0) then ends the run
            // without the close question.
            server.ReleaseHold("/update/ter01.rar");
            dialog->done(0);
        },
        {QMessageBox::Ok});
}

} // namespace
} // namespace uitest
