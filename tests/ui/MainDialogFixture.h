#pragma once
// The main dialog as its user meets it, offscreen: a temporary program folder with its settings
// and global.xml, the test HTTP server publishing both lists and their RAR archives (the common
// list's fixed host reached through the server acting as the proxy), real message boxes answered
// by a script, and the dialog run modally while the test drives it from inside its loop.
#include "app/DBInfoTable.h"
#include "app/LumbrakeDlg.h"
#include "engine/AnalyzerFixture.h"
#include "foundation/LumbrakeApp.h"
#include "foundation/MD5Provider.h"
#include "foundation/SettingsAccess.h"
#include "platform/Clock.h"
#include "platform/NamedMutex.h"
#include "platform/Paths.h"
#include "support/HttpTestServer.h"
#include "support/RarWriter.h"
#include "support/Watchdog.h"
#include "support/ui/EventWait.h"
#include "support/ui/MessageBoxAnswerer.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

#include <kestrom_config.h>

namespace uitest {

using enginetest::Installed;
using enginetest::ListBase;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline QString Q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The state label's texts.
inline const char* const kNeedCheck = "Необходимо запустить проверку";
inline const char* const kWaitUser = "Ожидание указаний от пользователя";
inline const char* const kPaused = "Загрузка приостановлена";
inline const char* const kChecking = "Идет проверка...";

class MainDialogTest : public testing::Test {
public:
    static constexpr const char* kToday = "20240315";

    void SetUp() override {
        enginetest::FixTheDay();
        platform::NamedMutex::SetFolderForTest((program.Native() / "locks").string());
        theApp.InitTitle();
        server.MapHost(KESTROM_COMMON_LIST_HOST, www.Native() / "common");
        WriteSettings();
        WriteGlobal();
    }
    void TearDown() override {
        dialog.reset();
        productMutex.reset();
        platform::NamedMutex::SetFolderForTest("");
    }

    // kestrom.xml before the store is first used: the server, the proxy that reaches the common
    // list's host, logging on, and any further keys.
    void WriteSettings(std::vector<std::pair<std::string, std::string>> extra = {}) {
        std::vector<std::pair<std::string, std::string>> config;
        for (const auto& setting : std::vector<std::pair<std::string, std::string>>{
                 {"Server", "http:\\\\" + server.HostPort() + "\\update\\"},
                 {"LogEnabled", "1"},
                 {"ProxyServerRegim", "2"},
                 {"ProxyHttp", "127.0.0.1"},
                 {"ProxyServerPort", std::to_string(server.Port())}})
            if (std::none_of(extra.begin(), extra.end(), [&](const auto& e) { return e.first == setting.first; }))
                config.push_back(setting);
        config.insert(config.end(), extra.begin(), extra.end());
        testsupport::WriteSettingsFile(program.Native(), config);
    }

    void WriteGlobal(const std::vector<Installed>& installed = {}, bool withMasks = true) {
        std::array<std::string, 5> masks{"5.2", "0.0", "0.0", "0.0", "0.0"};
        if (!withMasks)
            masks[0].clear();
        testsupport::WriteFile(program.File("global.xml"), enginetest::GlobalXml(masks, installed));
    }

    // An installed base of type 0 with its file in the data folder.
    Installed Install(const std::string& code, const std::string& relative, const std::string& date) {
        testsupport::WriteFile(program.File(platform::ToNativePath("Data\\" + relative)), "old base " + code);
        return Installed{0, code, ".\\Data\\" + relative, date};
    }

    // A base of type 0 whose archive (folder "<code>\" holding "<code>.xkr", or only a text file
    // when it has no base file) lies below the server folder of its list; its size and MD5 are
    // those of the archive.
    ListBase Base(const std::string& code, const std::string& date = "10.01.2024", bool common = false,
                  bool withBaseFile = true) {
        ListBase base{.name = "База " + code,
                      .code = code,
                      .type = "1",
                      .date = date,
                      .version = "9.0",
                      .path = code + ".rar"};
        const fs::path archive = ListFolder(common) / base.path;
        fs::create_directories(archive.parent_path());
        const std::string inner = withBaseFile ? code + "\\" + code + ".xkr" : code + "\\readme.txt";
        testsupport::WriteRar(archive, {{inner, "new base " + code}});
        base.md5 = GetFileMD5(platform::FromNativePath(archive.string()));
        base.archiveSize = std::to_string(fs::file_size(archive));
        return base;
    }

    fs::path ListFolder(bool common) const {
        return common ? www.Native() / "common" / "update" / "_ALL" : www.Native() / "update";
    }

    void ServeLists(const std::vector<ListBase>& customer, const std::vector<ListBase>& common = {}) {
        testsupport::WriteFile(ListFolder(false) / ".dbinfo.xml", enginetest::ListXml(customer));
        testsupport::WriteFile(ListFolder(true) / ".dbinfo.xml", enginetest::ListXml(common));
    }

