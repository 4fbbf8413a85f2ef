/*
 * Binds the connection page's dialog items to the proxy entries of the settings store. The
 * constructor finds the items by their numbers and ties each mode option to OnProxyMode.
 * OnInitDialog loads the mode, the texts and the port, and pushes them into the controls through
 * DoDataExchange. Save pulls them back the same way and writes them. proxyMode and port carry the
 * values between the exchange and the store.
 */
#include "app/ConnectSettings.h"

#include "foundation/LumbrakeApp.h"
#include "foundation/SettingsAccess.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>

#include <initializer_list>

namespace {

constexpr int kTemplate = 130;

QString ProxyText(tProxyKinds kind) {
    // A proxy string that the store lacks shows as an empty field.
    return QString::fromStdString(theApp.GetSettings()->GetProxyString(kind).value_or(std::string()));
}

void Enable(std::initializer_list<QWidget*> controls, bool enabled) {
    for (QWidget* control : controls)
        control->setEnabled(enabled);
}

} // namespace

CConnectSettings::CConnectSettings(QWidget* parent)
    : SettingsPage(kTemplate, QStringLiteral("Подключение"), parent), labelHost(Item<QLabel>(1035)),
      labelPort(Item<QLabel>(1036)), labelUser(Item<QLabel>(1037)), labelPassword(Item<QLabel>(1038)),
      fieldHost(Item<QLineEdit>(1019)), fieldPort(Item<QLineEdit>(1020)), fieldUser(Item<QLineEdit>(1021)),
      fieldPassword(Item<QLineEdit>(1022)),
      heading(Item<QLabel>(1030)), options{Item<QAbstractButton>(1016), Item<QAbstractButton>(1017),
                                           Item<QAbstractButton>(1018)} {
    for (QAbstractButton* option : options)
        connect(option, &QAbstractButton::clicked, this, &CConnectSettings::OnProxyMode);
}

bool CConnectSettings::OnInitDialog() {
    const bool result = SettingsPage::OnInitDialog();
    SettingsAccess* settings = theApp.GetSettings();
    proxyMode = settings->GetInt(ProxyServerRegim, 0);
    fieldHost->setText(ProxyText(ProxyHttp));
    fieldUser->setText(ProxyText(ProxyLogin));
    fieldPassword->setText(ProxyText(ProxyPassword));
    // Mode 0 and port 80 stand when the store has none.
    port = settings->GetInt(ProxyServerPort, 80);
    setWindowTitle(Title());
    // The heading is bold from its first showing on.
    boldFont.Create(&heading->font());
    heading->setFont(boldFont);
    // Must follow the loads: it writes proxyMode into the options and port into the port field.
    UpdateData(false);
    // Runs after the exchange, so the enable states follow the loaded mode rather than the -1 the
    // page started with.
    OnProxyMode();
    return result;
}

void CConnectSettings::DoDataExchange(DataExchange& exchange) {
    exchange.Options(options, proxyMode);
    exchange.Integer(fieldPort, port);
}

void CConnectSettings::OnProxyMode() {
    // Reads the checked option back into proxyMode before the enable states are decided.
    UpdateData(true);
    // Disabled fields keep their texts, which a save stores all the same.
    Enable({fieldHost, fieldPort, labelHost, labelPort}, proxyMode == 2);
    Enable({fieldUser, fieldPassword, labelUser, labelPassword}, proxyMode != 0);
}

bool CConnectSettings::Save() {
    if (!HasWindow())
        return false;
    // A port that is no whole number has been reported by now and keeps its earlier value.
    UpdateData(true);
    // An empty port field stops the save before anything is written, so the sheet stays open.
    if (fieldPort->text().isEmpty())
        return false;
    SettingsAccess* settings = theApp.GetSettings();
    settings->SetProxyString(ProxyHttp, fieldHost->text().toStdString());
    settings->SetProxyString(ProxyLogin, fieldUser->text().toStdString());
    settings->SetProxyString(ProxyPassword, fieldPassword->text().toStdString());
    settings->SetInt(ProxyServerRegim, proxyMode);
    settings->SetInt(ProxyServerPort, port);
    return true;
}
