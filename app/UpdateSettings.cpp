#include "app/UpdateSettings.h"

#include "app/UiResources.h"
#include "foundation/Helpers.h"
#include "foundation/LumbrakeApp.h"
#include "foundation/ReportMessage.h"
#include "foundation/SettingsAccess.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

constexpr int kTemplate = 131;
constexpr int kFolderImage = 133;
constexpr int kBackupField = 1011;
constexpr int kDownloadField = 1012;
constexpr int kLogField = 1013;
constexpr int kLogFilesField = 1010;
constexpr int kLogCheck = 1023;
// The controls that serve logging only: labels "Путь к файлам", "Последние", "файлов", the
// number of log files, the log folder and its browse button.
constexpr int kLoggingControls[] = {1032, 1033, 1034, kLogFilesField, kLogField, 1016};

// Rows of the message catalogue: the backup, download or log folder cannot be created.
constexpr int kBackupFolderRow = 14;
constexpr int kDownloadFolderRow = 15;
constexpr int kLogFolderRow = 16;

// The chooser starts at the top of the file system with nothing chosen, offers folders only, and
// has no title and no instruction text of its own. It is Qt's own dialog, so that it speaks the
// program's Russian whatever language the desktop's dialogs speak.
QString ChooseFolderOfThePlatform(QWidget* owner) {
    QFileDialog dialog(owner, QString(), QDir::rootPath());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    // Names only, as a tree of folders shows them (the detailed view's kind of file is a text
    // that Qt's Russian translation lacks).
    dialog.setViewMode(QFileDialog::List);
    // After the mode: an empty caption otherwise becomes the dialog's default title.
    dialog.setWindowTitle(QString());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

CUpdateSettings::FolderChooser& Chooser() {
    static CUpdateSettings::FolderChooser chooser = ChooseFolderOfThePlatform;
    return chooser;
}

} // namespace

void CUpdateSettings::SetFolderChooser(FolderChooser chooser) {
    Chooser() = chooser ? std::move(chooser) : FolderChooser(ChooseFolderOfThePlatform);
}

CUpdateSettings::CUpdateSettings(QWidget* parent)
    : SettingsPage(kTemplate, QStringLiteral("Обновление"), parent), headingBackup(Item<QLabel>(1027)),
      headingDownload(Item<QLabel>(1028)), headingLog(Item<QLabel>(1007)),
      browseBackup(Item<QPushButton>(1026)), browseDownload(Item<QPushButton>(1015)),
      browseLog(Item<QPushButton>(1016)) {
    connect(browseBackup, &QPushButton::clicked, this, &CUpdateSettings::OnBrowseArchive);
    connect(Item<QCheckBox>(kLogCheck), &QCheckBox::clicked, this, &CUpdateSettings::OnLogCheck);
    connect(browseDownload, &QPushButton::clicked, this, &CUpdateSettings::OnBrowseDownload);
    connect(browseLog, &QPushButton::clicked, this, &CUpdateSettings::OnBrowseLog);
}

bool CUpdateSettings::OnInitDialog() {
    const bool result = SettingsPage::OnInitDialog();
    SettingsAccess* settings = theApp.GetSettings();
    backupFolder = settings->GetPath(PathToArchive).value_or(std::string());
    downloadFolder = settings->GetPath(PathToDownload).value_or(std::string());
    logFolder = settings->GetPath(PathToLog).value_or(std::string());
    logFiles = settings->GetInt(MaxLogFiles, 1);
    logging = settings->GetInt(LogEnabled, 0);
    const QIcon folderImage(UiResources::LoadImage(kFolderImage));
    for (QPushButton* button : {browseBackup, browseDownload, browseLog})
        button->setIcon(folderImage);
    setWindowTitle(Title());
    // The headings are bold from their first showing on.
    boldFont.Create(&headingBackup->font());
    for (QLabel* heading : {headingBackup, headingDownload, headingLog})
        heading->setFont(boldFont);
    UpdateData(false);
    OnLogCheck();
    return result;
}

void CUpdateSettings::DoDataExchange(DataExchange& exchange) {
    exchange.Folder(Item<QLineEdit>(kBackupField), backupFolder);
    exchange.Folder(Item<QLineEdit>(kDownloadField), downloadFolder);
    exchange.Folder(Item<QLineEdit>(kLogField), logFolder);
    // A number of log files that is no whole number leaves it and the logging flag as they were.
    exchange.Integer(Item<QLineEdit>(kLogFilesField), logFiles);
    exchange.Check(Item<QCheckBox>(kLogCheck), logging);
}

void CUpdateSettings::OnLogCheck() {
    UpdateData(true);
    for (const int id : kLoggingControls)
        if (QWidget* control = GetDlgItem(id))
            control->setEnabled(logging != 0);
}

void CUpdateSettings::OnBrowseArchive() {
    Browse(backupFolder);
}

void CUpdateSettings::OnBrowseDownload() {
    Browse(downloadFolder);
}

void CUpdateSettings::OnBrowseLog() {
    Browse(logFolder);
}

void CUpdateSettings::Browse(std::string& folder) {
    const std::string chosen = BrowseFolder();
    if (!chosen.empty())
        folder = chosen;
    // Every field shows the values last taken, so text typed since then is replaced.
    UpdateData(false);
}

std::string CUpdateSettings::BrowseFolder() {
    std::string folder;
    return SelectFolder(folder) ? folder : std::string();
}

bool CUpdateSettings::SelectFolder(std::string& folder) {
    folder.clear();
    const QString chosen = Chooser()(window());
    if (chosen.isEmpty())
        return false;
    folder = DataExchange::TakenFolder(chosen);
    return true;
}

bool CUpdateSettings::Save() {
    if (!HasWindow())
        return true;
    // A number of log files that is no whole number has been reported by now.
    UpdateData(true);
    if (Item<QLineEdit>(kLogFilesField)->text().isEmpty())
        return false;
    if (!CheckFolder(kBackupField, kBackupFolderRow) || !CheckFolder(kDownloadField, kDownloadFolderRow))
        return false;
    if (logging != 0 && !CheckFolder(kLogField, kLogFolderRow))
        return false;
    SettingsAccess* settings = theApp.GetSettings();
    settings->SetPath(PathToArchive, backupFolder);
    settings->SetPath(PathToDownload, downloadFolder);
    settings->SetPath(PathToLog, logFolder);
    settings->SetInt(MaxLogFiles, logFiles);
    settings->SetInt(LogEnabled, logging);
    return true;
}

bool CUpdateSettings::CheckFolder(int fieldId, int messageRow) {
    QLineEdit* field = Item<QLineEdit>(fieldId);
    std::string folder = DataExchange::TakenFolder(field->text());
    EndWithOneBackslash(folder);
    // The download and backup folders are filled by the program alone; the log folder may be
    // shared with a group.
    if (CreateAllFolders(folder, fieldId == kLogField ? platform::NewFolderAccess::kAsTheUmaskAllows
                                                      : platform::NewFolderAccess::kUserWritesAlone))
        return true;
    ReportMessage(messageRow);
    DataExchange::SelectField(field);
    return false;
}