    // Makes the dialog (theApp's owner of message boxes from now on) with the script of answers.
    CLumbrakeDlg& MakeDialog(std::vector<QMessageBox::StandardButton> answers = {}) {
        boxes = std::make_unique<testsupport::MessageBoxAnswerer>(std::move(answers));
        dialog = std::make_unique<CLumbrakeDlg>();
        return *dialog;
    }

    // Runs the dialog modally; body runs inside its loop once it is shown. The dialog is closed
    // as its user would close it when body leaves it open, and ended outright when the close is
    // refused.
    int RunDialog(const std::function<void()>& body, std::vector<QMessageBox::StandardButton> answers = {}) {
        CLumbrakeDlg& dlg = MakeDialog(std::move(answers));
        StartWhenShown(body);
        return dlg.DoModal();
    }
    // The boxes of an automatic run come before the window is shown; their loops must not run
    // the body.
    void StartWhenShown(const std::function<void()>& body) {
        QTimer::singleShot(5, dialog.get(), [this, body] {
            if (!dialog->isVisible())
                return StartWhenShown(body);
            body();
            if (dialog->isVisible())
                dialog->close();
            if (dialog->isVisible())
                dialog->done(0);
        });
    }

    QPushButton* Button(int id) const { return dialog->findChild<QPushButton*>(QString::number(id)); }
    QLabel* Label(int id) const { return dialog->findChild<QLabel*>(QString::number(id)); }
    QProgressBar* Bar(int id) const { return dialog->findChild<QProgressBar*>(QString::number(id)); }
    CDBInfoTable* List() const { return dialog->findChild<CDBInfoTable*>(); }
    QString StateText() const { return Label(1050)->text(); }

    QString Cell(int row, int column) const {
        const QTableWidgetItem* item = List()->item(row, column);
        return item ? item->text() : QString();
    }
    int RowOf(const std::string& code) const {
        for (int row = 0; row < List()->rowCount(); ++row)
            if (Cell(row, colCode) == QString::fromStdString(code))
                return row;
        return -1;
    }

    bool WaitForState(const char* text, std::chrono::milliseconds limit = 30s) {
        return testsupport::RunEventsUntil([&] { return StateText() == Q(text); }, limit);
    }
    // Presses Start and waits until the check has been handled.
    void Check() {
        Button(1000)->click();
        ASSERT_TRUE(WaitForState(kWaitUser)) << StateText().toStdString();
    }
    // Presses Process and waits until the run has been summed up.
    void Process() {
        ASSERT_TRUE(testsupport::RunEventsUntil([&] { return Button(1006)->isEnabled(); }));
        Button(1006)->click();
        ASSERT_TRUE(WaitForState(kWaitUser, 60s)) << StateText().toStdString();
    }

    void HoldProduct() {
        bool exists = false;
        productMutex = platform::NamedMutex::Create("Global\\NorvalisOneMoreInstancePreventMutex", exists);
        ASSERT_TRUE(productMutex);
    }

    std::string Log() const { return testsupport::ReadRunLog(program.Native()); }
    bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }
    // The settings file as it is on disk now.
    std::string SettingsOnDisk() const { return testsupport::ReadFile(program.File("kestrom.xml")); }
    // The installed base of a code after the run, read from global.xml on disk.
    std::optional<DBInfo> InstalledOnDisk(const std::string& code) {
        SettingsAccess::ReleaseInstance();
        DBInfo probe;
        probe.type = 0;
        probe.code = code;
        if (!theApp.GetSettings()->FindInstalledBase(probe))
            return std::nullopt;
        return probe;
    }
    // A "MainWindow" integer, and the run marker, as the settings file holds them after the
    // run's save.
    int SavedMainWindowInt(const std::string& key) {
        SettingsAccess::ReleaseInstance();
        return theApp.GetSettings()->GetMainWindowInt(key, -100);
    }
    int SavedRunMarker() {
        SettingsAccess::ReleaseInstance();
        return theApp.GetSettings()->GetInt(Vaduvaroravuro, -100);
    }

    QStringList BoxTexts() const { return boxes->Texts(); }

    testsupport::Watchdog watchdog{120s};
    testsupport::ProgramFolder program;
    testsupport::TempFolder www;
    testsupport::HttpTestServer server{www.Native()};
    std::unique_ptr<platform::NamedMutex> productMutex;
    std::unique_ptr<testsupport::MessageBoxAnswerer> boxes;
    std::unique_ptr<CLumbrakeDlg> dialog; // last: its worker stops before the server goes
};

} // namespace uitest

// Readable failure messages for Qt's texts.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
