// The update page of the settings sheet, offscreen.
#include "SettingsSheetFixture.h"

#include "app/UiResources.h"
#include "support/ui/WidgetPicture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QToolButton>

#include <memory>

#include <regex>

using testsupport::ReadFile;
using testsupport::SettingsSheetTest;
using testsupport::WriteFile;

namespace {

// The six controls that the logging check box 1023 enables and disables together.
constexpr int kLoggingControls[] = {1032, 1033, 1034, 1010, 1013, 1016};

void ExpectLoggingControls(SettingsPage& page, bool enabled) {
    for (const int id : kLoggingControls)
        EXPECT_EQ(page.GetDlgItem(id)->isEnabled(), enabled) << id;
}

// The value of a key as the settings file holds it.
std::string FileValue(const std::string& file, const std::string& key) {
    std::smatch value;
    // Takes the first name="key" val="…" pair in the file's text. A missing key reads as "?", as
    // StoredPath and StoredProxy read missing values.
    return std::regex_search(file, value, std::regex("name=\"" + key + "\" val=\"([^\"]*)\""))
               ? value[1].str()
               : "?";
}

// A text of the user interface as the user reads it in Russian: some Cyrillic and no Latin letter
// (an accelerator's key, after the tab, is left out).
bool ReadsRussian(const QString& text) {
    // Only the part before the first tab is judged, so an accelerator's key such as Ctrl+A does
    // not count as Latin text.
    const QString shown = text.section(QLatin1Char('\t'), 0, 0);
    bool cyrillic = false;
    for (const QChar c : shown) {
        // Any Latin letter fails at once. Digits, spaces and punctuation pass, but at least one
        // Cyrillic letter must appear.
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))
            return false;
        cyrillic = cyrillic || c.script() == QChar::Script_Cyrillic;
    }
    return cyrillic;
}

class UpdatePage : public SettingsSheetTest {
protected:
    void OpenUpdatePage() {
        Open();
        SelectUpdatePage();
    }
    // Hides the fixture's two-argument Field for this page's fields; other pages still reach it
    // qualified.
    QLineEdit* Field(int id) { return SettingsSheetTest::Field(Update(), id); }
    QCheckBox* LogCheck() { return Update().Item<QCheckBox>(1023); }
    std::string StoredPath(tPathKinds kind) { return Store().GetPath(kind).value_or("?"); }
};

TEST_F(UpdatePage, NothingStoredYet) {
    OpenUpdatePage();
    ASSERT_TRUE(Update().HasWindow());
    // With nothing stored, each folder is shown in native form under the program folder with a
    // closing slash, and the number of log files is 1.
    EXPECT_EQ(Field(1011)->text(), Native("Backup/"));
    EXPECT_EQ(Field(1012)->text(), Native("Data/Download/"));
    EXPECT_EQ(Field(1013)->text(), Native("")); // the program folder, with its closing slash
    EXPECT_EQ(Field(1010)->text(), QStringLiteral("1"));
    EXPECT_FALSE(LogCheck()->isChecked());
    // Logging is off, so its six controls are disabled, while the check box itself and control
    // 1007 stay enabled.
    ExpectLoggingControls(Update(), false);
    EXPECT_TRUE(LogCheck()->isEnabled());
    EXPECT_TRUE(Update().GetDlgItem(1007)->isEnabled());
    for (const int heading : {1027, 1028, 1007})
        EXPECT_TRUE(Update().Item<QLabel>(heading)->font().bold()) << heading;
    EXPECT_FALSE(Update().Item<QLabel>(1032)->font().bold());

    // The browse buttons' picture is image 133, a 16×16 image with transparency.
    const QPixmap folderImage = UiResources::LoadImage(133);
    EXPECT_EQ(folderImage.size(), QSize(16, 16));
    EXPECT_TRUE(folderImage.hasAlphaChannel());
    for (const int browse : {1026, 1015, 1016})
        EXPECT_FALSE(Button(Update(), browse)->icon().isNull()) << browse;
}

