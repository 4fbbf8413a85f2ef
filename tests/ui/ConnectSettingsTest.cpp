// The settings sheet and its connection page, offscreen.
#include "SettingsSheetFixture.h"

#include "support/EngineTest.h"

#include <QLabel>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <regex>

using testsupport::ReadFile;
using testsupport::SettingsSheetTest;

namespace {

// Item ids of the connection page. kOptions holds the three option buttons, in the order
// CheckedOption numbers them. The two four-id groups go to ExpectEnabled, which expects all four
// ids in a group to share one enabled state. Ids 1019 to 1022 are also read as fields; the tests
// type a host, a port, a user and a password into them.
constexpr int kOptions[] = {1016, 1017, 1018};
constexpr int kHostPort[] = {1019, 1020, 1035, 1036};
constexpr int kUserPassword[] = {1021, 1022, 1037, 1038};

// The option set on the page, -1 for none.
int CheckedOption(SettingsPage& page) {
    // Gives the index of the one checked button, -1 when none is checked and -2 when more than one
    // is. For example, with buttons 0 and 2 checked, the loop first sets 0 and then turns it into
    // -2, so a page that breaks the radio grouping fails every comparison with a real index.
    int checked = -1;
    for (int i = 0; i < 3; ++i)
        if (page.Item<QRadioButton>(kOptions[i])->isChecked())
            checked = checked == -1 ? i : -2;
    return checked;
}

void ExpectEnabled(SettingsPage& page, const int (&ids)[4], bool enabled) {
    for (const int id : ids)
        EXPECT_EQ(page.GetDlgItem(id)->isEnabled(), enabled) << id;
}

// Opens the sheet with nothing stored. Save stands left of Cancel and is the default button. After
// the sheet is left by Cancel on the update page, it reopens on the connection page.
TEST_F(SettingsSheetTest, OpensOnTheConnectionPageWithItsTabsAndTwoButtons) {
    Open();
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Настройки"));
    auto* tabs = sheet.findChild<QTabWidget*>();
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Подключение"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Обновление"));
    EXPECT_EQ(tabs->currentIndex(), 0);

    const QList<QPushButton*> buttons = SheetButtons();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("Сохранить"));
    EXPECT_EQ(buttons[1]->text(), QStringLiteral("Отменить"));
    EXPECT_LT(buttons[0]->x(), buttons[1]->x());
    EXPECT_TRUE(buttons[0]->isDefault());

    // The next opening starts on the connection page again.
    SelectUpdatePage();
    PressCancel();
    Open();
    EXPECT_EQ(tabs->currentIndex(), 0);
}

