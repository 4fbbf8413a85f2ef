#pragma once
// The settings sheet "Настройки": a modal dialog with the pages "Подключение" and "Обновление"
// and the buttons "Сохранить" and "Отменить". exec() returns QDialog::Accepted after a save.
#include <QDialog>

class CContainerDialog : public QDialog {
    Q_OBJECT
public:
    explicit CContainerDialog(QWidget* parent = nullptr);
    ~CContainerDialog() override;
};
