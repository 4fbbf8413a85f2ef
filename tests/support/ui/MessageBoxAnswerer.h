#pragma once
// Answers the real message boxes that the program shows, as a user would: every few
// milliseconds it looks for the modal QMessageBox on top, records it, runs the test's hook (which
// may do something while the box is up, such as closing the main window) and presses the next
// scripted button; NoButton, or the end of the script, presses Esc. It lives on
// the UI thread and works inside nested modal loops and while the main window is not yet shown.
#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <vector>

namespace testsupport {

struct AnsweredBox {
    QString text;
    QString caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;        // the button texts, in order
    bool modal = false;         // application-modal
    bool parentVisible = false; // the box's owner window was shown at the time
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
};

class MessageBoxAnswerer : public QObject {
public:
    explicit MessageBoxAnswerer(std::vector<QMessageBox::StandardButton> answers = {});
    ~MessageBoxAnswerer() override;

    // Runs for each box after it is recorded and before it is answered.
    void SetHook(std::function<void(const AnsweredBox&)> hook) { this->hook = std::move(hook); }

    const std::vector<AnsweredBox>& Boxes() const { return boxes; }
    QStringList Texts() const;

private:
    void Look();

    std::deque<QMessageBox::StandardButton> answers;
    std::vector<AnsweredBox> boxes;
    std::vector<QPointer<QMessageBox>> answered;
    std::function<void(const AnsweredBox&)> hook;
};

} // namespace testsupport
