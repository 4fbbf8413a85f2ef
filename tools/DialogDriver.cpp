#include "tools/DialogDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>

DialogDriver::DialogDriver(QDialog& dialog) : dialog(dialog) {
    // Modal windows run their own loops; the watcher's timer fires inside them too.
    watcher.setInterval(20);
    connect(&watcher, &QTimer::timeout, this, &DialogDriver::AnswerModalWindow);
    watcher.start();
}

void DialogDriver::Run(std::function<void()> script) {
    QTimer::singleShot(0, this, std::move(script));
}

bool DialogDriver::Press(const QString& caption) {
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        if (button->text() == caption && button->isEnabled()) {
            button->click();
            return true;
        }
    return false;
}

bool DialogDriver::RunUntil(const std::function<bool()>& condition, int limitMs, int testEveryMs) {
    // The loop blocks between the tests, so the waiting itself costs the UI thread next to nothing.
    QEventLoop loop;
    QTimer test;
    QElapsedTimer clock;
    bool held = condition();
    connect(&test, &QTimer::timeout, &loop, [&] {
        held = condition();
        if (held || clock.elapsed() > limitMs)
            loop.quit();
    });
    clock.start();
    if (!held) {
        test.start(testEveryMs);
        loop.exec();
    }
    return held;
}

void DialogDriver::Close() {
    dialog.reject();
}

int DialogDriver::ListRows() const {
    const auto* list = dialog.findChild<QTableWidget*>();
    return list ? list->rowCount() : 0;
}

void DialogDriver::AnswerModalWindow() {
    QWidget* modal = QApplication::activeModalWidget();
    if (answering || modal == nullptr || modal == &dialog)
        return;
    answering = true; // a callback that handles events must not answer the same window twice
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        boxes.push_back(box->text().toStdString());
        if (onBox)
            onBox(*box);
        QAbstractButton* button = box->defaultButton();
        if (button == nullptr && !box->buttons().isEmpty())
            button = box->buttons().first();
        if (button)
            button->click();
    } else if (auto* other = qobject_cast<QDialog*>(modal)) {
        if (onDialog)
            onDialog(*other);
        other->reject();
    }
    answering = false;
}
