#pragma once
// The main dialog: the program's one window while it runs. It is theApp's owner of message
// boxes for as long as it exists.
#include "platform/MessageBox.h"

#include <QDialog>

class CLumbrakeDlg : public QDialog, public platform::MessageBoxOwner {
    Q_OBJECT
public:
    explicit CLumbrakeDlg(QWidget* parent = nullptr);
    ~CLumbrakeDlg() override;

    // Initialises the dialog (the automatic runs of -r and -u included) and runs it modally.
    int DoModal();

    int ShowMessageBox(const std::string& text, const std::string& caption, unsigned style) override;
};
