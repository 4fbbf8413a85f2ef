#pragma once
// A settings sheet in a fresh program folder, with a scripted owner of message boxes and a
// scripted folder chooser, and the means to reach its pages and controls by identifier.
#include "app/ConnectSettings.h"
#include "app/ContainerDialog.h"
#include "app/UpdateSettings.h"
#include "foundation/LumbrakeApp.h"
#include "foundation/SettingsAccess.h"
#include "support/ProgramFolder.h"
#include "support/ScriptedMessageBoxOwner.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

// Texts of the widgets as they read in a failure message.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace testsupport {

class SettingsSheetTest : public testing::Test {
protected:
    SettingsSheetTest() {
        CUpdateSettings::SetFolderChooser([this](QWidget* owner) {
            chooserOwners.push_back(owner);
            return chosenFolder;
        });
    }
    ~SettingsSheetTest() override { CUpdateSettings::SetFolderChooser({}); }

    SettingsAccess& Store() { return *theApp.GetSettings(); }

    // Opens the sheet as its owner would, without a modal loop, and makes it the active window
    // so that the focus can be seen.
    void Open() {
        sheet.show();
        sheet.activateWindow();
        QApplication::processEvents();
    }
    void SelectUpdatePage() { sheet.findChild<QTabWidget*>()->setCurrentIndex(1); }
    CConnectSettings& Connect() { return *sheet.findChild<CConnectSettings*>(); }
    CUpdateSettings& Update() { return *sheet.findChild<CUpdateSettings*>(); }
    QLineEdit* Field(SettingsPage& page, int id) { return page.Item<QLineEdit>(id); }
    QAbstractButton* Button(SettingsPage& page, int id) { return page.Item<QAbstractButton>(id); }
    // The sheet's own buttons, in the order they were made.
    QList<QPushButton*> SheetButtons() {
        return sheet.findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
    }
    void PressSave() { SheetButtons().at(0)->click(); }
    void PressCancel() { SheetButtons().at(1)->click(); }

    QString Native(const std::string& relative) const {
        return QString::fromStdString((folder.Native() / relative).string());
    }
    bool SettingsFileWritten() const { return std::filesystem::exists(folder.File("kestrom.xml")); }
    std::string StoredProxy(tProxyKinds kind) { return Store().GetProxyString(kind).value_or("?"); }

    ProgramFolder folder;
    ScriptedMessageBoxOwner boxes;
    QString chosenFolder; // what the folder chooser answers; empty: cancelled
    std::vector<QWidget*> chooserOwners;
    CContainerDialog sheet;
};

// The framework's message when a field holds no whole number.
inline constexpr const char* kIntegerMessage = "Введите целое число.";

} // namespace testsupport