TEST_F(UpdatePage, TheCheckBoxEnablesItsSixControlsWhileTheNumberOfFilesIsWhole) {
    OpenUpdatePage();
    // Each click toggles the box, the six controls follow it, and no message box appears while the
    // number of files is whole.
    LogCheck()->click();
    ExpectLoggingControls(Update(), true);
    LogCheck()->click();
    ExpectLoggingControls(Update(), false);
    EXPECT_TRUE(boxes.Boxes().empty());

    // Without a whole number of files the flag is not taken: the controls stay as they were.
    Field(1010)->clear();
    LogCheck()->click();
    EXPECT_TRUE(LogCheck()->isChecked());
    ExpectLoggingControls(Update(), false);
    // Exactly one box appears, with the framework's text for a field that holds no whole number.
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, testsupport::kIntegerMessage);
}

struct StoredFlag {
    int stored;
    bool checked;
    int saved;
};

class StoredLogging : public UpdatePage, public testing::WithParamInterface<StoredFlag> {};

TEST_P(StoredLogging, IsShownAsTheBoxAndSavedAsZeroOrOne) {
    // Stored before the page opens, so the page shows this value from the start.
    Store().SetInt(LogEnabled, GetParam().stored);
    OpenUpdatePage();
    EXPECT_EQ(LogCheck()->isChecked(), GetParam().checked);
    ExpectLoggingControls(Update(), GetParam().checked);
    PressSave();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    // The default of -1 tells an unstored key apart from a stored 0.
    EXPECT_EQ(Store().GetInt(LogEnabled, -1), GetParam().saved);
}

// Worked cases: a stored 1 or 2 shows checked and saves as 1; a stored 0, 7 or -2 shows unchecked
// and saves as 0.
INSTANTIATE_TEST_SUITE_P(Flags, StoredLogging,
                         testing::Values(StoredFlag{0, false, 0}, StoredFlag{1, true, 1},
                                         StoredFlag{2, true, 1}, StoredFlag{7, false, 0},
                                         StoredFlag{-2, false, 0}));

TEST_F(UpdatePage, AnEmptyNumberOfFilesRefusesTheSave) {
    OpenUpdatePage();
    // The folder is changed before the number is emptied, to show that nothing of the page is
    // taken when the save is refused.
    Field(1011)->setText(Native("Elsewhere"));
    Field(1010)->clear();
    PressSave();
    EXPECT_TRUE(sheet.isVisible());
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, testsupport::kIntegerMessage);
    // The archive path keeps its default, in the stored form with backslashes, and no settings
    // file is written.
    EXPECT_EQ(StoredPath(PathToArchive), folder.Win("Backup\\"));
    EXPECT_FALSE(SettingsFileWritten());
}

// The update page is never selected, so it never gets a window. The save still writes the file but
// stores nothing from this page, and the odd stored 7 survives.
TEST_F(UpdatePage, AnUnselectedPageStoresNothing) {
    Store().SetInt(LogEnabled, 7);
    Open();
    PressSave();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_TRUE(SettingsFileWritten());
    EXPECT_EQ(Store().GetInt(LogEnabled, -1), 7);
    EXPECT_FALSE(Update().HasWindow());
}

struct BadFolder {
    // Id of the folder field that is given a path which cannot be created.
    int field;
    // LogEnabled stored before opening; with logging off, the log folder is stored without being
    // created.
    int logging;
    const char* message; // empty: the folder is stored without a test
};

class FolderThatCannotBeCreated : public UpdatePage, public testing::WithParamInterface<BadFolder> {};

