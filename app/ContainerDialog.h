#pragma once
// The settings sheet "Настройки": a modal dialog with the pages "Подключение" and "Обновление"
// and the buttons "Сохранить" and "Отменить". exec() returns QDialog::Accepted after a save.
//
// Each opening starts on the connection page and reads the values anew; the update page reads
// its values when it is first selected in that opening. "Сохранить" lets the connection page,
// then the update page store their values (either may refuse, and the sheet stays open) and
// writes the settings file at once; "Отменить" and every other way of closing store nothing.
#include <QDialog>
#include <QIcon>

class CConnectSettings;
class CUpdateSettings;
class QPushButton;
class QTabWidget;

class CContainerDialog : public QDialog {
    Q_OBJECT
public:
    explicit CContainerDialog(QWidget* parent = nullptr);
    ~CContainerDialog() override;

    // Opening the sheet opens its start page; closing it closes both pages.
    void setVisible(bool visible) override;

private:
    void OnInitDialog();
    void OnSave();
    void OnPageSelected(int index);

    CConnectSettings* connectPage;
    CUpdateSettings* updatePage;
    QIcon icon;
    QTabWidget* pages;
    QPushButton* saveButton;
    QPushButton* cancelButton;
};