// With an empty store, the first option is set and the port shows 80. Host, user and password are
// empty. Both field groups are disabled while all three options stay enabled, and the password is
// masked.
TEST_F(SettingsSheetTest, ConnectionPageWithNothingStoredYet) {
    Open();
    CConnectSettings& page = Connect();
    EXPECT_EQ(CheckedOption(page), 0);
    EXPECT_EQ(Field(page, 1020)->text(), QStringLiteral("80"));
    for (const int id : {1019, 1021, 1022})
        EXPECT_TRUE(Field(page, id)->text().isEmpty()) << id;
    ExpectEnabled(page, kHostPort, false);
    ExpectEnabled(page, kUserPassword, false);
    for (const int id : kOptions)
        EXPECT_TRUE(page.GetDlgItem(id)->isEnabled());
    EXPECT_EQ(Field(page, 1022)->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(page.Item<QLabel>(1030)->font().bold());
    EXPECT_FALSE(page.Item<QLabel>(1035)->font().bold());
}

// One row of the ProxyModes table: the mode put into the store before opening, the option the page
// must show, which field groups it enables, and the mode the store holds after Save.
struct StoredMode {
    int stored;
    int checked; // option set, -1 none
    bool hostAndPort;
    bool userAndPassword;
    int saved;
};

class ProxyModes : public SettingsSheetTest, public testing::WithParamInterface<StoredMode> {};

TEST_P(ProxyModes, ChooseTheOptionAndTheEnabledFieldsAndAreSavedBack) {
    const StoredMode& mode = GetParam();
    Store().SetInt(ProxyServerRegim, mode.stored);
    Open();
    EXPECT_EQ(CheckedOption(Connect()), mode.checked);
    ExpectEnabled(Connect(), kHostPort, mode.hostAndPort);
    ExpectEnabled(Connect(), kUserPassword, mode.userAndPassword);
    PressSave();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    // -1 is the store's "unset": it is written so, and the next opening reads it as 0.
    EXPECT_EQ(Store().GetInt(ProxyServerRegim, -1), mode.saved);
}

// Modes 0 to 2 come back unchanged. An out-of-range mode such as 5 or -3 checks no option, enables
// only user and password, and is saved as -1.
INSTANTIATE_TEST_SUITE_P(StoredModes, ProxyModes,
                         testing::Values(StoredMode{0, 0, false, false, 0}, StoredMode{1, 1, false, true, 1},
                                         StoredMode{2, 2, true, true, 2}, StoredMode{5, -1, false, true, -1},
                                         StoredMode{-3, -1, false, true, -1}));

// Switching options only enables and disables fields. Texts typed while a group was enabled
// survive being disabled, are still stored on Save with option 0, and no box is shown.
TEST_F(SettingsSheetTest, OptionsEnableTheirFieldsAndDisabledFieldsKeepTheirTexts) {
    Open();
    CConnectSettings& page = Connect();
    Field(page, 1019)->setText(QStringLiteral("proxy.local"));
    Field(page, 1021)->setText(QStringLiteral("оператор"));
    Field(page, 1022)->setText(QStringLiteral("секрет"));

    Button(page, 1018)->click();
    ExpectEnabled(page, kHostPort, true);
    ExpectEnabled(page, kUserPassword, true);
    Button(page, 1017)->click();
    ExpectEnabled(page, kHostPort, false);
    ExpectEnabled(page, kUserPassword, true);
    Button(page, 1016)->click();
    ExpectEnabled(page, kHostPort, false);
    ExpectEnabled(page, kUserPassword, false);
    EXPECT_EQ(Field(page, 1019)->text(), QStringLiteral("proxy.local"));

    PressSave();
    EXPECT_EQ(Store().GetInt(ProxyServerRegim, -1), 0);
    EXPECT_EQ(StoredProxy(ProxyHttp), "proxy.local");
    EXPECT_EQ(StoredProxy(ProxyLogin), "оператор");
    EXPECT_EQ(StoredProxy(ProxyPassword), "секрет");
    EXPECT_TRUE(boxes.Boxes().empty());
}

class EmptyPort : public SettingsSheetTest, public testing::WithParamInterface<int> {};

// For each mode, an empty port refuses the save with the integer message. Only one box appears
// even though the backup folder below is bad, so the update page's check never ran. The sheet
// stays open and nothing reaches the store or the file: the host is still empty and the port keeps
// its default 80.
TEST_P(EmptyPort, RefusesTheSaveBeforeTheUpdatePageIsChecked) {
    Store().SetInt(ProxyServerRegim, GetParam());
    Open();
    SelectUpdatePage();
    // A backup folder that cannot be created: its check would show row 14.
    testsupport::WriteFile(folder.File("blocker"), "");
    Field(Update(), 1011)->setText(Native("blocker/Backup"));
    Field(Connect(), 1019)->setText(QStringLiteral("typed.proxy"));
    QLineEdit* port = Field(Connect(), 1020);
    port->clear();

    PressSave();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, testsupport::kIntegerMessage);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(StoredProxy(ProxyHttp), "");
    EXPECT_EQ(Store().GetInt(ProxyServerPort, -1), 80);
    EXPECT_FALSE(SettingsFileWritten());
    // Focus is checked only where the port is enabled, which by the ProxyModes table is mode 2.
    if (port->isEnabled()) {
        EXPECT_TRUE(port->hasFocus());
    }
}

INSTANTIATE_TEST_SUITE_P(EveryMode, EmptyPort, testing::Values(0, 1, 2));

struct PortText {
    const char* text;
    int stored;
    bool message; // the text is no whole number
};

class PortTexts : public SettingsSheetTest, public testing::WithParamInterface<PortText> {};