TEST_P(FolderThatCannotBeCreated, RefusesTheSaveAfterTheConnectionPageStored) {
    const BadFolder& bad = GetParam();
    Store().SetInt(LogEnabled, bad.logging);
    OpenUpdatePage();
    SettingsSheetTest::Field(Connect(), 1019)->setText(QStringLiteral("typed.proxy"));
    // A plain file named blocker means no folder can be created beneath it.
    WriteFile(folder.File("blocker"), "");
    const QString blocked = Native("blocker/Folder");
    Field(bad.field)->setText(blocked);
    // A whole number of files, so only the folder can refuse the save.
    Field(1010)->setText(QStringLiteral("5"));

    PressSave();
    const std::string stored = bad.field == 1011   ? StoredPath(PathToArchive)
                               : bad.field == 1012 ? StoredPath(PathToDownload)
                                                   : StoredPath(PathToLog);
    if (*bad.message == '\0') {
        EXPECT_EQ(sheet.result(), QDialog::Accepted);
        EXPECT_TRUE(boxes.Boxes().empty());
        // Only the log folder with logging off takes this branch: the blocked path is stored in
        // Windows form with a closing backslash.
        EXPECT_EQ(stored, folder.Win("blocker\\Folder\\"));
        return;
    }
    EXPECT_TRUE(sheet.isVisible());
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, bad.message);
    EXPECT_EQ(boxes.Boxes()[0].caption, "Внимание");
    // The refused field gets the focus with its whole text selected, so the user can type over it.
    EXPECT_TRUE(Field(bad.field)->hasFocus());
    EXPECT_EQ(Field(bad.field)->selectedText(), blocked);
    // Nothing of this page is stored, and nothing is written ...
    EXPECT_NE(stored, folder.Win("blocker\\Folder\\"));
    // MaxLogFiles still holds 1, not the typed 5.
    EXPECT_EQ(Store().GetInt(MaxLogFiles, -1), 1);
    EXPECT_FALSE(SettingsFileWritten());
    // ... but the connection page has stored its values, which cancelling leaves in the store.
    EXPECT_EQ(StoredProxy(ProxyHttp), "typed.proxy");
    PressCancel();
    EXPECT_EQ(StoredProxy(ProxyHttp), "typed.proxy");
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FolderThatCannotBeCreated,
    testing::Values(
        BadFolder{
            1011, 0,
            "Невозможно создать каталог для сохранения предыдущей версии базы. Укажите другую директорию."},
        BadFolder{1012, 0,
                  "Невозможно создать каталог для загрузки обновлений с сервера. Укажите другую директорию."},
        BadFolder{1013, 1, "Невозможно создать каталог для хранения лог файлов. Укажите другую директорию."},
        BadFolder{1013, 0, ""}));

TEST_F(UpdatePage, EmptiedFolderFieldsReturnToTheirDefaults) {
    Store().SetPath(PathToArchive, folder.Win("Old\\Backup\\"));
    Store().SetPath(PathToDownload, folder.Win("Old\\Download\\"));
    Store().SetPath(PathToLog, folder.Win("Old\\Log\\"));
    Store().SetInt(LogEnabled, 1);
    OpenUpdatePage();
    // A stored path is shown in native form with forward slashes.
    EXPECT_EQ(Field(1013)->text(), Native("Old/Log/"));
    for (const int field : {1011, 1012, 1013})
        Field(field)->clear();
    PressSave();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(StoredPath(PathToArchive), folder.Win("Backup\\"));
    EXPECT_EQ(StoredPath(PathToDownload), folder.Win("Data\\Download\\"));
    EXPECT_EQ(StoredPath(PathToLog), folder.Win());
}

