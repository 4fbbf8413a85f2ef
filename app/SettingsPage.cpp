/*
 * Builds a settings page from its dialog template. The page takes the template's font and its size
 * converted from dialog units to pixels, then gets one widget per control, placed and shown or
 * hidden as the control's styles say. Widgets are kept by identifier for GetDlgItem and Item.
 * OpenWindow marks the page open before running the subclass's OnInitDialog, and UpdateData runs
 * DoDataExchange in one direction.
 */
#include "app/SettingsPage.h"

#include "app/DialogUnits.h"
#include "app/UiResources.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>

namespace {

// Static becomes a label and edit a line edit; radiobutton and checkbox become their buttons, and
// every other kind, combobox and groupbox included, becomes a push button.
QWidget* CreateControl(const DialogControlResource& control, QWidget* page) {
    if (control.kind == QLatin1String("static")) {
        auto* label = new QLabel(control.text, page);
        // The pages' statics are SS_LEFT; SS_CENTERIMAGE centres the text vertically.
        label->setAlignment(
            Qt::AlignLeft |
            (control.HasStyle(QStringLiteral("SS_CENTERIMAGE")) ? Qt::AlignVCenter : Qt::AlignTop));
        return label;
    }
    if (control.kind == QLatin1String("edit")) {
        auto* edit = new QLineEdit(page);
        edit->setFrame(control.HasStyle(QStringLiteral("WS_BORDER")));
        if (control.HasStyle(QStringLiteral("ES_PASSWORD")))
            edit->setEchoMode(QLineEdit::Password);
        // ES_NUMBER: the user can enter digits only; a value shown by the page may still carry a sign.
        if (control.HasStyle(QStringLiteral("ES_NUMBER")))
            edit->setValidator(
                new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
        return edit;
    }
    QAbstractButton* button = nullptr;
    if (control.kind == QLatin1String("radiobutton"))
        button = new QRadioButton(control.text, page);
    else if (control.kind == QLatin1String("checkbox"))
        button = new QCheckBox(control.text, page);
    else
        button = new QPushButton(control.text, page);
    // Controls without a tab stop take the focus by click only, as on Windows.
    if (!control.HasStyle(QStringLiteral("WS_TABSTOP")))
        button->setFocusPolicy(Qt::ClickFocus);
    return button;
}

} // namespace

SettingsPage::SettingsPage(int templateId, const QString& title, QWidget* parent)
    : QWidget(parent), title(title) {
    const std::optional<DialogTemplateResource> dialog = UiResources::LoadDialog(templateId);
    // A template that cannot be loaded leaves an empty page with no items, so GetDlgItem returns
    // null for every identifier.
    if (!dialog)
        return;
    setFont(dialog->Font());
    // The units are taken from the font set just above, so this must follow setFont.
    const DialogUnits units(font());
    setFixedSize(units.ToPixels(dialog->rect.size()));
    for (const DialogControlResource& control : dialog->controls) {
        QWidget* widget = CreateControl(control, this);
        widget->setGeometry(units.ToPixels(control.rect));
        widget->setVisible(control.HasStyle(QStringLiteral("WS_VISIBLE")));
        // Controls with identifier -1 are created and placed but not kept; for a repeated
        // identifier the first widget stays, as emplace does not replace.
        if (control.id != -1)
            items.emplace(control.id, widget);
    }
}

QWidget* SettingsPage::GetDlgItem(int id) const {
    const auto found = items.find(id);
    return found == items.end() ? nullptr : found->second;
}

void SettingsPage::OpenWindow() {
    hasWindow = true;
    OnInitDialog();
}

bool SettingsPage::UpdateData(bool taking) {
    DataExchange exchange(taking);
    DoDataExchange(exchange);
    return !exchange.Failed();
}
