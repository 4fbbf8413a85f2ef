#pragma once
// The connection page "Подключение" of the settings sheet (template 130): the proxy mode, the
// proxy host and port, and the proxy user name and password of the settings store. It reads
// them each time the sheet opens and stores them only when the sheet's "Сохранить" asks.
#include "app/BoldFont.h"
#include "app/SettingsPage.h"

#include <vector>

class QAbstractButton;
class QLabel;
class QLineEdit;

class CConnectSettings : public SettingsPage {
    Q_OBJECT
public:
    explicit CConnectSettings(QWidget* parent = nullptr);

    // Enables the host and port with their labels for a proxy set by hand (mode 2), the user
    // name and password with theirs for every mode but 0.
    void OnProxyMode();
    // Stores the page's values; false, storing nothing, when the page has no window or the
    // port field is empty. Only the sheet's save calls it.
    bool Save();

protected:
    bool OnInitDialog() override;
    void DoDataExchange(DataExchange& exchange) override;

private:
    int proxyMode = -1;       // 0 none, 1 the system's proxy settings, 2 set by hand; -1 no option set
    QLabel* labelHost;        // 1035
    QLabel* labelPort;        // 1036
    QLabel* labelUser;        // 1037
    QLabel* labelPassword;    // 1038
    QLineEdit* fieldHost;     // 1019
    QLineEdit* fieldPort;     // 1020
    QLineEdit* fieldUser;     // 1021
    QLineEdit* fieldPassword; // 1022
    QLabel* heading;          // 1030
    int port = 0;
    BoldFont boldFont;
    std::vector<QAbstractButton*> options; // 1016, 1017, 1018: option indexes 0, 1, 2
};