TEST_F(UpdatePage, BrowsingRefillsEveryFieldFromTheValuesLastTaken) {
    OpenUpdatePage();
    const QString shownDownload = Field(1012)->text();
    std::filesystem::create_directories(folder.File("Chosen"));
    chosenFolder = Native("Chosen");

    // Text typed but never taken is dropped. Browsing for the archive folder refills the download
    // field with the value shown when the page opened.
    Field(1012)->setText(QStringLiteral("typed, never taken"));
    Button(Update(), 1026)->click();
    EXPECT_EQ(Field(1011)->text(), Native("Chosen"));
    EXPECT_EQ(Field(1012)->text(), shownDownload);
    ASSERT_EQ(chooserOwners.size(), 1u);
    // The chooser is given the sheet as its owner.
    EXPECT_EQ(chooserOwners[0], &sheet);

    // A cancelled chooser changes no folder, and its own field shows the value last taken too.
    chosenFolder.clear();
    Field(1012)->setText(QStringLiteral("typed again"));
    Button(Update(), 1015)->click();
    EXPECT_EQ(Field(1012)->text(), shownDownload);

    PressSave();
    // The chosen folder is stored in Windows form with a closing backslash.
    EXPECT_EQ(StoredPath(PathToArchive), folder.Win("Chosen\\"));
    // Releasing the settings instance means the reopened page gets a fresh settings object and
    // shows the stored choice as Chosen/.
    SettingsAccess::ReleaseInstance();
    OpenUpdatePage();
    EXPECT_EQ(Field(1011)->text(), Native("Chosen/"));
}

// The chooser itself, as the user meets it: no title of its own, folders only, every label,
// button and hint in Russian; the folder it gives becomes the field.
TEST_F(UpdatePage, TheFolderChooserHasNoTitleOffersFoldersOnlyAndSpeaksRussian) {
    // An empty chooser leaves the page to open a real QFileDialog in this test.
    CUpdateSettings::SetFolderChooser({});
    std::filesystem::create_directories(folder.File("Выбранная"));
    OpenUpdatePage();
    QString title = QStringLiteral("?");
    bool foldersOnly = false;
    QStringList texts;
    QTimer look;
    look.setInterval(10);
    // The chooser runs its own modal loop inside the click. A timer polls every 10 ms until the
    // chooser is visible, records what it shows, then picks the folder and accepts it so the click
    // can return.
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (chooser == nullptr || !chooser->isVisible())
            return;
        look.stop();
        title = chooser->windowTitle();
        foldersOnly =
            chooser->fileMode() == QFileDialog::Directory && chooser->testOption(QFileDialog::ShowDirsOnly);
        for (const QLabel* label : chooser->findChildren<QLabel*>())
            if (label->isVisible())
                texts << label->text();
        for (const QAbstractButton* button : chooser->findChildren<QPushButton*>())
            if (button->isVisible())
                texts << button->text();
        for (const QToolButton* button : chooser->findChildren<QToolButton*>())
            if (button->isVisible())
                texts << button->toolTip();
        // Of the boxes, the one of the kinds of file; the other shows the folder's path.
        for (const QComboBox* box : chooser->findChildren<QComboBox*>(QStringLiteral("fileTypeCombo")))
            if (box->isVisible())
                texts << box->currentText();
        testsupport::SaveWidgetPicture(*chooser, QStringLiteral("settings-update-folder-chooser"));
        chooser->setDirectory(Native("Выбранная"));
        QMetaObject::invokeMethod(chooser, "accept");
    });
    look.start();
    Button(Update(), 1026)->click();

    EXPECT_EQ(title, QString());
    EXPECT_TRUE(foldersOnly);
    // At least five visible texts are required, so the language check cannot pass on an empty
    // list.
    EXPECT_GE(texts.size(), 5) << texts.join(u'|').toStdString();
    for (const QString& text : texts)
        EXPECT_TRUE(ReadsRussian(text)) << text.toStdString();
    EXPECT_EQ(Field(1011)->text(), Native("Выбранная"));
}

TEST_F(UpdatePage, AFieldsContextMenuIsRussian) {
    OpenUpdatePage();
    // The standard context menu belongs to the caller, here the unique_ptr.
    const std::unique_ptr<QMenu> menu(Field(1011)->createStandardContextMenu());
    QStringList texts;
    for (const QAction* action : menu->actions())
        if (!action->isSeparator())
            texts << action->text();
    // There must be seven non-separator actions, and each must read as Russian.
    EXPECT_EQ(texts.size(), 7) << texts.join(u'|').toStdString();
    for (const QString& text : texts)
        EXPECT_TRUE(ReadsRussian(text)) << text.toStdString();
}

