#pragma once
// The update page "Обновление" of the settings sheet (template 131): the backup, download and log
// folders, logging and the number of log files. Each folder has a browse button with the
// platform's folder chooser. Before it stores anything the page makes sure that the folders
// exist, creating them where needed, and refuses with a message box when one cannot be created.
#include "app/BoldFont.h"
#include "app/SettingsPage.h"

#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CUpdateSettings : public SettingsPage {
    Q_OBJECT
public:
    // What shows the platform's folder chooser, owned by the given window: the chosen folder in
    // the operating system's form, or an empty text when the user cancelled.
    using FolderChooser = std::function<QString(QWidget* owner)>;
    // Tests put their own chooser in place of the platform's; an empty one brings it back.
    static void SetFolderChooser(FolderChooser chooser);

    explicit CUpdateSettings(QWidget* parent = nullptr);

    // Enables the six logging controls while the logging flag is on.
    void OnLogCheck();
    void OnBrowseArchive();
    void OnBrowseDownload();
    void OnBrowseLog();
    // The folder the user chose, in the program's form without a closing backslash (but for
    // the root), or an empty text.
    std::string BrowseFolder();
    bool SelectFolder(std::string& folder);
    // Stores the page's values; true, storing nothing, when the page has no window. False,
    // storing nothing, when the number of log files is empty or a folder cannot be created.
    // Only the sheet's save calls it, after the connection page stored its values.
    bool Save();
    // Creates the folder of the field; when that fails, shows the message row and puts the
    // focus into the field with its text selected.
    bool CheckFolder(int fieldId, int messageRow);

protected:
    bool OnInitDialog() override;
    void DoDataExchange(DataExchange& exchange) override;

private:
    // One browse button: the chosen folder, if any, becomes the page's value, then every field
    // shows the page's values again.
    void Browse(std::string& folder);

    std::string backupFolder;    // 1011
    std::string downloadFolder;  // 1012
    std::string logFolder;       // 1013
    int logFiles = 0;            // 1010
    int logging = 0;             // 1023: 0 off, 1 on
    QLabel* headingBackup;       // 1027
    QLabel* headingDownload;     // 1028
    QLabel* headingLog;          // 1007
    QPushButton* browseBackup;   // 1026
    QPushButton* browseDownload; // 1015
    QPushButton* browseLog;      // 1016
    BoldFont boldFont;
};