TEST_P(PortTexts, AreStoredAsTypedOrKeepThePortBeforeThem) {
    Store().SetInt(ProxyServerRegim, 2);
    Open();
    Field(Connect(), 1020)
        ->setText(QString::fromUtf8(GetParam().text)); // as pasted: the field takes digits only when typed
    Field(Connect(), 1019)->setText(QStringLiteral("proxy.local"));
    PressSave();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_EQ(Store().GetInt(ProxyServerPort, -1), GetParam().stored);
    EXPECT_EQ(StoredProxy(ProxyHttp), "proxy.local");
    EXPECT_EQ(boxes.Boxes().size(), GetParam().message ? 1u : 0u);
}

// Whole numbers are stored as parsed, with no range check ("70000"), with surrounding spaces
// dropped and with a sign ("+81" gives 81). A text with a letter, or one too large for an int,
// keeps the earlier port 80 and shows one box, and the save is still accepted.
INSTANTIATE_TEST_SUITE_P(Texts, PortTexts,
                         testing::Values(PortText{"0", 0, false}, PortText{"70000", 70000, false},
                                         PortText{" 3128 ", 3128, false}, PortText{"-8", -8, false},
                                         PortText{"+81", 81, false}, PortText{"12a", 80, true},
                                         PortText{"99999999999", 80, true}));

// Clicking an option with an empty port shows the integer message but still applies the option:
// 1017 leaves host and port disabled and user and password enabled.
TEST_F(SettingsSheetTest, OptionClickedWithNoWholePortStillDecidesTheFields) {
    Store().SetInt(ProxyServerRegim, 2);
    Open();
    QLineEdit* port = Field(Connect(), 1020);
    port->clear();
    Button(Connect(), 1017)->click();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, testsupport::kIntegerMessage);
    ExpectEnabled(Connect(), kHostPort, false);
    ExpectEnabled(Connect(), kUserPassword, true);

    // A pasted text that is no whole number is selected whole for the user to replace.
    Button(Connect(), 1018)->click();
    port->setText(QStringLiteral("12a"));
    Field(Connect(), 1019)->setFocus();
    // The boxes count up as follows: one for the click on 1017 with the empty port, a second for
    // the click on 1018 with the field still empty, and a third here for "12a". The focus is moved
    // to the host first, so the test sees the port take it back.
    Button(Connect(), 1018)->click();
    EXPECT_EQ(boxes.Boxes().size(), 3u);
    ExpectEnabled(Connect(), kHostPort, true);
    EXPECT_TRUE(port->hasFocus());
    EXPECT_EQ(port->selectedText(), QStringLiteral("12a"));
}

// With option 2 and all four fields filled, the file must hold the login and password in val
// attributes made only of digits, minus signs, commas, semicolons and spaces. The typed password
// must not appear as text. After the settings instance is released, the reopened page shows the
// typed values and option 2 again.
TEST_F(SettingsSheetTest, CredentialsAreStoredEncipheredAndReadBack) {
    Open();
    CConnectSettings& page = Connect();
    Button(page, 1018)->click();
    Field(page, 1019)->setText(QStringLiteral("proxy.local"));
    Field(page, 1020)->setText(QStringLiteral("3128"));
    Field(page, 1021)->setText(QStringLiteral("оператор"));
    Field(page, 1022)->setText(QStringLiteral("Секрет 1"));
    PressSave();
    ASSERT_TRUE(SettingsFileWritten());

    const std::string file = ReadFile(folder.File("kestrom.xml"));
    for (const char* key : {"ProxyLogin", "ProxyPassword"}) {
        std::smatch value;
        ASSERT_TRUE(
            std::regex_search(file, value, std::regex(std::string("name=\"") + key + "\" val=\"([^\"]*)\"")))
            << key;
        EXPECT_FALSE(value[1].str().empty()) << key;
        EXPECT_EQ(value[1].str().find_first_not_of("-0123456789,; "), std::string::npos) << value[1].str();
    }
    EXPECT_EQ(file.find("Секрет"), std::string::npos);

    SettingsAccess::ReleaseInstance();
    Open();
    EXPECT_EQ(Field(page, 1019)->text(), QStringLiteral("proxy.local"));
    EXPECT_EQ(Field(page, 1020)->text(), QStringLiteral("3128"));
    EXPECT_EQ(Field(page, 1021)->text(), QStringLiteral("оператор"));
    EXPECT_EQ(Field(page, 1022)->text(), QStringLiteral("Секрет 1"));
    EXPECT_EQ(CheckedOption(page), 2);
}

enum class Leaving { Save, Cancel, TitleBar, Escape };