TEST_F(UpdatePage, TypedFoldersRoundTripAndTheFileKeepsTheProgramsForm) {
    Store().SetPath(PathToLog, "D:\\Logs\\"); // a folder on a drive, from a settings file of Windows
    OpenUpdatePage();
    // A path from another system is shown as stored, drive letter and backslashes kept.
    EXPECT_EQ(Field(1013)->text(), QStringLiteral("D:\\Logs\\"));
    const QString typed = Native("Мои архивы/Базы/");
    Field(1011)->setText(typed);
    // Zero log files is a whole number and is accepted.
    Field(1010)->setText(QStringLiteral("0"));
    PressSave();
    ASSERT_EQ(sheet.result(), QDialog::Accepted);
    // Saving creates the typed folder, both levels deep.
    EXPECT_TRUE(std::filesystem::is_directory(folder.File("Мои архивы/Базы")));

    const std::string file = ReadFile(folder.File("kestrom.xml"));
    EXPECT_EQ(FileValue(file, "PathToArchive"), ".\\Мои архивы\\Базы\\");
    EXPECT_EQ(FileValue(file, "PathToLog"), "D:\\Logs\\");
    EXPECT_EQ(FileValue(file, "MaxLogFiles"), "0");

    SettingsAccess::ReleaseInstance();
    OpenUpdatePage();
    // From a fresh settings object, the relative form is shown again as the full native path that
    // was typed.
    EXPECT_EQ(Field(1011)->text(), typed);
    EXPECT_EQ(Field(1013)->text(), QStringLiteral("D:\\Logs\\"));
    EXPECT_EQ(Field(1010)->text(), QStringLiteral("0"));
}

// The templates' sizes hold in the dialog font that stands in for theirs: no text is cut off.
TEST_F(SettingsSheetTest, EveryTextFitsItsControl) {
    Open();
    SelectUpdatePage();
    for (SettingsPage* page :
         {static_cast<SettingsPage*>(&Connect()), static_cast<SettingsPage*>(&Update())}) {
        // Only direct children, the page's own controls, are checked; nested widgets are skipped.
        for (QWidget* control : page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!qobject_cast<QLabel*>(control) && !qobject_cast<QAbstractButton*>(control))
                continue;
            // A button without text is judged by its icon, which must be smaller than the button
            // both ways.
            if (auto* button = qobject_cast<QAbstractButton*>(control); button && button->text().isEmpty()) {
                EXPECT_LT(button->iconSize().width(), button->width());
                EXPECT_LT(button->iconSize().height(), button->height());
                continue;
            }
            // Labels and buttons with text must be at least as wide as their size hint and at
            // least as tall as one line of their font.
            EXPECT_LE(control->sizeHint().width(), control->width())
                << page->Title().toStdString() << " " << control->property("text").toString().toStdString();
            EXPECT_LE(control->fontMetrics().height(), control->height());
        }
    }
}

// Pictures for people to compare with the templates: both pages, their fields filled.
TEST_F(UpdatePage, PicturesOfBothPages) {
    // Logging is on, so the update page is pictured with its six controls enabled.
    Store().SetInt(LogEnabled, 1);
    Open();
    EXPECT_FALSE(testsupport::SaveWidgetPicture(sheet, QStringLiteral("settings-connection-none")).isEmpty());
    Button(Connect(), 1018)->click();
    SettingsSheetTest::Field(Connect(), 1019)->setText(QStringLiteral("proxy.example.local"));
    SettingsSheetTest::Field(Connect(), 1021)->setText(QStringLiteral("оператор"));
    SettingsSheetTest::Field(Connect(), 1022)->setText(QStringLiteral("секрет"));
    EXPECT_FALSE(testsupport::SaveWidgetPicture(sheet, QStringLiteral("settings-connection")).isEmpty());
    SelectUpdatePage();
    EXPECT_FALSE(testsupport::SaveWidgetPicture(sheet, QStringLiteral("settings-update")).isEmpty());
}

} // namespace
