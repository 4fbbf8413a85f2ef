#include "app/ContainerDialog.h"

#include "app/ConnectSettings.h"
#include "app/DialogUnits.h"
#include "app/UiResources.h"
#include "app/UpdateSettings.h"
#include "foundation/LumbrakeApp.h"
#include "foundation/ReportMessage.h"
#include "foundation/SettingsAccess.h"
#include "platform/Paths.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

constexpr int kIcon = 128;
constexpr int kStartPage = 0;
// The sheet's margins and buttons in dialog units, as the framework's property sheet has them.
constexpr int kMargin = 7;
constexpr int kButtonGap = 4;
constexpr QSize kButtonSize(50, 14);

} // namespace

CContainerDialog::CContainerDialog(QWidget* parent)
    : QDialog(parent), connectPage(new CConnectSettings), updatePage(new CUpdateSettings),
      icon(UiResources::LoadImage(kIcon)) {
    // The sheet speaks the pages' font.
    setFont(connectPage->font());
    const DialogUnits units(font());

    pages = new QTabWidget(this);
    pages->addTab(connectPage, connectPage->Title());
    pages->addTab(updatePage, updatePage->Title());

    // "Сохранить" and "Отменить" stand at the right, where the framework's Cancel and Help stood;
    // there is no Apply and no Help.
    saveButton = new QPushButton(QStringLiteral("Сохранить"), this);
    cancelButton = new QPushButton(QStringLiteral("Отменить"), this);
    saveButton->setDefault(true);
    for (QPushButton* button : {saveButton, cancelButton})
        button->setFixedSize(units.ToPixels(kButtonSize));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(units.ToPixelsX(kButtonGap));
    buttons->addStretch();
    buttons->addWidget(saveButton);
    buttons->addWidget(cancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(units.ToPixelsX(kMargin), units.ToPixelsY(kMargin), units.ToPixelsX(kMargin),
                               units.ToPixelsY(kMargin));
    layout->setSpacing(units.ToPixelsY(kMargin));
    layout->addWidget(pages);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(saveButton, &QPushButton::clicked, this, &CContainerDialog::OnSave);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(pages, &QTabWidget::currentChanged, this, &CContainerDialog::OnPageSelected);
}

CContainerDialog::~CContainerDialog() = default;

void CContainerDialog::setVisible(bool visible) {
    const bool wasVisible = isVisible();
    if (visible && !wasVisible)
        OnInitDialog();
    QDialog::setVisible(visible);
    if (!visible && wasVisible) {
        connectPage->CloseWindow();
        updatePage->CloseWindow();
    }
}

void CContainerDialog::OnInitDialog() {
    setWindowTitle(QStringLiteral("Настройки"));
    setWindowIcon(icon);
    pages->setCurrentIndex(kStartPage);
    connectPage->OpenWindow();
}

void CContainerDialog::OnPageSelected(int index) {
    SettingsPage* page = qobject_cast<SettingsPage*>(pages->widget(index));
    if (page != nullptr && !page->HasWindow() && isVisible())
        page->OpenWindow();
}

void CContainerDialog::OnSave() {
    if (!connectPage->Save())
        return;
    if (!updatePage->Save())
        return;
    // A file that cannot be written keeps the values in the store for the rest of the run; the
    // user is told, so as not to count on them in the next one.
    std::string notWritten;
    theApp.GetSettings()->Save(&notWritten);
    if (!notWritten.empty())
        ReportMessage(92, platform::ToNativePath(SettingsAccess::GetSettingsFilePath()).c_str(),
                      notWritten.c_str());
    accept();
}
