#include "tools/DialogDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

DialogDriver::DialogDriver(QDialog& dialog) : dialog(dialog) {
    QApplication::instance()->installEventFilter(this);
}

bool DialogDriver::eventFilter(QObject* watched, QEvent* event) {
    // A modal window is shown just before its own loop starts; the answer is queued, so it
    // comes from inside that loop.
    if (event->type() == QEvent::Show && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow())
        QTimer::singleShot(0, this, &DialogDriver::AnswerModalWindow);
    return false;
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
    // The limit has a precise timer of its own: a coarse test timer may fire a little early, and
    // a test that just misses the limit would wait a whole further interval.
    QEventLoop loop;
    QTimer test;
    QTimer limit;
    bool held = condition();
    if (held)
        return true;
    connect(&test, &QTimer::timeout, &loop, [&] {
        held = condition();
        if (held)
            loop.quit();
    });
    connect(&limit, &QTimer::timeout, &loop, [&] {
        held = condition();
        loop.quit();
    });
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    limit.start(limitMs);
    if (testEveryMs < limitMs)
        test.start(testEveryMs);
    loop.exec();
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
    if (answering) {
        shownWhileAnswering = true;
        return;
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal == &dialog)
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
    if (shownWhileAnswering) {
        shownWhileAnswering = false;
        QTimer::singleShot(0, this, &DialogDriver::AnswerModalWindow);
    }
}