class ClosingTheSheet : public SettingsSheetTest, public testing::WithParamInterface<Leaving> {
protected:
    void Leave() {
        switch (GetParam()) {
        case Leaving::Save:
            return PressSave();
        case Leaving::Cancel:
            return PressCancel();
        case Leaving::TitleBar:
            sheet.close();
            return;
        case Leaving::Escape:
            QTest::keyClick(&sheet, Qt::Key_Escape);
            return;
        }
    }
};

// exec runs the sheet's own event loop, so the change and the leaving are queued with a zero timer
// to run inside it. Only Save returns Accepted, writes the file and stores the host. Each way of
// leaving hides the sheet and leaves the page without a window.
TEST_P(ClosingTheSheet, WritesTheSettingsFileOnlyOnSave) {
    const bool save = GetParam() == Leaving::Save;
    // The owner runs the sheet modally; the user changes the host and leaves.
    QTimer::singleShot(0, &sheet, [this] {
        Field(Connect(), 1019)->setText(QStringLiteral("changed.proxy"));
        Leave();
    });
    EXPECT_EQ(sheet.exec(), save ? QDialog::Accepted : QDialog::Rejected);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(SettingsFileWritten(), save);
    EXPECT_EQ(StoredProxy(ProxyHttp), save ? "changed.proxy" : "");
    EXPECT_FALSE(Connect().HasWindow());
}

INSTANTIATE_TEST_SUITE_P(Ways, ClosingTheSheet,
                         testing::Values(Leaving::Save, Leaving::Cancel, Leaving::TitleBar, Leaving::Escape));

// A save that cannot write the settings file says so and why; the sheet still closes, and the
// values stay in the store for the rest of the run.
struct UnwritableFile {
    const char* name;
    const char* bytes;  // of kestrom.xml before the store reads it
    bool readOnly;      // the file cannot be replaced
    const char* reason; // in the box; null: that the file could not be read, with the parser's reason
};

void PrintTo(const UnwritableFile& c, std::ostream* out) {
    *out << c.name;
}

class SaveThatCannotWrite : public SettingsSheetTest, public testing::WithParamInterface<UnwritableFile> {};

// The save is still accepted. The box carries the file path and either the given reason or, for a
// file the store could not parse, the start-up read failure with the parser's fault. The new host
// stays in the store, and the file keeps its bytes.
TEST_P(SaveThatCannotWrite, SaysSoAndWhyAndKeepsTheValues) {
    const UnwritableFile& c = GetParam();
    const std::filesystem::path file = folder.File("kestrom.xml");
    testsupport::WriteFile(file, c.bytes);
    // owner_read alone replaces all permission bits, so the file can be read but not written.
    if (c.readOnly)
        std::filesystem::permissions(file, std::filesystem::perms::owner_read);
    QTimer::singleShot(0, &sheet, [this] {
        Field(Connect(), 1019)->setText(QStringLiteral("changed.proxy"));
        PressSave();
    });
    EXPECT_EQ(sheet.exec(), QDialog::Accepted);

    std::string reason = c.reason != nullptr ? c.reason : "";
    if (c.reason == nullptr) {
        const std::optional<std::string> fault = theApp.GetSettings()->GetSettingsFileFault();
        ASSERT_TRUE(fault.has_value());
        EXPECT_TRUE(testsupport::IsParserReason(*fault)) << *fault;
        reason = "it could not be read when the program started (" + *fault + ")";
    }
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Не удается сохранить настройки в файл " + file.string() + ": " + reason +
                                 ".\r\nИзмененные настройки действуют до завершения работы программы.");
    EXPECT_EQ(shown[0].caption, "Внимание");
    EXPECT_EQ(StoredProxy(ProxyHttp), "changed.proxy");
    EXPECT_EQ(ReadFile(file), c.bytes);
    std::filesystem::permissions(file, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
}

// ReadOnly fails with the system's reason. Damaged holds an unclosed element, so the store records
// a parse fault at start and the box names that instead.
INSTANTIATE_TEST_SUITE_P(
    Files, SaveThatCannotWrite,
    testing::Values(UnwritableFile{"ReadOnly", "<Kestromer/>", true, "Permission denied"},
                    UnwritableFile{"Damaged", "<Kestromer><sec name=\"Config\">", false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
