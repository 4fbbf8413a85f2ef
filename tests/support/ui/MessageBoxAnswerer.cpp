/*
 * Polls for modal message boxes on a 5 ms single-shot timer that rearms itself, starting in the
 * constructor. Each newly found box is recorded in boxes and takes the next scripted answer. It is
 * then passed to the hook and finally clicked or escaped.
 */
#include "support/ui/MessageBoxAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>

namespace testsupport {

MessageBoxAnswerer::MessageBoxAnswerer(std::vector<QMessageBox::StandardButton> script)
    : answers(script.begin(), script.end()) {
    QTimer::singleShot(5, this, &MessageBoxAnswerer::Look);
}

MessageBoxAnswerer::~MessageBoxAnswerer() = default;

QStringList MessageBoxAnswerer::Texts() const {
    QStringList texts;
    for (const AnsweredBox& box : boxes)
        texts << box.text;
    return texts;
}

void MessageBoxAnswerer::Look() {
    // A single shot per look, armed first: a box opened by the hook or by the answer is then
    // found by the next look, inside the nested loop that shows it.
    QTimer::singleShot(5, this, &MessageBoxAnswerer::Look);
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // The guarded pointers in answered keep a box that is still up from being recorded twice; a
    // destroyed box's entry turns null and no longer matches.
    if (box == nullptr || !box->isVisible() ||
        std::find(answered.begin(), answered.end(), QPointer<QMessageBox>(box)) != answered.end())
        return;
    answered.emplace_back(box);

    AnsweredBox seen;
    seen.text = box->text();
    seen.caption = box->windowTitle();
    seen.icon = box->icon();
    for (QAbstractButton* button : box->buttons())
        seen.buttons << button->text();
    seen.modal = box->windowModality() == Qt::ApplicationModal;
    seen.parentVisible = box->parentWidget() && box->parentWidget()->isVisible();
    // An exhausted or empty script gives NoButton, which is answered below with Esc.
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    if (!answers.empty()) {
        answer = answers.front();
        answers.pop_front();
    }
    seen.answer = answer;
    boxes.push_back(seen);
    // The hook may close or delete the box, so the guard turns null or the box is hidden, and it
    // is then left alone.
    const QPointer<QMessageBox> guard(box);
    if (hook)
        hook(seen);
    if (guard.isNull() || !guard->isVisible())
        return;
    if (answer == QMessageBox::NoButton)
        QTest::keyClick(guard.data(), Qt::Key_Escape);
    else if (QAbstractButton* button = guard->button(answer))
        button->click();
}

} // namespace testsupport
